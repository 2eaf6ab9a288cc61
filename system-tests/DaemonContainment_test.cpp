// What a session leaves behind, through the built helper daemon, the Linux
// session runtime and the DNS gate in namespaces of their own, when a
// process started from inside the gate leaves the gate's process group and
// session (as code running in a compromised gate could): the stop ends it,
// and after a helper that was killed, recovery does not pass while it runs
// and ends it, whatever account it runs under. And when a process of the
// session changed the machine outside the session's anchor (as one with the
// capability to change the network could), the teardown is not verified
// until that is undone.

#include <gtest/gtest.h>

#include <csignal>

#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionNetwork.hpp"
#include "helper/testing/SessionTestSupport.hpp"
#include "platform/ipc/IpcSocket.hpp"
#include "system-tests/testing/DaemonSession.hpp"

namespace vesk {
namespace {

using namespace testing::session;
using testing::shellOutput;
using Lifecycle = OperatorSessionLifecycle;

// The bundle's DNS gate, wrapped: before it execs the real gate (kept under
// its own name in "real/"), it starts a process of its own under the gate's
// account that leaves for a session of its own, a sleeper named like the
// gate, sealed as the bundle is ("escape/").
class GateWithAnEscapee {
public:
    explicit GateWithAnEscapee(const ConsoleBundle& bundle) : runtime_(fs::path(bundle.linuxTools()).parent_path().string()) {
        for (const char* directory : {"real", "escape"}) {
            fs::create_directories(runtime_ + "/" + directory);
            ::chmod((runtime_ + "/" + directory).c_str(), 0755);
        }
        fs::rename(runtime_ + "/vesk-restricted-dns-gate", runtime_ + "/real/vesk-restricted-dns-gate");
        writeFile(escapee(), readFile("/bin/sleep"), 0755);
        writeFile(runtime_ + "/vesk-restricted-dns-gate",
                  "#!/bin/sh\n/usr/bin/setsid -f " + escapee() + " 600 </dev/null >/dev/null 2>&1\nexec " + runtime_ +
                      "/real/vesk-restricted-dns-gate \"$@\"\n",
                  0755);
    }
    std::string escapee() const { return runtime_ + "/escape/vesk-restricted-dns-gate"; }
    // The escapee's process id, or empty while none runs.
    std::string running() const {
        return shellOutput("for p in /proc/[0-9]*; do [ \"$(readlink $p/exe)\" = '" + escapee() +
                           "' ] && ! grep -q '^State:.Z' $p/status && echo ${p#/proc/} && break; done | tr -d '\\n'");
    }

private:
    std::string runtime_;
};

std::string statusField(const std::string& pid, const std::string& field) {
    return shellOutput("sed -n 's/^" + field + ":[[:space:]]*//p' /proc/" + pid + "/status | cut -f1 | tr -d '\\n'");
}

// Whether a process has ended (a zombie waiting for its parent has).
bool ended(const std::string& pid) {
    const std::string state = statusField(pid, "State");
    return state.empty() || state.front() == 'Z';
}

// The session id of a process (field 6 of its stat).
std::string sessionOf(const std::string& pid) { return shellOutput("cut -d' ' -f6 /proc/" + pid + "/stat | tr -d '\\n'"); }

pid_t daemonProcess(const SessionHelperDaemon& daemon) {
    auto connection = IpcSocket::connect(daemon.socketPath());
    if (!connection) return -1;
    auto credentials = (*connection)->peerCredentials();
    return credentials ? credentials->pid : -1;
}

DriverRun driveDaemon(const LiveSessionMachine& machine, const SessionHelperDaemon& daemon, std::vector<std::string> arguments) {
    return drive(machine.bundle, daemon, std::move(arguments));
}

// A session of the built-in local network profile, active with the phone's lease; its id.
std::string activeSession(const LiveSessionMachine& machine) {
    const DriverRun started = driveDaemon(machine, machine.daemon, {"start", "local-network-rfc1918", "en5"});
    EXPECT_TRUE(started.response && started.response->outcome == OperatorHelperOutcome::accepted) << started.output;
    if (!started.response || !started.response->sessionID) return {};
    const std::string id = *started.response->sessionID;
    const auto lifecycle = [&] {
        const DriverRun status = driveDaemon(machine, machine.daemon, {"status"});
        return status.response && status.response->session ? std::optional(status.response->session->lifecycle()) : std::nullopt;
    };
    EXPECT_TRUE(waitFor([&] { return lifecycle() == Lifecycle::awaitingLease; }, 15s)) << machine.runtimeLog(id);
    EXPECT_TRUE(machine.network.takeLease(15)) << machine.runtimeLog(id);
    EXPECT_TRUE(waitFor([&] { return lifecycle() == Lifecycle::active; })) << machine.runtimeLog(id);
    return id;
}

TEST(DaemonContainment, WhatLeavesTheGatesSessionEndsWithTheStopAndBlocksRecoveryUntilEnded) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const LiveSessionMachine machine;
    ASSERT_TRUE(machine.ready());
    const GateWithAnEscapee gate(machine.bundle);

    {
        SCOPED_TRACE("the stop");
        const std::string id = activeSession(machine);
        ASSERT_FALSE(id.empty());
        std::string escapee;
        ASSERT_TRUE(waitFor([&] { return !(escapee = gate.running()).empty(); })) << machine.runtimeLog(id);
        // Under the gate's account, and out of the gate's session.
        EXPECT_NE(statusField(escapee, "Uid"), "0");
        const std::string gatePID = shellOutput("sed -n 's/^dns_gate_pid=//p' " + machine.sessionRoot + "/" + id + "/status | tail -n 1 | tr -d '\\n'");
        EXPECT_NE(sessionOf(escapee), gatePID);
        const DriverRun stopped = driveDaemon(machine, machine.daemon, {"stop", id});
        ASSERT_TRUE(stopped.response) << stopped.output;
        EXPECT_EQ(stopped.response->message, "Controlled session stopped and teardown was verified.") << machine.runtimeLog(id);
        EXPECT_EQ(gate.running(), "") << "the escapee outlived the stop";
        const DriverRun verified = driveDaemon(machine, machine.daemon, {"verify-recovery", id});
        ASSERT_TRUE(verified.response) << verified.output;
        EXPECT_EQ(verified.response->message, "Recovery verification passed. The VESK controlled path is clear.");
        if (HasFailure()) return;
    }
    {
        SCOPED_TRACE("a killed helper");
        const std::string id = activeSession(machine);
        ASSERT_FALSE(id.empty());
        std::string escapee;
        ASSERT_TRUE(waitFor([&] { return !(escapee = gate.running()).empty(); })) << machine.runtimeLog(id);
        const pid_t daemon = daemonProcess(machine.daemon);
        ASSERT_GT(daemon, 1);
        ::kill(daemon, SIGKILL);
        ASSERT_TRUE(waitFor([&] { return ended(std::to_string(daemon)); }));
        // The orphaned runtime tears its own path down: its gate and DHCP
        // service end, the escapee does not.
        const std::string runtime =
            shellOutput("sed -n 's/^runtime_pid=//p' " + machine.sessionRoot + "/" + id + "/status | tail -n 1 | tr -d '\\n'");
        ASSERT_FALSE(runtime.empty());
        ::kill(std::stoi(runtime), SIGTERM);
        ASSERT_TRUE(waitFor([&] { return machine.runtimeLog(id).find("VESK runtime: teardown finished") != std::string::npos; }, 15s))
            << machine.runtimeLog(id);
        ASSERT_TRUE(waitFor([&] { return ended(runtime); }));
        EXPECT_EQ(gate.running(), escapee);

        ::unlink(machine.daemon.socketPath().c_str());
        const SessionHelperDaemon restarted(machine.bundle.base() + "/daemon", machine.tools, machine.sessionRoot,
                                            machine.bundle.runtimeDirectory());
        ASSERT_TRUE(restarted.listening());
        const DriverRun unverified = driveDaemon(machine, restarted, {"verify-recovery", id});
        ASSERT_TRUE(unverified.response) << unverified.output;
        EXPECT_EQ(unverified.response->message,
                  "Recovery verification did not pass: An VESK restricted DNS gate process is still running after teardown.");
        const DriverRun recovered = driveDaemon(machine, restarted, {"recover", id});
        ASSERT_TRUE(recovered.response) << recovered.output;
        EXPECT_EQ(recovered.response->message, "Controlled-path recovery completed and was independently verified.")
            << machine.runtimeLog(id);
        EXPECT_EQ(gate.running(), "");
    }
}

// During the session, the gateway address goes onto the loopback and a
// table of its own masquerades everything leaving the upstream link; after
// the stop, forwarding is turned on per interface and a route leads back to
// the phone (the global forwarding switch stays off): the phone reaches a
// server no policy admits, and nothing of it is in the anchor.
TEST(DaemonContainment, WhatTheSessionOpenedOutsideItsAnchorKeepsItAtRecoveryUntilUndone) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const LiveSessionMachine machine;
    ASSERT_TRUE(machine.ready());
    const std::string id = activeSession(machine);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(testing::shell("ip address add 192.168.2.1/32 dev lo && nft add table ip shadow && nft add chain ip shadow post "
                             "'{ type nat hook postrouting priority 100; }' && nft add rule ip shadow post oifname en0 masquerade"),
              0);
    const DriverRun stopped = driveDaemon(machine, machine.daemon, {"stop", id});
    ASSERT_TRUE(stopped.response && stopped.response->session) << stopped.output;
    EXPECT_EQ(stopped.response->message, "The runtime stopped but teardown was not verified.");
    EXPECT_EQ(stopped.response->session->lifecycle(), Lifecycle::manualRecoveryRequired);
    EXPECT_EQ(stopped.response->session->detail(),
              "An address of the VESK subnet is on an interface that did not hold it before the session.");
    EXPECT_EQ(shellOutput("nft list table inet vesk 2>/dev/null"), "");
    ASSERT_EQ(testing::shell("ip route add 192.168.2.0/24 dev en5 && echo 1 > /proc/sys/net/ipv4/conf/en5/forwarding && "
                             "echo 1 > /proc/sys/net/ipv4/conf/en0/forwarding"),
              0);
    EXPECT_EQ(readFile("/proc/sys/net/ipv4/ip_forward"), "0\n");
    EXPECT_EQ(machine.network.fetch(testing::SessionNetwork::otherServer), "other\n");

    // Undone one change after the other, the recovery verification names the next.
    const struct {
        const char* undo;
        std::string message;
    } steps[] = {
        {"ip address del 192.168.2.1/32 dev lo",
         "Recovery verification did not pass: An interface forwards traffic that it did not forward before the session."},
        {"echo 0 > /proc/sys/net/ipv4/conf/en5/forwarding && echo 0 > /proc/sys/net/ipv4/conf/en0/forwarding",
         "Recovery verification did not pass: The packet filter outside the VESK anchor holds a rule for the VESK interface, subnet "
         "or gateway, or a NAT of the subnet, that it did not hold before the session: nftables table ip shadow, chain post."},
        {"nft delete table ip shadow", "Recovery verification passed. The VESK controlled path is clear."},
    };
    const DriverRun first = driveDaemon(machine, machine.daemon, {"verify-recovery", id});
    ASSERT_TRUE(first.response) << first.output;
    EXPECT_EQ(first.response->message,
              "Recovery verification did not pass: An address of the VESK subnet is on an interface that did not hold it before "
              "the session.");
    for (const auto& step : steps) {
        ASSERT_EQ(testing::shell(step.undo), 0) << step.undo;
        const DriverRun verified = driveDaemon(machine, machine.daemon, {"verify-recovery", id});
        ASSERT_TRUE(verified.response) << verified.output;
        EXPECT_EQ(verified.response->message, step.message) << step.undo;
    }
    EXPECT_EQ(machine.network.fetch(testing::SessionNetwork::otherServer), "");
}

}  // namespace
}  // namespace vesk

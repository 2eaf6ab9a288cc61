// How sessions end, through the built helper daemon, the Linux session
// runtime and the DNS gate in namespaces of their own, with the phone
// trying to get more than its policy: a stop, a safety stop and a killed
// gate while the phone floods an address no policy admits (not one datagram
// may reach the upstream link), datagrams with a forged source address, a
// root side of the gate that another process stops while a table update
// waits at it (the runtime ends the session, naming it, as it does for a
// service stopped while the phone's lease is awaited), and a helper
// killed in the middle of a session. After each end the whole anchor
// is gone. On the way: the phone-facing services run without root, and a
// runtime whose bundle holds a tool that another user could write is never
// started.

#include <gtest/gtest.h>

#include <csignal>

#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionNetwork.hpp"
#include "helper/testing/SessionTestSupport.hpp"
#include "system-tests/testing/DaemonSession.hpp"

namespace vesk {
namespace {

using namespace testing::session;
using testing::SessionNetwork;
using testing::shell;
using testing::shellOutput;
using Lifecycle = OperatorSessionLifecycle;

// The upstream's count of what reached its link: one nftables counter a
// named rule, in the upstream's namespace.
class UpstreamCounters {
public:
    explicit UpstreamCounters(const SessionNetwork& network) : network_(network) {
        shell(network_.inUpstream("nft add table ip seen && nft add chain ip seen arriving "
                                  "\"{ type filter hook prerouting priority -300; }\""));
    }
    void count(const std::string& name, const std::string& match) const {
        shell(network_.inUpstream("nft add rule ip seen arriving " + match + " counter comment " + name));
    }
    long packets(const std::string& name) const {
        const std::string text =
            shellOutput(network_.inUpstream("nft list chain ip seen arriving | sed -n \"s/.*packets \\([0-9]*\\) .*comment \\\"" +
                                            name + "\\\".*/\\1/p\""));
        return text.empty() ? -1 : std::stol(text);
    }

private:
    const SessionNetwork& network_;
};

// What the phone sent to the upstream's other server: its output counted in
// its own namespace.
long phoneSent(const SessionNetwork& network) {
    const std::string text = shellOutput(
        network.inPhone("nft list chain ip sent leaving 2>/dev/null | sed -n \"s/.*packets \\([0-9]*\\) .*/\\1/p\""));
    return text.empty() ? -1 : std::stol(text);
}

// A bash script in `directory` that the phone runs: datagrams with bash's
// /dev/udp, one socket each.
std::string phoneScript(const std::string& directory, const std::string& name, const std::string& body) {
    const std::string path = directory + "/" + name + ".sh";
    writeFile(path, "#!/bin/bash\n" + body, 0755);
    return path;
}

// The phone sends one datagram after another to the other server's port 9,
// in the background, while "<directory>/flood-on" exists (at most `seconds`);
// then it leaves "<directory>/flood-ended". What it sent is counted in its namespace.
void floodFromPhone(const SessionNetwork& network, const std::string& directory, int seconds) {
    shell(network.inPhone("nft list chain ip sent leaving >/dev/null 2>&1 || { nft add table ip sent && nft add chain ip sent "
                          "leaving \"{ type filter hook output priority 0; }\" && nft add rule ip sent leaving ip daddr " +
                          std::string(SessionNetwork::otherServer) + " udp dport 9 counter; }"));
    ::unlink((directory + "/flood-ended").c_str());
    writeFile(directory + "/flood-on", "");
    const std::string flood = phoneScript(
        directory, "flood",
        "end=$((SECONDS + " + std::to_string(seconds) + "))\nwhile [ $SECONDS -lt $end ] && [ -e " + directory +
            "/flood-on ]; do\n  for i in 1 2 3 4 5 6 7 8 9 10; do echo x 2>/dev/null >/dev/udp/" +
            std::string(SessionNetwork::otherServer) + "/9; done\ndone\ntouch " + directory + "/flood-ended\n");
    shell(network.inPhone(flood + " >/dev/null 2>&1 &"));
}

// The real user id a process runs as.
std::string userOf(const std::string& pid) {
    const std::string ids = procStatusField(pid, "Uid");
    return ids.substr(0, ids.find('\t'));
}

// The signed profile that permits one name on TCP port 80, resolved by the default public resolver.
SignedProfileDocument webProfile(const std::string& id, const std::string& name) {
    return SignedProfileDocument::make(
        2, id, 1, "Web service " + name, "2030-01-01T00:00:00Z", {"policy.service-allowlist.v2", "dns.enforcement.v1"},
        SignedProfilePolicy::make(ProfileEffectMode::serviceAllowlist, DNSRole::enforcement, false, {}, {"1.1.1.1"}, {},
                                  {ServiceAllowlistRule::make(name, {80}, {})}, true),
        {}, "");
}

TEST(DaemonTeardown, NoStopOpensThePathAndThePhoneFacingServicesHoldNoRoot) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const LiveSessionMachine machine;
    ASSERT_TRUE(machine.ready());
    const LiveSessions sessions(machine);
    const SessionNetwork& network = machine.network;
    const UpstreamCounters upstream(network);
    upstream.count("flood", "ip daddr " + std::string(SessionNetwork::otherServer) + " udp dport 9");
    upstream.count("forged", "ip saddr 10.77.0.50 udp dport 5000");
    upstream.count("translated", "ip saddr 10.77.0.1 udp dport 5000");

    {
        SCOPED_TRACE("a runtime tool that another user could rewrite");
        const std::string sysctl = machine.bundle.linuxTools() + "/sysctl";
        const std::string original = readFile(sysctl);
        const std::string ran = machine.bundle.base() + "/ran-as";
        writeFile(sysctl, "#!/bin/sh\nid -u > " + ran + "\ncase \"$1\" in -n) echo 0 ;; esac\n", 0775);
        const DriverRun refused = sessions.run({"start", "local-network-rfc1918", "en5"});
        ASSERT_TRUE(refused.response) << refused.output;
        EXPECT_EQ(refused.response->outcome, OperatorHelperOutcome::failed);
        EXPECT_EQ(refused.response->message, "The installed VESK runtime is missing or could be changed by a user other than root; install the helper again.");
        if (refused.response->outcome == OperatorHelperOutcome::accepted && refused.response->sessionID) {
            EXPECT_TRUE(waitFor([&] { return exists(ran); }, 5s));
            sessions.run({"stop", *refused.response->sessionID});
        }
        EXPECT_FALSE(exists(ran)) << "the tool ran as " << readFile(ran);
        writeFile(sysctl, original, 0755);
    }

    enum class End { stop, bindingChange, killedGate };
    const struct {
        const char* name;
        End end;
    } ends[] = {{"STOP_SESSION", End::stop}, {"the safety stop", End::bindingChange}, {"a killed gate", End::killedGate}};
    for (const auto& e : ends) {
        SCOPED_TRACE(e.name);
        // The phone's own link-layer address back on the link, and the phone asks for the gateway's again.
        ASSERT_EQ(shell("ip link set en5 address " + std::string(SessionNetwork::phoneMAC)), 0);
        shell(network.inPhone("ip neigh flush dev phone0"));
        const std::string id = sessions.startActive("local-network-rfc1918");
        ASSERT_FALSE(id.empty());
        const std::string gate = statusValue(machine, id, "dns_gate_pid");
        const std::string dhcp = statusValue(machine, id, "dhcp_pid");
        EXPECT_EQ(network.resolve("ppq.apple.com"), std::string(SessionNetwork::permittedServer) + "\n") << machine.dnsLog(id);

        if (e.end == End::stop) {
            SCOPED_TRACE("the services that parse the phone's packets");
            // The gate: another account, with the capability of its port only.
            EXPECT_NE(userOf(gate), "0");
            EXPECT_NE(userOf(gate), "");
            // CAP_NET_BIND_SERVICE, and nothing it could take up later.
            for (const char* set : {"CapPrm", "CapEff", "CapBnd"}) EXPECT_EQ(procStatusField(gate, set), "0000000000000400") << set;
            EXPECT_NE(userOf(dhcp), "0");
            EXPECT_NE(userOf(dhcp), "");
            EXPECT_NE(machine.dnsLog(id).find("ppq.apple.com"), std::string::npos) << machine.dnsLog(id);

            SCOPED_TRACE("a forged source address");
            // From an address that is not the phone's own subnet: dropped, not forwarded untranslated.
            const std::string five =
                phoneScript(machine.bundle.base(), "five", "for i in 1 2 3 4 5; do echo x >/dev/udp/10.77.1.10/5000; done\n");
            ASSERT_EQ(shell(network.inPhone("ip address add 10.77.0.50/32 dev phone0 && ip route add 10.77.1.10/32 via "
                                            "192.168.2.1 dev phone0 src 10.77.0.50")),
                      0);
            shell(network.inPhone(five));
            ASSERT_EQ(shell(network.inPhone("ip route del 10.77.1.10/32 && ip address del 10.77.0.50/32 dev phone0")), 0);
            shell(network.inPhone(five));
            EXPECT_TRUE(waitFor([&] { return upstream.packets("translated") == 5; }, 3s)) << upstream.packets("translated");
            EXPECT_EQ(upstream.packets("forged"), 0);
        }

        const long before = phoneSent(network);
        // Ended below once the teardown is over; the cap only ends a flood
        // that a failed step leaves, and outlasts a teardown on a loaded machine.
        floodFromPhone(network, machine.bundle.base(), 180);
        ASSERT_TRUE(waitFor([&] { return phoneSent(network) > before + 100; }, 3s)) << "the phone sends nothing";
        switch (e.end) {
            case End::stop: {
                const DriverRun stopped = sessions.run({"stop", id});
                ASSERT_TRUE(stopped.response) << stopped.output;
                EXPECT_EQ(stopped.response->outcome, OperatorHelperOutcome::completed)
                    << stopped.response->message << sessions.runtimeLog(id);
                break;
            }
            case End::bindingChange:
                // Another device on the link, which asks for the gateway's link-layer address again.
                ASSERT_EQ(shell("ip link set en5 address 02:00:00:00:00:77"), 0);
                shell(network.inPhone("ip neigh flush dev phone0"));
                break;
            case End::killedGate:
                ASSERT_TRUE(processAlive(gate));
                ::kill(std::stoi(gate), SIGKILL);
                break;
        }
        const long sentBeforeTheEnd = phoneSent(network);
        EXPECT_TRUE(sessions.tornDown(id)) << sessions.runtimeLog(id);
        // The phone sent all through the teardown, and a moment after it.
        EXPECT_FALSE(exists(machine.bundle.base() + "/flood-ended"));
        EXPECT_GT(phoneSent(network), sentBeforeTheEnd + 100);
        std::this_thread::sleep_for(300ms);
        ::unlink((machine.bundle.base() + "/flood-on").c_str());
        ASSERT_TRUE(waitFor([&] { return exists(machine.bundle.base() + "/flood-ended"); }));
        EXPECT_EQ(upstream.packets("flood"), 0) << "of " << phoneSent(network) - before << " sent";
        sessions.expectClear(id);
        EXPECT_FALSE(processAlive(gate));
        EXPECT_FALSE(processAlive(dhcp));
        if (HasFatalFailure()) return;
    }
}

// The daemon's process in this namespace, found by its executable.
pid_t runningDaemon() {
    const std::string pid = shellOutput("for p in /proc/[0-9]*; do [ \"$(readlink $p/exe)\" = '" + daemonExecutable() +
                                        "' ] && echo ${p#/proc/} && break; done");
    return pid.empty() ? -1 : std::stoi(pid);
}

TEST(DaemonTeardown, NoAddressOrProcessOutlivesItsSessionOrAKilledHelper) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const LiveSessionMachine machine;
    ASSERT_TRUE(machine.ready());
    const LiveSessions sessions(machine);
    const SessionNetwork& network = machine.network;
    const std::string base = machine.bundle.base();

    {
        SCOPED_TRACE("a root side that another process stops, with a table update waiting at it");
        // The root side of the gate's table updates is stopped (SIGSTOP, as
        // any process of its account could), so that the update that
        // publishes an address waits there: the runtime ends the session on
        // its own, saying which process stopped, and nothing of the update lands.
        const std::string id = sessions.startActive("service-permitted-web",
                                                    machine.bundle.signedProfile(webProfile("service-permitted-web", "ppq.apple.com")));
        ASSERT_FALSE(id.empty());
        const std::string tables = statusValue(machine, id, "table_channel_pid");
        ASSERT_TRUE(processAlive(tables));
        ASSERT_EQ(::kill(std::stoi(tables), SIGSTOP), 0);
        shell(network.inPhone("dig +time=10 +tries=1 @192.168.2.1 ppq.apple.com A >/dev/null 2>&1 &"));
        const bool ended = sessions.tornDown(id);
        EXPECT_TRUE(ended) << sessions.runtimeLog(id);
        const std::string why = "The DNS gate's root side (vesk-gate-tables, process " + tables +
                                ") was stopped and served the session no more; the controlled path was torn down.";
        EXPECT_NE(sessions.runtimeLog(id).find("VESK runtime: " + why), std::string::npos) << sessions.runtimeLog(id);
        EXPECT_TRUE(waitFor([&] { return statusValue(machine, id, "detail") == why; }, 5s)) << statusValue(machine, id, "detail");
        if (!ended) sessions.run({"stop", id});
        // Should the root side still be there, it may go on: it can change nothing now.
        ::kill(std::stoi(tables), SIGCONT);
        std::this_thread::sleep_for(1s);
        EXPECT_FALSE(processAlive(tables));
        EXPECT_EQ(sessionAnchor(), "");
        sessions.expectClear(id);

        // The next session, under a profile that permits another name only, admits nothing of it.
        const std::string next = sessions.startActive("service-other-web",
                                                      machine.bundle.signedProfile(webProfile("service-other-web", "docs.example.org")));
        ASSERT_FALSE(next.empty());
        EXPECT_EQ(shellOutput("nft list set inet vesk vesk_srv_t80 | grep -c " + std::string(SessionNetwork::permittedServer)), "0\n");
        EXPECT_EQ(network.fetch(SessionNetwork::permittedServer), "");

        SCOPED_TRACE("a helper killed while the session runs");
        const std::string runtime = statusValue(machine, next, "runtime_pid");
        const std::string gate = statusValue(machine, next, "dns_gate_pid");
        const std::string dhcp = statusValue(machine, next, "dhcp_pid");
        const pid_t daemon = runningDaemon();
        ASSERT_GT(daemon, 1);
        ::kill(daemon, SIGKILL);
        ASSERT_TRUE(waitFor([&] { return !processAlive(std::to_string(daemon)); }));
        ::unlink(machine.daemon.socketPath().c_str());
        SessionHelperDaemon restarted(base + "/daemon", machine.tools, machine.sessionRoot, machine.bundle.runtimeDirectory());
        ASSERT_TRUE(restarted.listening());
        for (const std::string& pid : {runtime, gate, dhcp}) EXPECT_TRUE(processAlive(pid)) << pid;

        const DriverRun blocked = sessions.run({"start", "local-network-rfc1918", "en5"});
        ASSERT_TRUE(blocked.response) << blocked.output;
        EXPECT_EQ(blocked.response->outcome, OperatorHelperOutcome::blocked) << blocked.response->message;
        EXPECT_EQ(blocked.response->message, "The previous VESK session requires recovery before another session can start.");
        if (blocked.response->outcome == OperatorHelperOutcome::accepted) return;
        const DriverRun unverified = sessions.run({"verify-recovery", next});
        ASSERT_TRUE(unverified.response) << unverified.output;
        EXPECT_EQ(unverified.response->outcome, OperatorHelperOutcome::failed) << unverified.response->message;

        const DriverRun recovered = sessions.run({"recover", next});
        ASSERT_TRUE(recovered.response) << recovered.output;
        EXPECT_EQ(recovered.response->message, "Controlled-path recovery completed and was independently verified.")
            << sessions.runtimeLog(next);
        for (const std::string& pid : {runtime, gate, dhcp}) EXPECT_FALSE(processAlive(pid)) << pid;
        EXPECT_EQ(sessionAnchor(), "");
        EXPECT_EQ(readFile("/proc/sys/net/ipv4/ip_forward"), "0\n");
        const DriverRun verified = sessions.run({"verify-recovery", next});
        ASSERT_TRUE(verified.response) << verified.output;
        EXPECT_EQ(verified.response->message, "Recovery verification passed. The VESK controlled path is clear.");

        // The path works again for the next session, which recorded forwarding as it was before any session.
        const std::string again = sessions.startActive("local-network-rfc1918");
        ASSERT_FALSE(again.empty());
        EXPECT_EQ(statusValue(machine, again, "original_ipv4_forwarding"), "0");
        EXPECT_EQ(network.resolve("ppq.apple.com"), std::string(SessionNetwork::permittedServer) + "\n");
        EXPECT_EQ(network.fetch(SessionNetwork::permittedServer), "permitted\n");
        const DriverRun last = sessions.run({"stop", again});
        ASSERT_TRUE(last.response) << last.output;
        EXPECT_EQ(last.response->outcome, OperatorHelperOutcome::completed) << last.response->message;
        sessions.expectClear(again);
    }
}

// A service of the session that is stopped (SIGSTOP) while the runtime
// waits for the phone's lease serves nothing from then on: the runtime ends
// the start at once, its line naming the service, and the teardown leaves
// nothing behind.
TEST(DaemonTeardown, AServiceStoppedWhileTheLeaseIsAwaitedEndsTheStartNamingIt) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const LiveSessionMachine machine;
    ASSERT_TRUE(machine.ready());
    const LiveSessions sessions(machine);

    const struct {
        const char* key;  // the service's process id in the status file
        const char* name;
    } services[] = {{"dhcp_pid", "The DHCP server"}, {"dns_gate_pid", "The DNS gate"}};
    for (const auto& service : services) {
        SCOPED_TRACE(service.name);
        const DriverRun started = sessions.run({"start", "local-network-rfc1918", "en5"});
        ASSERT_TRUE(started.response && started.response->sessionID) << started.output;
        ASSERT_EQ(started.response->outcome, OperatorHelperOutcome::accepted) << started.response->message;
        const std::string id = *started.response->sessionID;
        // The runtime waits for the lease once its DHCP service runs.
        ASSERT_TRUE(waitFor([&] { return sessions.runtimeLog(id).find("in a network namespace of its own\n") != std::string::npos; },
                            30s))
            << sessions.runtimeLog(id);
        const std::string pid = statusValue(machine, id, service.key);
        ASSERT_TRUE(processAlive(pid)) << pid;
        ASSERT_EQ(::kill(std::stoi(pid), SIGSTOP), 0);

        const bool ended = sessions.tornDown(id);
        EXPECT_TRUE(ended) << sessions.runtimeLog(id);
        const std::string why = std::string(service.name) + " (process " + pid +
                                ") was stopped and served the session no more; the controlled path was torn down.";
        EXPECT_NE(sessions.runtimeLog(id).find("VESK runtime: " + why + "\n"), std::string::npos) << sessions.runtimeLog(id);
        EXPECT_TRUE(waitFor([&] { return statusValue(machine, id, "detail") == why; }, 5s)) << statusValue(machine, id, "detail");
        if (!ended) sessions.run({"stop", id});
        ::kill(std::stoi(pid), SIGCONT);
        EXPECT_FALSE(processAlive(pid));
        sessions.expectClear(id);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace vesk

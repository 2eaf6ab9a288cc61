// The session runtime driving real processes: its tools are executables at
// the configured tool paths (stateful fakes, or the real ifconfig and pgrep
// inside a private network and PID namespace), run through the system's own
// tool runner.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <sstream>

#include "helper/session/OperatorSessionRuntime.hpp"
#include "VeskCore/foundations/Uuid.hpp"
#include "helper/preflight/testing/NoPrivateNetworkProbe.hpp"
#include "helper/session/ProcSessionProcessReader.hpp"
#include "helper/session/testing/FakeSessionSystem.hpp"
#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionNetwork.hpp"
#include "helper/testing/SessionTestSupport.hpp"
#include "platform/process/PosixToolRunner.hpp"
#include "platform/process/testing/TestControlGroup.hpp"

namespace vesk {
namespace {

using namespace testing::session;
using testing::shell;
using Lifecycle = OperatorSessionLifecycle;

bool called(const std::string& calls, const std::string& line) {
    return ("\n" + calls).find("\n" + line + "\n") != std::string::npos;
}

// The fake tools in the bundle's "bin", all six of them.
SessionRuntimeConfiguration fakeToolConfiguration(const ControllerBundle& bundle) {
    const std::string bin = bundle.installFakeTools();
    SessionRuntimeConfiguration c;
    c.sessionRoot = bundle.sessionRoot();
    c.runtimeDirectory = bundle.runtimeDirectory();
    c.ifconfig = bin + "/ifconfig";
    c.pfctl = bin + "/pfctl";
    c.pgrep = bin + "/pgrep";
    c.sysctl = bin + "/sysctl";
    c.ipconfig = bin + "/ipconfig";
    c.ip = bin + "/ip";
    c.hostFirewall = bin + "/host-firewall";
    c.dhcpConfigurationFile = bundle.state("pf_tessaline_bootpd.plist");
    c.runtimeStopWait = std::chrono::seconds(10);
    c.terminationPollInterval = std::chrono::milliseconds(20);
    return c;
}

class ScriptToolsTest : public ::testing::Test {
protected:
    ScriptToolsTest() {
        configuration_ = fakeToolConfiguration(bundle_);
        fs::create_directories(bundle_.state("if-en5"));
        writeFile(bundle_.state("if-en5/mac"), "02:00:00:00:00:05\n");
        writeFile(bundle_.state("sysctl-net.inet.ip.forwarding"), "0\n");
        writeFile(bundle_.state("sysctl-net.inet6.ip6.forwarding"), "0\n");
        runtime_ = std::make_unique<OperatorSessionRuntime>(configuration_, std::make_shared<PosixToolRunner>(),
                                                            std::make_shared<NoPrivateNetworkProbe>(), processes_);
    }

    std::string startReady(const std::string& mode) {
        bundle_.mode(mode);
        ::unlink(bundle_.state("ready").c_str());
        const SessionOperationResult started = runtime_->start(request(), preflight(), bundle_.controller(), {});
        EXPECT_EQ(started.outcome, OperatorHelperOutcome::accepted) << started.message;
        EXPECT_TRUE(bundle_.ready());
        return started.snapshot ? started.snapshot->sessionID() : "";
    }

    ControllerBundle bundle_;
    SessionRuntimeConfiguration configuration_;
    std::shared_ptr<testing::FakeSessionProcessReader> processes_ = std::make_shared<testing::FakeSessionProcessReader>();
    std::unique_ptr<OperatorSessionRuntime> runtime_;
};

TEST_F(ScriptToolsTest, AChangedAddressStopsTheSessionAndRecoveryVerifiesTheTeardown) {
    const std::string id = startReady("normal");
    const SessionStatusResult active = runtime_->status(OperatorInternetSharingState::inactive);
    ASSERT_TRUE(active.snapshot);
    EXPECT_EQ(active.snapshot->lifecycle(), Lifecycle::active) << active.message;

    writeFile(bundle_.state("if-en5/mac"), "02:00:00:00:00:99\n");
    const SessionStatusResult violated = runtime_->status(OperatorInternetSharingState::inactive);
    EXPECT_EQ(violated.message,
              "Selected iPhone USB binding is no longer intact (interface en5 MAC changed (expected 02:00:00:00:00:05, "
              "observed 02:00:00:00:00:99)); emergency isolation and teardown were requested.");
    ASSERT_TRUE(waitFor([&] { return exists(bundle_.state("terminated")); }));
    ASSERT_TRUE(waitFor([&] { return runtime_->verifyRecovery(id).outcome == OperatorHelperOutcome::completed; }));
    EXPECT_TRUE(readFile(bundle_.sessionRoot() + "/" + id + "/runtime.log")
                    .find("] VESK Helper: terminating the runtime for a safety violation: Selected iPhone USB binding is no longer intact") != std::string::npos);
    const std::string calls = readFile(bundle_.state("calls"));
    for (const char* line : {"ifconfig en5", "pfctl -a com.apple/vesk -sr", "pfctl -a com.apple/vesk -t vesk_downstream_allowed_v4 -T show",
                             "pgrep -f bootpd.*pf_tessaline_bootpd.plist", "sysctl -n net.inet6.ip6.forwarding"})
        EXPECT_TRUE(called(calls, line)) << line;
}

TEST_F(ScriptToolsTest, RecoveryChangesTheStateLaterToolRunsSee) {
    const std::string id = startReady("residue");
    writeFile(bundle_.state("pf-table"), "203.0.113.7\n");
    writeFile(bundle_.state("sysctl-net.inet.ip.forwarding"), "1\n");
    const SessionOperationResult stop = runtime_->stop(id, false);
    EXPECT_EQ(stop.outcome, OperatorHelperOutcome::failed);
    ASSERT_TRUE(stop.snapshot);
    EXPECT_EQ(stop.snapshot->detail(), "The VESK PF anchor still contains rules, NAT, or allowed addresses after teardown.");

    // The leftover gateway address is cleared too once PF is flushed.
    writeFile(bundle_.state("gateway"), "");
    const SessionOperationResult recovered = runtime_->recoverControlledPath(id);
    EXPECT_EQ(recovered.outcome, OperatorHelperOutcome::completed) << recovered.message;
    const std::string calls = readFile(bundle_.state("calls"));
    for (const char* line : {"pfctl -a com.apple/vesk -F all", "ipconfig set en5 NONE", "sysctl -w net.inet.ip.forwarding=0",
                             "sysctl -w net.inet6.ip6.forwarding=0"})
        EXPECT_TRUE(called(calls, line)) << line;
    EXPECT_FALSE(exists(bundle_.state("pf-rules")));
    EXPECT_FALSE(exists(bundle_.state("pf-table")));
    EXPECT_FALSE(exists(bundle_.state("gateway")));
    EXPECT_EQ(readFile(bundle_.state("sysctl-net.inet.ip.forwarding")), "0\n");
}

TEST_F(ScriptToolsTest, UnreadablePFIsNeverTakenForAClearAnchor) {
    const std::string id = startReady("normal");
    writeFile(bundle_.state("pf-unreadable"), "");
    const SessionOperationResult stop = runtime_->stop(id, false);
    EXPECT_EQ(stop.outcome, OperatorHelperOutcome::failed);
    ASSERT_TRUE(stop.snapshot);
    EXPECT_EQ(stop.snapshot->detail(), "Could not inspect the VESK PF anchor after teardown.");
    EXPECT_EQ(runtime_->recoverControlledPath(id).message,
              "Could not remove the identified VESK controlled-path residue; automatic cleanup stopped without touching "
              "unrelated PF rules.");
}

// ---------------------------------------------------------------------------
// Sessions in control groups of their own, with the real process reader:
// every process a session starts is the session's, under whatever account,
// wherever it went.

bool alive(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class ContainedSessionTest : public ::testing::Test {
protected:
    ContainedSessionTest() {
        configuration_ = fakeToolConfiguration(bundle_);
        if (groups_.unavailable().empty()) configuration_.controlGroupParent = groups_.path();
        configuration_.controlGroupEndWait = std::chrono::seconds(5);
        fs::create_directories(bundle_.state("if-en5"));
        writeFile(bundle_.state("if-en5/mac"), "02:00:00:00:00:05\n");
        writeFile(bundle_.state("sysctl-net.inet.ip.forwarding"), "0\n");
        writeFile(bundle_.state("sysctl-net.inet6.ip6.forwarding"), "0\n");
        runtime_ = std::make_unique<OperatorSessionRuntime>(configuration_, std::make_shared<PosixToolRunner>(),
                                                            std::make_shared<NoPrivateNetworkProbe>(),
                                                            std::make_shared<ProcSessionProcessReader>());
        // Sealed copies of a sleeper under the names of the session's two services.
        for (const char* name : {"vesk-restricted-dns-gate", "bootpd"})
            writeFile(bundle_.runtimeDirectory() + "/" + name, readFile("/bin/sleep"), 0755);
    }
    // A process started in `group` as `user` (a number), running `executable`
    // with `arguments` (a sleeper's: for five minutes).
    std::unique_ptr<ChildProcess> startIn(const ControlGroup& group, const std::string& executable, uid_t user = 65534,
                                          const std::vector<std::string>& arguments = {"300"}) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::vector<std::string> command = {"--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                                            "--clear-groups", "--", executable};
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto child = ChildProcess::launch({"/usr/bin/setpriv", command, {}, null, {}, group.descriptor()});
        ::close(null);
        EXPECT_TRUE(child.ok());
        // Running the executable itself once setpriv has exec'd it.
        EXPECT_TRUE(waitFor([&] {
            std::error_code error;
            return fs::read_symlink("/proc/" + std::to_string((*child)->pid()) + "/exe", error) == fs::canonical(executable);
        }));
        return std::move(child).value();
    }
    std::string service(const std::string& name) const { return bundle_.runtimeDirectory() + "/" + name; }
    // The teardown verification's message for `state` while `process` runs
    // `executable` and pgrep finds it for that service's pattern; the process ends after.
    std::string verdictWhileRunning(std::unique_ptr<ChildProcess> process, const std::string& executable, const RuntimeStatus& state) {
        writeFile(bundle_.state(executable.ends_with("bootpd") ? "pids-bootpd" : "pids-gate"), std::to_string(process->pid()) + "\n");
        std::string message = runtime_->verifyRecoveryTeardown(state, std::nullopt).second;
        process->signal(SIGKILL);
        process->waitForTermination(5s);
        ::unlink(bundle_.state("pids-bootpd").c_str());
        ::unlink(bundle_.state("pids-gate").c_str());
        return message;
    }

    testing::TestControlGroup groups_;
    ControllerBundle bundle_;
    SessionRuntimeConfiguration configuration_;
    std::unique_ptr<OperatorSessionRuntime> runtime_;
};

// A process the runtime left behind, out of its process group, its session
// and its parent's care, ends with the stop; the session's group is gone.
TEST_F(ContainedSessionTest, TheStopEndsWhatTheSessionStartedWhereverItWent) {
    if (const std::string missing = groups_.unavailable(); !missing.empty()) GTEST_SKIP() << missing;
    bundle_.mode("escapee");
    const SessionOperationResult started = runtime_->start(request(), preflight(), bundle_.controller(), {});
    ASSERT_EQ(started.outcome, OperatorHelperOutcome::accepted) << started.message;
    ASSERT_TRUE(bundle_.ready());
    const std::string id = started.snapshot->sessionID();
    ASSERT_TRUE(waitFor([&] { return exists(bundle_.state("escapee")); }));
    const pid_t escapee = std::stoi(readFile(bundle_.state("escapee")));
    ASSERT_TRUE(alive(escapee));
    const std::string group = groups_.path() + "/" + id;
    EXPECT_NE(readFile(bundle_.sessionRoot() + "/" + id + "/status").find("\ncontrol_group=" + group + "\n"), std::string::npos);

    const SessionOperationResult stopped = runtime_->stop(id, false);
    EXPECT_EQ(stopped.outcome, OperatorHelperOutcome::completed) << stopped.message;
    EXPECT_TRUE(waitFor([&] { return !alive(escapee); }, 2s));
    EXPECT_FALSE(exists(group));
    // The runtime log says what was ended (the escapee among them: the runtime's own last sleep may be too).
    const std::string log = readFile(bundle_.sessionRoot() + "/" + id + "/runtime.log");
    const std::size_t ended = log.find("] VESK Helper: ending the processes the session left running: ");
    ASSERT_NE(ended, std::string::npos) << log;
    EXPECT_NE((log.substr(ended, log.find('\n', ended) - ended) + " ").find(" " + std::to_string(escapee) + " "), std::string::npos) << log;
    EXPECT_EQ(runtime_->verifyRecovery(id).outcome, OperatorHelperOutcome::completed);
}

// Whatever account a process of the session runs as, it fails the
// teardown verification: under the name of one of its services with that
// service's message, under any other with its own. A look-alike outside the
// session's group is another user's, not counted.
TEST_F(ContainedSessionTest, AnyProcessOfTheSessionFailsTheVerificationWhateverItRunsAs) {
    if (const std::string missing = groups_.unavailable(); !missing.empty()) GTEST_SKIP() << missing;
    const std::string id = "vesk-" + randomUuidString(UuidCase::lower);
    const ControlGroup group = ControlGroup::create(groups_.path(), id).value();
    RuntimeStatus state;
    state.phoneInterface = "en5";
    state.controlGroup = group.path();
    struct Case {
        const char* name;
        std::string executable;
        bool inTheGroup;
        std::string message;
    };
    const Case cases[] = {
        {"its DNS gate", service("vesk-restricted-dns-gate"), true,
         "An VESK restricted DNS gate process is still running after teardown."},
        {"its DHCP service", service("bootpd"), true, "An VESK bootpd process is still running after teardown."},
        {"any other process", "/bin/sleep", true, "A process the VESK session started is still running after teardown."},
        {"a look-alike of the gate outside the group", service("vesk-restricted-dns-gate"), false,
         "Teardown completed and product-owned state was verified."},
    };
    const testing::TestControlGroup elsewhere;
    const ControlGroup outside = ControlGroup::create(elsewhere.path(), "other").value();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verdictWhileRunning(startIn(c.inTheGroup ? group : outside, c.executable), c.executable, state), c.message);
    }
    // A group that is gone holds nothing; a recorded path that is no group cannot be read.
    EXPECT_TRUE(group.remove());
    EXPECT_TRUE(runtime_->verifyRecoveryTeardown(state, std::nullopt).first);
    const std::string notAGroup = bundle_.base() + "/" + id;
    fs::create_directories(notAGroup);
    state.controlGroup = notAGroup;
    EXPECT_EQ(runtime_->verifyRecoveryTeardown(state, std::nullopt).second,
              "Could not verify that every process of the VESK session stopped.");
}

// A record an older helper wrote names no control group. The runtime's own
// gate and DHCP server (its executables, started with the arguments the
// runtime gives them) are the session's then, whatever account they run as:
// they fail the verification and recovery ends them. The same names
// elsewhere, or started otherwise, are another's.
TEST_F(ContainedSessionTest, WithoutARecordedGroupTheRuntimesOwnServicesAreTheSessionsUnderAnyAccount) {
    if (const std::string missing = groups_.unavailable(); !missing.empty()) GTEST_SKIP() << missing;
    // Copies of bash, which wait with whatever arguments they were given, at
    // the runtime's paths and in another runtime's folder.
    const std::string other = bundle_.base() + "/other-runtime";
    fs::create_directories(other);
    for (const char* name : {"vesk-restricted-dns-gate", "bootpd"}) {
        writeFile(service(name), readFile("/bin/bash"), 0755);
        writeFile(other + "/" + name, readFile("/bin/bash"), 0755);
    }
    const auto waiting = [](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-c", "sleep 300 & wait", "service"});
        return arguments;
    };
    const std::vector<std::string> gateArguments = {"--listen-address", "192.168.2.1", "--pf-anchor", "com.apple/vesk"};
    const std::vector<std::string> dhcpArguments = {"--keep-in-foreground", "--conf-file=" + configuration_.dhcpConfigurationFile};
    // The sleepers the copies leave end with this group.
    const testing::TestControlGroup elsewhere;
    const ControlGroup processes = ControlGroup::create(elsewhere.path(), "services").value();
    RuntimeStatus state;
    state.phoneInterface = "en5";

    struct Case {
        const char* name;
        std::string executable;
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::string verified = "Teardown completed and product-owned state was verified.";
    const Case cases[] = {
        {"the runtime's gate", service("vesk-restricted-dns-gate"), gateArguments,
         "An VESK restricted DNS gate process is still running after teardown."},
        {"the runtime's DHCP server", service("bootpd"), dhcpArguments, "An VESK bootpd process is still running after teardown."},
        {"a gate of another runtime", other + "/vesk-restricted-dns-gate", gateArguments, verified},
        {"the runtime's gate for another anchor", service("vesk-restricted-dns-gate"),
         {"--listen-address", "192.168.2.1", "--pf-anchor", "other/anchor"}, verified},
        {"a DHCP server of another configuration", service("bootpd"), {"--conf-file=/etc/dnsmasq.conf"}, verified},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verdictWhileRunning(startIn(processes, c.executable, 65534, waiting(c.arguments)), c.executable, state), c.message);
    }

    // Recovery of such a record ends both, and then verifies.
    const std::string id = "vesk-" + randomUuidString(UuidCase::lower);
    const std::string directory = bundle_.sessionRoot() + "/" + id;
    fs::create_directories(directory);
    ::chmod(directory.c_str(), 0700);
    writeFile(directory + "/status", "phase=stopped\nphone_interface=en5\noriginal_ipv4_forwarding=0\noriginal_ipv6_forwarding=0\n",
              0600);
    writeFile(directory + "/runtime.log", "", 0600);
    auto gate = startIn(processes, service("vesk-restricted-dns-gate"), 65534, waiting(gateArguments));
    auto dhcp = startIn(processes, service("bootpd"), 65534, waiting(dhcpArguments));
    writeFile(bundle_.state("pids-gate"), std::to_string(gate->pid()) + "\n");
    writeFile(bundle_.state("pids-bootpd"), std::to_string(dhcp->pid()) + "\n");
    EXPECT_EQ(runtime_->verifyRecovery(id).message,
              "Recovery verification did not pass: An VESK bootpd process is still running after teardown.");
    EXPECT_EQ(runtime_->recoverControlledPath(id).message, "Controlled-path recovery completed and was independently verified.");
    EXPECT_TRUE(waitFor([&] { return !gate->isRunning() && !dhcp->isRunning(); }, 2s));
}

// After a restart the recovery finds the session's processes by the group
// its record names, ends them all, and only then verifies.
TEST_F(ContainedSessionTest, RecoveryEndsEveryProcessOfTheSession) {
    if (const std::string missing = groups_.unavailable(); !missing.empty()) GTEST_SKIP() << missing;
    const std::string id = "vesk-" + randomUuidString(UuidCase::lower);
    const ControlGroup group = ControlGroup::create(groups_.path(), id).value();
    const std::string directory = bundle_.sessionRoot() + "/" + id;
    fs::create_directories(directory);
    ::chmod(directory.c_str(), 0700);
    writeFile(directory + "/status",
              "phase=stopped\nphone_interface=en5\noriginal_ipv4_forwarding=0\noriginal_ipv6_forwarding=0\ncontrol_group=" +
                  group.path() + "\n",
              0600);
    writeFile(directory + "/runtime.log", "", 0600);
    auto gate = startIn(group, service("vesk-restricted-dns-gate"));
    auto other = startIn(group, "/bin/sleep", 0);
    writeFile(bundle_.state("pids-gate"), std::to_string(gate->pid()) + "\n");
    EXPECT_EQ(runtime_->verifyRecovery(id).message,
              "Recovery verification did not pass: An VESK restricted DNS gate process is still running after teardown.");
    const SessionOperationResult recovered = runtime_->recoverControlledPath(id);
    EXPECT_EQ(recovered.message, "Controlled-path recovery completed and was independently verified.");
    EXPECT_TRUE(waitFor([&] { return !gate->isRunning() && !other->isRunning(); }, 2s));
    EXPECT_FALSE(exists(group.path()));
}

// ---------------------------------------------------------------------------
// In a private network and PID namespace, with a dummy en5 that carries the
// gateway address, the real ifconfig and pgrep, and the built DNS gate.

std::string gateExecutable() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path().string() +
           "/dns-gate/vesk-restricted-dns-gate";
}

// en5 with the phone's address: a dummy interface where the kernel has them,
// else one end of a veth pair.
bool makeDummyPhoneInterface() {
    return shell("ip link set lo up && { ip link add en5 type dummy 2>/dev/null || "
                 "{ ip link add en5 type veth peer name en5-peer && ip link set en5-peer up; }; } && "
                 "ip link set en5 address 02:00:00:00:00:05 && ip link set en5 up") == 0;
}

// A bundle holding the built gate, and a runtime over it that runs the real
// ifconfig and pgrep and the stateful fakes for the rest.
struct NamespaceRuntime {
    ControllerBundle bundle;
    SessionRuntimeConfiguration configuration = prepared(bundle);
    OperatorSessionRuntime runtime{configuration, std::make_shared<PosixToolRunner>(), std::make_shared<NoPrivateNetworkProbe>(),
                                   std::make_shared<ProcSessionProcessReader>()};

    static SessionRuntimeConfiguration prepared(const ControllerBundle& bundle) {
        bundle.installGate(gateExecutable());
        SessionRuntimeConfiguration c = fakeToolConfiguration(bundle);
        c.ifconfig = "/sbin/ifconfig";
        c.pgrep = "/usr/bin/pgrep";
        fs::create_directories(bundle.state("if-en5"));
        writeFile(bundle.state("live"), "");
        writeFile(bundle.state("sysctl-net.inet.ip.forwarding"), "0\n");
        writeFile(bundle.state("sysctl-net.inet6.ip6.forwarding"), "0\n");
        return c;
    }
};

TEST(NamespaceSession, RunsWatchesStopsAndRecoversOnADummyInterface) {
    if (!exists(gateExecutable())) GTEST_SKIP() << "the DNS gate is not built";
    VESK_IN_PRIVATE_NAMESPACE();
    ASSERT_EQ(::getpid(), 1);
    ASSERT_TRUE(makeDummyPhoneInterface());
    NamespaceRuntime machine;
    ControllerBundle& bundle = machine.bundle;
    OperatorSessionRuntime& runtime = machine.runtime;
    const auto start = [&](const std::string& mode) {
        bundle.mode(mode);
        ::unlink(bundle.state("ready").c_str());
        const SessionOperationResult started = runtime.start(request(), preflight(), bundle.controller(), {});
        EXPECT_EQ(started.outcome, OperatorHelperOutcome::accepted) << started.message;
        EXPECT_TRUE(bundle.ready());
        return started.snapshot ? started.snapshot->sessionID() : "";
    };
    // Anchored, so that the shell running pgrep does not match itself.
    const auto gateRuns = [] { return shell("pgrep -f '^/run/vesk-runtime-test.*/vesk-restricted-dns-gate' >/dev/null") == 0; };

    {
        SCOPED_TRACE("a stop tears everything down, and the teardown is verified");
        const std::string id = start("gate");
        const SessionStatusResult active = runtime.status(OperatorInternetSharingState::inactive);
        ASSERT_TRUE(active.snapshot);
        EXPECT_EQ(active.snapshot->lifecycle(), Lifecycle::active) << active.message;
        EXPECT_TRUE(waitFor([&] { return runtime.status(OperatorInternetSharingState::inactive).snapshot->dnsGateRunning(); }));
        const SessionOperationResult stopped = runtime.stop(id, false);
        EXPECT_EQ(stopped.outcome, OperatorHelperOutcome::completed) << stopped.message;
        EXPECT_FALSE(gateRuns());
    }
    {
        SCOPED_TRACE("a changed link-layer address is a violation for real");
        const std::string id = start("gate");
        ASSERT_EQ(shell("ip link set en5 address 02:00:00:00:00:99"), 0);
        EXPECT_EQ(runtime.status(OperatorInternetSharingState::inactive).message,
                  "Selected iPhone USB binding is no longer intact (interface en5 MAC changed (expected 02:00:00:00:00:05, "
                  "observed 02:00:00:00:00:99)); emergency isolation and teardown were requested.");
        EXPECT_TRUE(waitFor([&] { return runtime.verifyRecovery(id).outcome == OperatorHelperOutcome::completed; }));
        ASSERT_EQ(shell("ip link set en5 address 02:00:00:00:00:05"), 0);
    }
    {
        SCOPED_TRACE("a removed gateway address is a violation for real");
        const std::string id = start("gate");
        ASSERT_EQ(shell("ip address del 192.168.2.1/24 dev en5"), 0);
        EXPECT_EQ(runtime.status(OperatorInternetSharingState::inactive).message,
                  "Selected iPhone USB binding is no longer intact (interface en5 no longer holds 192.168.2.1); emergency "
                  "isolation and teardown were requested.");
        EXPECT_TRUE(waitFor([&] { return runtime.verifyRecovery(id).outcome == OperatorHelperOutcome::completed; }));
    }
    {
        SCOPED_TRACE("the gate and the address left behind are found and removed");
        const std::string id = start("gate-residue");
        const SessionOperationResult stopped = runtime.stop(id, false);
        EXPECT_EQ(stopped.outcome, OperatorHelperOutcome::failed);
        ASSERT_TRUE(stopped.snapshot);
        EXPECT_EQ(stopped.snapshot->detail(), "The controlled iPhone interface still holds the VESK gateway address.");
        EXPECT_TRUE(gateRuns());
        const SessionOperationResult recovered = runtime.recoverControlledPath(id);
        EXPECT_EQ(recovered.outcome, OperatorHelperOutcome::completed) << recovered.message;
        EXPECT_FALSE(gateRuns());
        EXPECT_NE(shell("ip -4 address show dev en5 | grep -q 192.168.2.1"), 0);
    }
}

// An answer of sixty addresses through the built gate, asked by the phone:
// its decision line is longer than a displayed line, and the snapshot's event
// still carries every address and the TTL, while the line is shown cut.
TEST(NamespaceSession, AnAnswerOfSixtyAddressesReachesTheSnapshotWhole) {
    if (!exists(gateExecutable())) GTEST_SKIP() << "the DNS gate is not built";
    if (shell("command -v dnsmasq >/dev/null && command -v dig >/dev/null") != 0) GTEST_SKIP() << "needs dnsmasq and dig";
    VESK_IN_PRIVATE_NAMESPACE();
    NamespaceRuntime machine;
    ControllerBundle& bundle = machine.bundle;
    OperatorSessionRuntime& runtime = machine.runtime;
    // The phone behind en5, from whose subnet alone the gate takes queries.
    testing::SessionNetwork phone(bundle.base());
    ASSERT_TRUE(phone.build());
    ASSERT_EQ(shell(phone.inPhone("ip address add 192.168.2.60/24 dev phone0")), 0);
    // The upstream on loopback, where the gate asks by default: sixty
    // addresses for an activation host.
    std::string hosts;
    std::vector<std::string> sixty;
    for (int i = 1; i <= 60; ++i) sixty.push_back("10.77.2." + std::to_string(i));
    for (const std::string& address : sixty) hosts += address + " ppq.apple.com\n";
    writeFile(bundle.state("hosts"), hosts);
    ASSERT_EQ(shell("dnsmasq --conf-file=/dev/null --no-resolv --no-hosts --bind-interfaces --listen-address=127.0.0.1 "
                    "--user=root --pid-file=" + bundle.state("dnsmasq.pid") + " --addn-hosts=" + bundle.state("hosts") +
                    " --local-ttl=60"),
              0);
    bundle.mode("gate");
    const SessionOperationResult started = runtime.start(request(), preflight(), bundle.controller(), {});
    ASSERT_EQ(started.outcome, OperatorHelperOutcome::accepted) << started.message;
    ASSERT_TRUE(bundle.ready());
    ASSERT_TRUE(waitFor([&] { return runtime.status(OperatorInternetSharingState::inactive).snapshot->dnsGateRunning(); }));

    std::vector<std::string> answered;
    std::istringstream answer(testing::shellOutput(phone.inPhone("dig +time=5 +tries=1 +short @192.168.2.1 ppq.apple.com A")));
    for (std::string line; std::getline(answer, line);) answered.push_back(line);
    std::sort(answered.begin(), answered.end());
    std::sort(sixty.begin(), sixty.end());
    ASSERT_EQ(answered, sixty);

    const std::string dnsLog = bundle.sessionRoot() + "/" + started.snapshot->sessionID() + "/dns.log";
    ASSERT_TRUE(waitFor([&] { return readFile(dnsLog).find(" action=allowed ") != std::string::npos; }));
    const SessionStatusResult status = runtime.status(OperatorInternetSharingState::inactive);
    ASSERT_TRUE(status.snapshot);
    const OperatorSessionSnapshot& snapshot = *status.snapshot;
    std::optional<DNSActivityEvent> allowed;
    for (const DNSActivityEvent& event : snapshot.dnsActivityEvents())
        if (event.name == "ppq.apple.com" && event.decision == DNSActivityDecision::allowed) allowed = event;
    ASSERT_TRUE(allowed) << readFile(dnsLog);
    EXPECT_EQ(allowed->addresses, sixty);  // sorted as text
    EXPECT_EQ(allowed->ttlSeconds, 60);
    EXPECT_EQ(allowed->authorizationRootName, "ppq.apple.com");
    // The line itself is shown cut to its first 512 characters.
    std::string whole;
    std::istringstream lines(readFile(dnsLog));
    for (std::string line; std::getline(lines, line);)
        if (line.find(" action=allowed ") != std::string::npos) whole = line;
    ASSERT_GT(whole.size(), 512u);
    const auto& shown = snapshot.recentDNSDecisions();
    EXPECT_NE(std::find(shown.begin(), shown.end(), whole.substr(0, 512)), shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), whole), shown.end());
    // And every address is the one the gate published.
    EXPECT_EQ(snapshot.allowedServiceAddresses(), sixty);
}

}  // namespace
}  // namespace vesk

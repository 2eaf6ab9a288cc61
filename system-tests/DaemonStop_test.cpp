// STOP_SESSION and EMERGENCY_ISOLATION through the built helper daemon and
// the Linux session runtime, sent while the runtime is held in one of its
// long steps: the host firewall's judge, the DHCP server's start and the DNS
// gate's start, each held by a tool of the bundle that stops there and
// never returns (as a judge lost in another program's chains, or a service
// that does not come up, would). The teardown starts as the request comes,
// ends the held tool, and the request is answered verified, well within
// the helper's 30 s wait for the runtime (within 10 s unless the machine is
// starved).
// And a tool that never returns, with no request, is stopped at its time
// limit.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionTestSupport.hpp"
#include "system-tests/testing/DaemonSession.hpp"

namespace vesk {
namespace {

using namespace testing::session;

// A tool of the runtime that holds the step it serves: the first run with
// `argument` among its arguments (with any, when `argument` is empty)
// records its process id beside the bundle and sleeps in its place, with
// no child (the runtime takes the root side's child for the gate); every
// other run is the real tool. A tool of the bundle is replaced in place, the
// real one kept under "real/"; a tool of the system (/usr/bin/id) is
// covered by a bind mount in the test's own namespace, a copy of the real
// one beside the bundle. The real tool is back in its place when this ends.
class HeldTool {
public:
    HeldTool(const ConsoleBundle& bundle, const std::string& tool, const std::string& argument)
        : system_(tool.starts_with("/")),
          path_(system_ ? tool : bundle.linuxTools() + "/" + tool),
          real_(system_ ? bundle.base() + "/real-" + fs::path(tool).filename().string() : bundle.linuxTools() + "/real/" + tool),
          record_(bundle.base() + "/held-" + fs::path(tool).filename().string()) {
        fs::create_directories(fs::path(real_).parent_path());
        ::chmod(fs::path(real_).parent_path().c_str(), 0755);
        const std::string hold = "[ -e " + record_ + " ] || { echo $$ > " + record_ + "; exec /bin/sleep 600; }";
        const std::string script =
            "#!/bin/bash\n" + (argument.empty() ? hold + "\n"
                                                  : "for a in \"$@\"; do [ \"$a\" != " + argument + " ] || " + hold + "; done\n") +
            "exec " + real_ + " \"$@\"\n";
        if (system_) {
            writeFile(real_, readFile(path_), 0755);
            writeFile(record_ + ".sh", script, 0755);
            mounted_ = shell("mount --bind " + record_ + ".sh " + path_) == 0;
        } else {
            fs::rename(path_, real_);
            writeFile(path_, script, 0755);
        }
    }
    ~HeldTool() {
        release();
        if (system_) {
            if (mounted_) shell("umount " + path_);
        } else {
            std::error_code ignored;
            fs::rename(real_, path_, ignored);
        }
        ::unlink(record_.c_str());
    }
    HeldTool(const HeldTool&) = delete;
    HeldTool& operator=(const HeldTool&) = delete;

    bool ready() const { return !system_ || mounted_; }
    // The holding process, once the step has reached it; empty before.
    std::string holder() const {
        const std::string text = readFile(record_);
        return text.ends_with("\n") ? text.substr(0, text.size() - 1) : std::string();
    }
    // Lets a runtime that waits for the held step go on.
    void release() const {
        if (processAlive(holder())) ::kill(std::stoi(holder()), SIGKILL);
    }

private:
    bool system_;
    std::string path_;
    std::string real_;
    std::string record_;
    bool mounted_ = false;
};

TEST(DaemonStop, StopAndEmergencyIsolationAreAnsweredVerifiedWhateverLongStepTheRuntimeIsIn) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const LiveSessionMachine machine;
    ASSERT_TRUE(machine.ready());
    const LiveSessions sessions(machine);

    // The long steps, and the points before and at the first change: a
    // request must neither wait for any of them nor, before the runtime's
    // teardown could run, end it with something left behind or unverified.
    const struct {
        const char* step;
        const char* tool;
        const char* argument;
        bool emergencyToo;
    } steps[] = {{"the host firewall's judge (host-firewall pass)", "host-firewall", "pass", true},
                 {"the DHCP server's start (its namespace named)", "vesk-dhcp-namespace", "name", true},
                 {"the DNS gate's start (its root side never starts it)", "vesk-gate-tables", "", true},
                 {"the lookup of the gate's account, before any change (id)", "/usr/bin/id", "vesk-dns-gate", false},
                 {"the first reading of forwarding (sysctl -n)", "sysctl", "-n", false},
                 {"the load of the session's packet filter, its first change (pfctl -f)", "pfctl", "-f", false},
                 {"the question to NetworkManager (network-manager managed)", "network-manager", "managed", false}};
    for (const auto& s : steps) {
        for (const bool emergency : {false, true}) {
            if (emergency && !s.emergencyToo) continue;
            SCOPED_TRACE(std::string(emergency ? "EMERGENCY_ISOLATION" : "STOP_SESSION") + " in " + s.step);
            const HeldTool held(machine.bundle, s.tool, s.argument);
            ASSERT_TRUE(held.ready());
            const DriverRun started = sessions.run({"start", "local-network-rfc1918", "en5"});
            ASSERT_TRUE(started.response && started.response->sessionID) << started.output;
            ASSERT_EQ(started.response->outcome, OperatorHelperOutcome::accepted) << started.response->message;
            const std::string id = *started.response->sessionID;
            ASSERT_TRUE(waitFor([&] { return !held.holder().empty(); }, 30s)) << sessions.runtimeLog(id);
            const std::string holder = held.holder();

            const auto sent = std::chrono::steady_clock::now();
            const DriverRun stopped = sessions.run({emergency ? "isolate" : "stop", id});
            const auto took = std::chrono::steady_clock::now() - sent;
            ASSERT_TRUE(stopped.response) << stopped.output;
            EXPECT_EQ(stopped.response->outcome, OperatorHelperOutcome::completed) << sessions.runtimeLog(id);
            EXPECT_EQ(stopped.response->message, emergency ? "Emergency isolation completed and teardown was verified."
                                                           : "Controlled session stopped and teardown was verified.");
            // 1.5 to 7 s on two cores of a busy machine, and up to 16 s on
            // two cores shared with three other live tests, where every
            // sanitizer-built tool the teardown and the verification run is
            // slow to start and to end (its leak check); a stop deferred
            // behind the step waits out the helper's 30 s for the runtime's
            // exit and answers that it did not exit. The bound lies between,
            // with room for a busy machine.
            EXPECT_LT(took, 25s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n"
                                 << sessions.runtimeLog(id);
            // The teardown ended the step it interrupted.
            EXPECT_FALSE(processAlive(holder));
            held.release();
            sessions.expectClear(id);
            if (HasFatalFailure()) return;
        }
    }
}

// A tool that never returns is stopped at its time limit: the start fails
// closed, its log naming the step, and the session is torn down.
TEST(DaemonStop, AToolThatNeverReturnsIsStoppedAtItsLimitAndTheStartFailsNamingTheStep) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const LiveSessionMachine machine;
    ASSERT_TRUE(machine.ready());
    const LiveSessions sessions(machine);

    // The runtime's first reading of forwarding, before it changes anything.
    const HeldTool held(machine.bundle, "sysctl", "-n");
    const DriverRun started = sessions.run({"start", "local-network-rfc1918", "en5"});
    ASSERT_TRUE(started.response && started.response->sessionID) << started.output;
    ASSERT_EQ(started.response->outcome, OperatorHelperOutcome::accepted) << started.response->message;
    const std::string id = *started.response->sessionID;
    ASSERT_TRUE(waitFor([&] { return !held.holder().empty(); }, 30s)) << sessions.runtimeLog(id);
    const std::string holder = held.holder();
    EXPECT_TRUE(waitFor([&] { return statusValue(machine, id, "detail") == "The runtime could not read IPv4 forwarding."; }, 30s))
        << sessions.runtimeLog(id);
    EXPECT_NE(sessions.runtimeLog(id).find("VESK runtime: reading IPv4 forwarding (sysctl) did not finish within 10 s and was stopped.\n"),
              std::string::npos)
        << sessions.runtimeLog(id);
    EXPECT_FALSE(processAlive(holder));
    held.release();
    sessions.expectClear(id);
}

}  // namespace
}  // namespace vesk

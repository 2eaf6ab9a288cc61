// STOP_SESSION and EMERGENCY_ISOLATION through the built helper daemon and
// the Linux session runtime, sent while the runtime is held in one of its
// long steps: the host firewall's judge, the DHCP server's start and the DNS
// gate's start, each held by a tool of the bundle that stops there and
// never returns (as a judge lost in another program's chains, or a service
// that does not come up, would). The teardown starts as the request comes,
// ends the held tool, and the request is answered verified within 10 s.
// And a tool that never returns, with no request, is stopped at its time
// limit.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionTestSupport.hpp"
#include "tools/linux-standins/testing/DaemonSession.hpp"

namespace vesk {
namespace {

using namespace testing::session;

// A tool of the bundle's runtime that holds the step it serves: run with
// `argument` first (with any, when `argument` is empty) it records its
// process id beside the bundle and sleeps in its place, with no child (the
// runtime takes the root side's child for the gate); run otherwise it is
// the real tool, kept under "real/". The real tool is back in its place
// when this ends.
class HeldTool {
public:
    HeldTool(const ConsoleBundle& bundle, const std::string& tool, const std::string& argument)
        : path_(bundle.linuxTools() + "/" + tool),
          real_(bundle.linuxTools() + "/real/" + tool),
          record_(bundle.base() + "/held-" + tool) {
        fs::create_directories(fs::path(real_).parent_path());
        ::chmod(fs::path(real_).parent_path().c_str(), 0755);
        fs::rename(path_, real_);
        const std::string hold = "echo $$ > " + record_ + "; exec /bin/sleep 600";
        writeFile(path_,
                  "#!/bin/bash\n" + (argument.empty() ? hold + "\n"
                                                      : "if [ \"$1\" = " + argument + " ]; then " + hold + "; fi\nexec " +
                                                            real_ + " \"$@\"\n"),
                  0755);
    }
    ~HeldTool() {
        release();
        std::error_code ignored;
        fs::rename(real_, path_, ignored);
        ::unlink(record_.c_str());
    }
    HeldTool(const HeldTool&) = delete;
    HeldTool& operator=(const HeldTool&) = delete;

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
    std::string path_;
    std::string real_;
    std::string record_;
};

TEST(DaemonStop, StopAndEmergencyIsolationAreAnsweredVerifiedWhateverLongStepTheRuntimeIsIn) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const LiveSessionMachine machine;
    ASSERT_TRUE(machine.ready());
    const LiveSessions sessions(machine);

    const struct {
        const char* step;
        const char* tool;
        const char* argument;
    } steps[] = {{"the host firewall's judge (host-firewall pass)", "host-firewall", "pass"},
                 {"the DHCP server's start (its namespace named)", "vesk-dhcp-namespace", "name"},
                 {"the DNS gate's start (its root side never starts it)", "vesk-gate-tables", ""}};
    for (const auto& s : steps) {
        for (const bool emergency : {false, true}) {
            SCOPED_TRACE(std::string(emergency ? "EMERGENCY_ISOLATION" : "STOP_SESSION") + " in " + s.step);
            const HeldTool held(machine.bundle, s.tool, s.argument);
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
            // About 8 s on a quiet machine, most of it the helper's own
            // verification; a stop deferred behind the step waits out the
            // helper's 30 s for the runtime's exit and answers that it did not
            // exit. The bound lies between, with room for a machine busy
            // with other tests.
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

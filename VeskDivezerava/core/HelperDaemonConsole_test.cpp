// The console core against the built helper daemon, started as root on a
// socket of the test's own; the console runs from a copy of this test
// program inside a root-owned application bundle, as the helper requires.

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "VeskDivezerava/core/testing/HelperDaemonTestSupport.hpp"
#include "VeskDivezerava/core/OperatorSessionViewModel.hpp"
#include "platform/defaults/testing/InMemoryUserDefaults.hpp"
#include "platform/mainqueue/RunLoopMainQueue.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;

constexpr const char* subscriptionVariable = "VESK_CONSOLE_TEST_HELPER";
constexpr const char* evidenceVariable = "VESK_CONSOLE_TEST_EVIDENCE";

// With one of the variables above set to a socket path this program is the
// console: it opens the state subscription and waits for its first reply;
// then it prints what the view model shows or, given an evidence destination,
// saves the retained session's evidence there and prints the outcome.
const int consoleMode = [] {
    const char* socketPath = std::getenv(subscriptionVariable);
    if (socketPath == nullptr) return 0;
    if (const char* destination = std::getenv(evidenceVariable)) {
        const testing::HelperEvidenceSave seen = testing::saveRetainedEvidence(socketPath, destination);
        std::printf("%s|%s|%s|%s\n", seen.sessionID.c_str(), seen.location.c_str(), seen.message.c_str(),
                    seen.announcement.c_str());
        std::fflush(stdout);
        std::_Exit(0);
    }
    testing::TemporaryDirectory folder;
    RunLoopMainQueue queue;
    testing::RecordingHelperConnector connector(socketPath);
    InMemoryUserDefaults defaults;
    OperatorSessionViewModel model(OperatorSessionEnvironment{queue, connector, defaults, folder.path()});
    model.startStateSubscription();
    const bool subscribed = queue.runUntil([&] { return connector.subscriptionReplies > 0; }, 20s);
    queue.runUntil([] { return false; }, 200ms);  // let the reply reach the model
    std::printf("%s|%s|%s|%s\n", subscribed ? "subscribed" : "no-subscription", model.preflight() ? "preflight" : "none",
                model.operatorMessage().c_str(), model.hasStateSubscription() ? "live" : "gone");
    std::fflush(stdout);
    std::_Exit(0);
}();

bool canRunTheHelper() { return ::geteuid() == 0 && std::filesystem::exists(testing::builtHelperDaemon()); }

TEST(HelperDaemonConsole, PreflightAndTheSubscriptionsFirstReplyFromTheRealHelper) {
    if (!canRunTheHelper()) GTEST_SKIP() << "needs root and the built helper daemon";
    testing::TemporaryDirectory directory;
    testing::HelperDaemonProcess helper(directory.path());
    ASSERT_TRUE(helper.listening());
    const CommandResult result = testing::runAsSealedConsole({{subscriptionVariable, helper.socketPath()}});
    EXPECT_EQ(result.output, "subscribed|preflight|Read-only preflight found blocking conditions.|live\n");
}

TEST(HelperDaemonConsole, ARetainedSessionsEvidenceIsSavedAsTheHelperAnnouncedIt) {
    if (!canRunTheHelper()) GTEST_SKIP() << "needs root and the built helper daemon";
    testing::TemporaryDirectory directory;
    const std::string root = directory.path() + "/sessions";
    const std::string id = testing::writeRetainedSession(root);
    testing::HelperDaemonProcess helper(directory.path(), {"--session-root=" + root});
    ASSERT_TRUE(helper.listening());
    const std::string saved = directory.path() + "/saved/VESK-" + id + ".tar.gz";
    std::filesystem::create_directories(directory.path() + "/saved");
    const CommandResult result =
        testing::runAsSealedConsole({{subscriptionVariable, helper.socketPath()}, {evidenceVariable, saved}});

    ASSERT_TRUE(std::filesystem::exists(saved)) << result.output;
    // The saved file's size and digest are the ones the helper announced.
    const CommandResult summed = PosixToolRunner().run("/usr/bin/sha256sum", {saved});
    ASSERT_EQ(summed.status, 0);
    EXPECT_EQ(result.output, id + "|" + saved + "|Evidence archive exported and verified.|" +
                                 std::to_string(std::filesystem::file_size(saved)) + "|" + summed.output.substr(0, 64) + "\n");

    const CommandResult listed = PosixToolRunner().run("/usr/bin/tar", {"-tzf", saved});
    ASSERT_EQ(listed.status, 0) << listed.output;
    EXPECT_TRUE(listed.output.starts_with("evidence-manifest.json\n")) << listed.output;
    for (const char* member : {"forensic-report.md", "profile-receipt.json", "start-attempt.json", "runtime.log", "status", "dns.log"})
        EXPECT_NE(listed.output.find(std::string(member) + "\n"), std::string::npos) << member << " in " << listed.output;
}

}  // namespace
}  // namespace vesk

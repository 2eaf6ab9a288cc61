// The console core against the built helper daemon, started as root on a
// socket of the test's own; the console runs from a copy of this test
// program inside a root-owned application bundle, as the helper requires.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "VeskCore/contract/OperatorSessionProfileReceipt.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Uuid.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "VeskDivezerava/core/HelperDaemonTestSupport.hpp"
#include "VeskDivezerava/core/OperatorSessionViewModel.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"
#include "platform/helperchannel/UnixHelperConnector.hpp"
#include "platform/mainqueue/RunLoopMainQueue.hpp"
#include "platform/savepanel/SavePanel.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;

constexpr const char* subscriptionVariable = "VESK_CONSOLE_TEST_HELPER";
constexpr const char* evidenceVariable = "VESK_CONSOLE_TEST_EVIDENCE";

// The real channel, counting the first replies of state subscriptions and
// keeping the size and digest the helper announced for an evidence export.
class RecordingConnector final : public HelperConnector {
public:
    explicit RecordingConnector(std::string path) : inner_(std::move(path)) {}
    HelperConnectionPtr connect(HelperConnectionHandlers handlers) override {
        struct Recording final : HelperConnection {
            Recording(HelperConnectionPtr inner, RecordingConnector& owner) : inner(std::move(inner)), owner(owner) {}
            void perform(Bytes request, std::function<void(const Bytes&)> reply) override {
                inner->perform(std::move(request), [this, reply](const Bytes& bytes) {
                    if (auto decoded = decodeHelperResponse(bytes);
                        decoded && decoded->operation == OperatorHelperOperation::exportEvidence &&
                        decoded->evidenceArchiveSize && decoded->evidenceArchiveSHA256)
                        owner.announcement = std::to_string(*decoded->evidenceArchiveSize) + "|" +
                                             *decoded->evidenceArchiveSHA256;
                    reply(bytes);
                });
            }
            void subscribeToState(Bytes request, std::function<void(const Bytes&)> reply) override {
                inner->subscribeToState(std::move(request), [this, reply](const Bytes& bytes) {
                    reply(bytes);
                    ++owner.subscriptionReplies;
                });
            }
            void invalidate() override { inner->invalidate(); }
            HelperConnectionPtr inner;
            RecordingConnector& owner;
        };
        return std::make_shared<Recording>(inner_.connect(std::move(handlers)), *this);
    }
    std::atomic<int> subscriptionReplies{0};
    // Written and read on the main queue's thread.
    std::string announcement = "none";

private:
    UnixHelperConnector inner_;
};

// With one of the variables above set to a socket path this program is the
// console: it opens the state subscription and waits for its first reply;
// then it prints what the view model shows or, given an evidence destination,
// saves the retained session's evidence there and prints the outcome.
const int consoleMode = [] {
    const char* socketPath = std::getenv(subscriptionVariable);
    const char* destination = std::getenv(evidenceVariable);
    if (socketPath == nullptr) return 0;
    testing::TemporaryDirectory folder;
    RunLoopMainQueue queue;
    RecordingConnector connector(socketPath);
    InMemoryUserDefaults defaults;
    FakeSavePanel savePanel;
    if (destination != nullptr) savePanel.answer = destination;
    OperatorSessionViewModel model(OperatorSessionEnvironment{queue, connector, defaults, folder.path(), &savePanel});
    model.startStateSubscription();
    const bool subscribed = queue.runUntil([&] { return connector.subscriptionReplies > 0; }, 20s);
    queue.runUntil([] { return false; }, 200ms);  // let the reply reach the model
    if (destination == nullptr) {
        std::printf("%s|%s|%s|%s\n", subscribed ? "subscribed" : "no-subscription",
                    model.preflight() ? "preflight" : "none", model.operatorMessage().c_str(),
                    model.hasStateSubscription() ? "live" : "gone");
    } else {
        const std::string session = model.evidenceSessionID().value_or("none");
        model.beginEvidenceSave();
        model.saveSelectedEvidence();
        // Done once saved, or once the export's reply or a block's has ended the work.
        queue.runUntil([&] { return model.evidenceLocation() || (!model.isWorking() && model.sessionStatus().starts_with("FAILED")); },
                       40s);
        std::printf("%s|%s|%s|%s\n", session.c_str(), model.evidenceLocation().value_or("none").c_str(),
                    model.operatorMessage().c_str(), connector.announcement.c_str());
    }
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

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), 0600);
}

TEST(HelperDaemonConsole, ARetainedSessionsEvidenceIsSavedAsTheHelperAnnouncedIt) {
    if (!canRunTheHelper()) GTEST_SKIP() << "needs root and the built helper daemon";
    testing::TemporaryDirectory directory;
    // A finished session's directory, as a session that failed leaves it.
    const std::string root = directory.path() + "/sessions";
    const std::string id = "vesk-" + randomUuidString(UuidCase::lower);
    std::filesystem::create_directories(root + "/" + id);
    ::chmod(root.c_str(), 0700);
    const std::string session = root + "/" + id;
    OperatorSessionProfileReceipt receipt;
    receipt.sessionID = id;
    receipt.profileID = "apple-activation";
    receipt.verifiedAt = "2026-12-15T09:41:07Z";
    writeFile(session + "/profile-receipt.json", json::encode(receipt, json::stableForm).value());
    writeFile(session + "/start-attempt.json", "{\"schema_version\":\"1\",\"session_id\":\"" + id + "\"}");
    writeFile(session + "/status", "phase=failed\nphone_interface=en5\nupstream_interface=en0\ndetail=runtime ended\n");
    writeFile(session + "/runtime.log", "[2026-12-15T09:41:07Z] VESK Helper: Helper launching the audited runtime.\n");
    writeFile(session + "/dns.log", "ALLOW albert.apple.com A\n");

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

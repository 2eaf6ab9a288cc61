// The console core against the built helper daemon, started as root on a
// socket of the test's own; the console runs from a copy of this test
// program inside a root-owned application bundle, as the helper requires.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "VeskDivezerava/core/OperatorSessionViewModel.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "platform/codesign/testing/SealedTestBundle.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"
#include "platform/helperchannel/UnixHelperConnector.hpp"
#include "platform/mainqueue/RunLoopMainQueue.hpp"
#include "platform/process/PosixToolRunner.hpp"

extern char** environ;

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Counts the first replies of state subscriptions on the real channel.
class CountingConnector final : public HelperConnector {
public:
    explicit CountingConnector(std::string path) : inner_(std::move(path)) {}
    HelperConnectionPtr connect(HelperConnectionHandlers handlers) override {
        struct Counting final : HelperConnection {
            Counting(HelperConnectionPtr inner, std::atomic<int>& replies) : inner(std::move(inner)), replies(replies) {}
            void perform(Bytes request, std::function<void(const Bytes&)> reply) override {
                inner->perform(std::move(request), std::move(reply));
            }
            void subscribeToState(Bytes request, std::function<void(const Bytes&)> reply) override {
                inner->subscribeToState(std::move(request), [this, reply](const Bytes& bytes) {
                    reply(bytes);
                    ++replies;
                });
            }
            void invalidate() override { inner->invalidate(); }
            HelperConnectionPtr inner;
            std::atomic<int>& replies;
        };
        return std::make_shared<Counting>(inner_.connect(std::move(handlers)), subscriptionReplies);
    }
    std::atomic<int> subscriptionReplies{0};

private:
    UnixHelperConnector inner_;
};

// With VESK_CONSOLE_TEST_HELPER set to a socket path this program is the
// console: it opens the state subscription, waits for its first reply and
// prints what the view model then shows.
const int consoleMode = [] {
    const char* socketPath = std::getenv("VESK_CONSOLE_TEST_HELPER");
    if (socketPath == nullptr) return 0;
    testing::TemporaryDirectory folder;
    RunLoopMainQueue queue;
    CountingConnector connector(socketPath);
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

TEST(HelperDaemonConsole, PreflightAndTheSubscriptionsFirstReplyFromTheRealHelper) {
    if (::geteuid() != 0) GTEST_SKIP() << "the helper and the sealed bundle need root";
    // This program lives in <build>/VeskDivezerava/core, the daemon in <build>/helper.
    const std::string daemon = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path().string() +
                               "/helper/com.tessaline.nodus.helper";
    if (!std::filesystem::exists(daemon)) GTEST_SKIP() << "the helper daemon is not built";
    testing::TemporaryDirectory directory;
    const std::string socketPath = directory.file("helper.sock");
    const std::string socketOption = "--socket=" + socketPath;
    const std::string preferencesOption = "--preferences-directory=" + directory.path();
    char* argv[] = {const_cast<char*>(daemon.c_str()), const_cast<char*>(socketOption.c_str()),
                    const_cast<char*>(preferencesOption.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, daemon.c_str(), nullptr, nullptr, argv, environ), 0);
    for (int i = 0; i < 500 && !std::filesystem::exists(socketPath); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(socketPath));

    testing::SealedTestBundle bundle("VeskDivezerava", "com.tessaline.nodus.divezerava",
                                     std::filesystem::read_symlink("/proc/self/exe"));
    ::setenv("VESK_CONSOLE_TEST_HELPER", socketPath.c_str(), 1);
    const CommandResult result = PosixToolRunner(60s).run(bundle.executable(), {});
    ::unsetenv("VESK_CONSOLE_TEST_HELPER");
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(result.output, "subscribed|preflight|Read-only preflight found blocking conditions.|live\n");
}

}  // namespace
}  // namespace vesk

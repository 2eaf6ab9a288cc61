/*
 * Starts real bash children that write to a temporary file, and checks what they inherit, how a
 * failed start is reported and how long a wait for them may last. The fixture owns the file: its
 * descriptor becomes the child's output, and the tests read the text back by name. Launching does
 * not wait, so the tests poll for the child's end or for a word it prints before they judge it.
 * Where no control group can be had, a test that wants one is reported as skipped with the reason.
 */
#include "platform/process/ChildProcess.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process/ControlGroup.hpp"
#include "platform/process/testing/TestControlGroup.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;

class ChildProcessTest : public ::testing::Test {
protected:
    ChildProcessTest() {
        std::string pattern = "/tmp/vesk-child-XXXXXX";
        file_ = pattern;
        // mkstemp replaces the X's in place, so from here on file_ holds the real name that
        // written() and the destructor use.
        output_ = ::mkstemp(file_.data());
    }
    ~ChildProcessTest() override {
        ::close(output_);
        ::unlink(file_.c_str());
    }
    std::string written() const {
        std::ifstream in(file_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A failed launch is recorded here but does not stop the test; it gives null, so callers
    // assert on the pointer before they use it.
    std::unique_ptr<ChildProcess> bash(const std::string& script, std::map<int, int> passed = {}, int group = -1) {
        auto child = ChildProcess::launch(
            {"/bin/bash", {"-c", script}, {{"ONLY", "this"}, {"PATH", "/usr/bin:/bin"}}, output_, std::move(passed), group});
        EXPECT_TRUE(child.ok());
        return child.ok() ? std::move(child).value() : nullptr;
    }

    std::string file_;
    int output_ = -1;
};

// The same whether the child starts in a control group or not; in one, it is
// a member from the start.
TEST_F(ChildProcessTest, GetsExactlyItsEnvironmentOutputAndPassedDescriptors) {
    testing::TestControlGroup parent;
    std::optional<ControlGroup> group;
    if (parent.unavailable().empty()) group.emplace(ControlGroup::create(parent.path(), "child").value());
    // Without a group both rounds carry -1: the plain start is checked twice, and the skip is
    // reported after those checks.
    for (const int into : {-1, group ? group->descriptor() : -1}) {
        SCOPED_TRACE(into >= 0 ? "in a control group" : "spawned");
        // Truncating does not move the file offset, which the child shares. Without the seek the
        // second round's text would follow a run of zero bytes, and the prefix check below would
        // fail.
        ASSERT_EQ(::ftruncate(output_, 0), 0);
        ::lseek(output_, 0, SEEK_SET);
        const int extra = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // A descriptor passed under its own number keeps nothing of its close-on-exec flag.
        const int own = ::fcntl(extra, F_DUPFD_CLOEXEC, 6);
        const int unpassed = ::open("/dev/null", O_RDONLY);  // not close-on-exec, and still not inherited
        // `extra` arrives as 5, while `own`, duplicated to 6 or above, keeps its number and so
        // cannot collide with it.
        auto child = bash("env | sort; echo err >&2; ls /proc/self/fd | sort -n | tr '\\n' ' '; echo; cat /proc/self/cgroup",
                          {{extra, 5}, {own, own}}, into);
        ASSERT_TRUE(child);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (child->isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        EXPECT_FALSE(child->isRunning());
        const std::string text = written();
        // bash sets PWD by itself. The list is sorted, so an inherited HOME, for instance, would
        // come before ONLY and break this prefix.
        EXPECT_TRUE(text.starts_with("ONLY=this\nPATH=/usr/bin:/bin\nPWD=")) << text;
        EXPECT_NE(text.find("err\n"), std::string::npos);
        // 0 to 2, the passed 5 and `own`, and the descriptor ls itself opens.
        EXPECT_NE(text.find("0 1 2 "), std::string::npos) << text;
        // The blanks on both sides keep 5 from matching inside a number such as 15.
        EXPECT_NE(text.find(" 5 "), std::string::npos) << text;
        EXPECT_NE(text.find(" " + std::to_string(own) + " "), std::string::npos) << text;
        EXPECT_EQ(text.find(" " + std::to_string(unpassed) + " "), std::string::npos) << text;
        if (into >= 0) {
            // The kernel reports the path below the mount point, so the mount's part is cut off
            // first; the newline makes the match end at the group's own name.
            EXPECT_NE(text.find(group->path().substr(ControlGroup::hierarchyRoot()->size()) + "\n"), std::string::npos) << text;
        }
        ::close(extra);
        ::close(own);
        ::close(unpassed);
    }
    if (!group) GTEST_SKIP() << parent.unavailable();
}

TEST_F(ChildProcessTest, AFailedStartInAControlGroupReportsItsError) {
    testing::TestControlGroup parent;
    if (const std::string missing = parent.unavailable(); !missing.empty()) GTEST_SKIP() << missing;
    const ControlGroup group = ControlGroup::create(parent.path(), "child").value();
    auto missing = ChildProcess::launch({"/nonexistent/program", {}, {}, output_, {}, group.descriptor()});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), ENOENT);
    // The failed start must leave no process behind in the group.
    EXPECT_EQ(group.processes().value(), std::vector<pid_t>{});
}

TEST_F(ChildProcessTest, WaitingIsBoundedAndNeverKills) {
    auto ended = bash("exit 3");
    ASSERT_TRUE(ended);
    while (ended->isRunning()) std::this_thread::sleep_for(5ms);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(ended->waitForTermination(10s));
    // Far from the 10 s a wait for the limit would take, and far beyond
    // what a loaded machine keeps this thread waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);

    // "ready" is printed after the trap is set, so once it is seen the SIGTERM sent by the wait
    // cannot arrive too early and end the script.
    auto stubborn = bash("trap '' TERM; echo ready; while true; do sleep 0.05; done");
    ASSERT_TRUE(stubborn);
    while (written().find("ready") == std::string::npos) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(stubborn->waitForTermination(200ms));
    EXPECT_TRUE(stubborn->isRunning());
    // The wait sends nothing stronger than SIGTERM, so the test has to end this child itself.
    stubborn->signal(SIGKILL);
    EXPECT_TRUE(stubborn->waitForTermination(5s));

    // Nothing here ignores SIGTERM, so the wait's own signal ends the child long before the 30 s
    // are over.
    auto polite = bash("sleep 30");
    ASSERT_TRUE(polite);
    EXPECT_TRUE(polite->waitForTermination(5s));
}

}  // namespace
}  // namespace vesk

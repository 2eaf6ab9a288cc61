#include "platform/process/ChildProcess.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace vesk {
namespace {

using namespace std::chrono_literals;

class ChildProcessTest : public ::testing::Test {
protected:
    ChildProcessTest() {
        std::string pattern = "/tmp/vesk-child-XXXXXX";
        file_ = pattern;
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
    std::unique_ptr<ChildProcess> bash(const std::string& script, std::map<int, int> passed = {}) {
        auto child = ChildProcess::launch({"/bin/bash", {"-c", script}, {{"ONLY", "this"}, {"PATH", "/usr/bin:/bin"}}, output_, std::move(passed)});
        EXPECT_TRUE(child.ok());
        return child.ok() ? std::move(child).value() : nullptr;
    }

    std::string file_;
    int output_ = -1;
};

TEST_F(ChildProcessTest, GetsExactlyItsEnvironmentOutputAndPassedDescriptors) {
    const int extra = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int unpassed = ::open("/dev/null", O_RDONLY);  // not close-on-exec, and still not inherited
    auto child = bash("env | sort; echo err >&2; ls /proc/self/fd | sort -n | tr '\\n' ' '", {{extra, 5}});
    ASSERT_TRUE(child);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (child->isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(child->isRunning());
    const std::string text = written();
    EXPECT_TRUE(text.starts_with("ONLY=this\nPATH=/usr/bin:/bin\nPWD=")) << text;
    EXPECT_NE(text.find("err\n"), std::string::npos);
    // 0 to 2, the passed 5, and the descriptor ls itself opens.
    EXPECT_NE(text.find("0 1 2 "), std::string::npos) << text;
    EXPECT_NE(text.find(" 5 "), std::string::npos) << text;
    EXPECT_EQ(text.find(" " + std::to_string(unpassed) + " 5"), std::string::npos);
    ::close(extra);
    ::close(unpassed);
}

TEST_F(ChildProcessTest, WaitingIsBoundedAndNeverKills) {
    auto ended = bash("exit 3");
    ASSERT_TRUE(ended);
    while (ended->isRunning()) std::this_thread::sleep_for(5ms);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(ended->waitForTermination(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);

    auto stubborn = bash("trap '' TERM; echo ready; while true; do sleep 0.05; done");
    ASSERT_TRUE(stubborn);
    while (written().find("ready") == std::string::npos) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(stubborn->waitForTermination(200ms));
    EXPECT_TRUE(stubborn->isRunning());
    stubborn->signal(SIGKILL);
    EXPECT_TRUE(stubborn->waitForTermination(5s));

    auto polite = bash("sleep 30");
    ASSERT_TRUE(polite);
    EXPECT_TRUE(polite->waitForTermination(5s));
}

}  // namespace
}  // namespace vesk

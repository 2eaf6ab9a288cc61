/*
 * Runs ControlGroup against the kernel's real hierarchy: membership and killing, finding the mount
 * and the caller's own group, and the processor bound. Two tests work in groups made below a
 * TestControlGroup and start their processes through ChildProcess with the group's descriptor, so
 * that these are members from the start. They kill the group before removing it, because a group
 * with processes in it cannot be removed. Where the machine lacks what a test needs, it skips with
 * the reason.
 */
#include "platform/process/ControlGroup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process/ChildProcess.hpp"
#include "platform/process/testing/TestControlGroup.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Killed processes may stay as zombies until their new parent reaps them, so state Z counts as not
// running. A missing stat file gives an empty line and false as well.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The name in parentheses may itself contain ")", so the last one counts; the state follows
    // one blank later. In "42 (bash) S" it is at 8 and the state at 10.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A script started in a group whose children leave everything a process can
// leave by itself (their process group, their session, their parent) stays
// in the group with all of them; one kill ends them all, and the group goes.
TEST(ControlGroup, EveryProcessStartedInTheGroupStaysThereAndEndsWithIt) {
    testing::TestControlGroup parent;
    if (const std::string missing = parent.unavailable(); !missing.empty()) GTEST_SKIP() << missing;
    auto group = ControlGroup::create(parent.path(), "session");
    ASSERT_TRUE(group.ok()) << group.error();
    EXPECT_EQ(ControlGroup::create(parent.path(), "session").error(), EEXIST);
    // /tmp exists but is no group, so the call is refused before a directory is made there.
    EXPECT_EQ(ControlGroup::create("/tmp", "session").error(), ENOTSUP);

    std::string pattern = "/tmp/vesk-group-XXXXXX";
    const int output = ::mkstemp(pattern.data());
    // Each escapee writes its process id once it has left; the script ends at once.
    auto script = ChildProcess::launch({"/bin/bash",
                                        {"-c", "setsid -f bash -c 'echo $$; exec sleep 300' ; "
                                               "( trap '' HUP TERM; cd /; exec setsid bash -c 'echo $$; exec sleep 300' ) & "
                                               "echo $$; exit 0"},
                                        {{"PATH", "/usr/bin:/bin"}},
                                        output,
                                        {},
                                        group->descriptor()});
    ASSERT_TRUE(script.ok()) << script.error();
    std::vector<pid_t> started;
    // At most 500 rounds of 10 ms, about 5 s, for the three process ids: the two escapees and the
    // script itself.
    for (int i = 0; i < 500 && started.size() < 3; ++i) {
        std::this_thread::sleep_for(10ms);
        std::ifstream in(pattern);
        // Each round reads the file from its start, so ids from the round before must go or they
        // would count twice.
        started.clear();
        for (pid_t pid; in >> pid;) started.push_back(pid);
    }
    ASSERT_EQ(started.size(), 3u);
    while ((*script)->isRunning()) std::this_thread::sleep_for(5ms);
    const std::vector<pid_t> escapees(started.begin(), started.end());
    std::vector<pid_t> inGroup = group->processes().value();
    for (pid_t pid : escapees) {
        // The script has ended and been reaped by now, so it is no longer a member; the processes
        // it left behind must be.
        if (pid == (*script)->pid()) continue;
        EXPECT_NE(std::find(inGroup.begin(), inGroup.end(), pid), inGroup.end()) << pid;
    }

    EXPECT_TRUE(group->killAll(5s));
    EXPECT_EQ(group->processes().value(), std::vector<pid_t>{});
    // The empty list above shows that the group has no members; this shows that the processes
    // really ended and did not just move elsewhere.
    for (pid_t pid : escapees) EXPECT_FALSE(running(pid)) << pid;
    EXPECT_TRUE(group->remove());
    // path() still names the removed group, so opening it again proves that the directory is gone.
    EXPECT_EQ(ControlGroup::open(group->path()).error(), ENOENT);
    ::close(output);
    ::unlink(pattern.c_str());
}

TEST(ControlGroup, FindsTheUnifiedHierarchyAndItsOwnGroupThere) {
    const std::optional<std::string> root = ControlGroup::hierarchyRoot();
    if (!root) GTEST_SKIP() << "no unified control group hierarchy is mounted";
    const std::optional<std::string> own = ControlGroup::ownGroup();
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->starts_with(*root)) << *own;
    auto group = ControlGroup::open(*own);
    ASSERT_TRUE(group.ok()) << group.error();
    const std::vector<pid_t> members = group->processes().value();
    // Whatever group the tests run in, this process has to be among its members, which checks the
    // path from ownGroup and the listing together.
    EXPECT_NE(std::find(members.begin(), members.end(), ::getpid()), members.end());
}

// Where the machine offers the cpu controller, a group made available to it
// bounds its processes' processor time together.
TEST(ControlGroup, AGroupUnderTheCpuControllerHasNoMoreProcessorTimeThanItsBound) {
    testing::TestControlGroup parent;
    if (const std::string missing = parent.unavailable(); !missing.empty()) GTEST_SKIP() << missing;
    auto above = ControlGroup::open(parent.path());
    ASSERT_TRUE(above.ok()) << above.error();
    if (!above->offers("cpu")) {
        // The refusal can be tested on such a machine too, so it is checked before the skip.
        EXPECT_EQ(above->enableBelow("cpu").error(), ENOENT);
        GTEST_SKIP() << "the machine offers the unified hierarchy no cpu controller";
    }
    // Must come before the bound is set: a group has a cpu.max file only once the group above
    // hands the controller on.
    ASSERT_TRUE(above->enableBelow("cpu").ok());
    auto group = ControlGroup::create(parent.path(), "session");
    ASSERT_TRUE(group.ok()) << group.error();
    ASSERT_TRUE(group->offers("cpu"));
    ASSERT_TRUE(group->boundCPU(20ms, 100ms).ok());
    std::ifstream bound(group->path() + "/cpu.max");
    std::string quota, period;
    bound >> quota >> period;
    EXPECT_EQ(quota + " " + period, "20000 100000");

    // Four busy processes for two seconds: together a fifth of one processor.
    const auto usage = [&] {
        // cpu.stat holds pairs of a name and a number. The file is opened anew for each call to
        // get the current count; -1 means the entry was not found.
        std::ifstream stat(group->path() + "/cpu.stat");
        std::string key;
        long long value = 0;
        while (stat >> key >> value)
            if (key == "usage_usec") return value;
        return -1LL;
    };
    auto busy = ChildProcess::launch({"/bin/bash", {"-c", "for i in 1 2 3 4; do (while :; do :; done) & done; wait"},
                                      {{"PATH", "/usr/bin:/bin"}}, -1, {}, group->descriptor()});
    ASSERT_TRUE(busy.ok()) << busy.error();
    // What the loops used before the clock starts is subtracted.
    const long long first = usage();
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    const long long used = usage() - first;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // 20 ms in 100 ms is 0.2 of a processor. Over 2 s that is 0.4 s, and with half as much again
    // and 0.1 s added the limit is 0.7 s; unbounded, even one busy loop with a processor to itself
    // would use about 2 s.
    EXPECT_LT(static_cast<double>(used) / 1e6, seconds * 0.2 * 1.5 + 0.1) << used << " us in " << seconds << " s";
    // The loops have no end of their own, so without this they would go on running and keep the
    // group from being removed.
    EXPECT_TRUE(group->killAll(5s));
    EXPECT_TRUE(group->remove());
}

}  // namespace
}  // namespace vesk

// The live-session benchmark runs its session in namespaces with their own
// /etc (scripts/run.sh), as the tests' sessions do: it goes ahead while a
// test's session runs, waits on no lock a session once took, and never
// writes the DHCP configuration into the machine's /etc.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "helper/testing/SessionTestSupport.hpp"
#include "platform/process/ChildProcess.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// The benchmark's scratch directories under /run, and the mount points of
// its namespace's own /etc (empty once the copy is made).
std::set<std::string> inRun(const std::string& prefix) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator("/run"))
        if (entry.path().filename().string().starts_with(prefix)) found.insert(entry.path().string());
    return found;
}

// Whether a process of the process group `group` waits in /proc/locks for a
// whole-file lock.
bool groupWaitsForLock(pid_t group) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, arrow, kind, mode, access;
        pid_t pid = 0;
        if (!(words >> number >> arrow >> kind >> mode >> access >> pid) || arrow != "->" || kind != "FLOCK") continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // Fields after the command name (which ends with the last ')'): state, parent, group.
        std::istringstream rest(text.substr(text.rfind(')') + 1));
        std::string state;
        pid_t parent = 0, processGroup = 0;
        if (rest >> state >> parent >> processGroup && processGroup == group) return true;
    }
    return false;
}

TEST(LiveSessionBench, GoesAheadWhileAnotherProcessHoldsTheLockSessionsOnceTook) {
    // Sessions took turns under this lock while they wrote the machine's /etc.
    // Held here, or already by another process: either way it is taken.
    const int lock = ::open("/run/vesk-session-dhcp-configuration.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ::flock(lock, LOCK_EX | LOCK_NB);
    const bool configurationBefore = fs::exists(testing::session::dhcpConfigurationFile);
    const std::set<std::string> scratchBefore = inRun("vesk-live-session-");
    const std::set<std::string> layersBefore = inRun("vesk-own-copy-");

    // A child process leads a process group of its own, which ends with it.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto launched = ChildProcess::launch(
        {"/bin/bash",
         {testing::session::sourceFile("tools/linux-standins/bench/live-session-bench.sh"), "1", "build/gcc"},
         {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}},
         null,
         {}});
    ::close(null);
    ASSERT_TRUE(launched.ok());
    const std::unique_ptr<ChildProcess> bench = std::move(launched).value();

    bool waits = false, started = false;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !waits && !started && std::chrono::steady_clock::now() < deadline;) {
        waits = groupWaitsForLock(bench->pid());
        started = inRun("vesk-live-session-") != scratchBefore;
        if (!waits && !started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The whole group at once: the namespace's first process, and so all of
    // the namespace, ends with it.
    ::kill(-bench->pid(), SIGKILL);
    bench->waitForTermination(std::chrono::seconds(5));
    for (const std::string& scratch : inRun("vesk-live-session-"))
        if (!scratchBefore.contains(scratch)) fs::remove_all(scratch);
    for (const std::string& layers : inRun("vesk-own-copy-"))
        if (!layersBefore.contains(layers)) ::rmdir(layers.c_str());
    ::close(lock);

    EXPECT_FALSE(waits) << "the benchmark waited for the lock";
    EXPECT_TRUE(started);
    EXPECT_EQ(fs::exists(testing::session::dhcpConfigurationFile), configurationBefore);
}

}  // namespace
}  // namespace vesk

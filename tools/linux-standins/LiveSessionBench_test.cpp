// The live-session benchmark runs scripts/run.sh's session on this build
// tree, in namespaces with their own /etc, /usr/libexec, /var and /run: it
// goes ahead while a test's session runs, waits on no lock a session once
// took, and never writes the DHCP configuration into the machine's /etc.
// Its session gets as far as the phone's lease, which only a run that made
// its namespaces, installed the helper and started a session through it
// reaches; the test ends it there.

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

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "platform/process/ChildProcess.hpp"
#include "tools/linux-standins/testing/DaemonSession.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace testing::session;

// The entries of `directory` whose names start with `prefix`: the
// benchmark's scratch folders (under /run) and the folders where they wait
// while its namespace's /run is mounted (under /tmp).
std::set<std::string> entriesIn(const std::string& directory, const std::string& prefix) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(directory))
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
    if (const std::string missing = testing::privateNamespaceUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    if (!exists("/usr/bin/systemd-socket-activate")) GTEST_SKIP() << "systemd-socket-activate is not installed";
    // Sessions took turns under this lock while they wrote the machine's /etc.
    // Held here, or already by another process: either way it is taken.
    const int lock = ::open("/run/vesk-session-dhcp-configuration.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ::flock(lock, LOCK_EX | LOCK_NB);
    const bool configurationBefore = fs::exists(dhcpConfigurationFile);
    const std::set<std::string> scratchBefore = entriesIn("/run", "vesk-live-session-");
    const std::set<std::string> heldBefore = entriesIn("/tmp", "vesk-live-session-hold-");

    // A child process leads a process group of its own.
    const vesk::testing::TemporaryDirectory folder;
    const std::string output = folder.file("bench.log");
    const int log = ::open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    auto launched = ChildProcess::launch(
        {"/bin/bash",
         {sourceFile("tools/linux-standins/bench/live-session-bench.sh"), "1", buildTree()},
         {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}},
         log,
         {}});
    ::close(log);
    ASSERT_TRUE(launched.ok());
    const std::unique_ptr<ChildProcess> bench = std::move(launched).value();
    const pid_t group = bench->pid();

    const auto leased = [&] {
        for (const std::string& scratch : entriesIn("/run", "vesk-live-session-"))
            if (!scratchBefore.contains(scratch) && exists(scratch + "/lease")) return true;
        return false;
    };
    bool waits = false, reached = false;
    waitFor([&] {
        waits = groupWaitsForLock(group);
        reached = leased();
        return waits || reached || !bench->isRunning();
    }, 240s);
    // The benchmark's session ends as Ctrl-C ends it: run.sh ends its
    // namespaces and removes its folders. Whatever is left after that goes.
    // (The group's leader counts until it is reaped, which isRunning does.)
    ::kill(-group, SIGTERM);
    if (!waitFor([&] { return !bench->isRunning() && ::kill(-group, 0) != 0; }, 60s)) ::kill(-group, SIGKILL);
    bench->waitForTermination(std::chrono::seconds(5));
    std::error_code ignored;
    for (const std::string& scratch : entriesIn("/run", "vesk-live-session-"))
        if (!scratchBefore.contains(scratch)) fs::remove_all(scratch, ignored);
    for (const std::string& held : entriesIn("/tmp", "vesk-live-session-hold-"))
        if (!heldBefore.contains(held)) ::rmdir(held.c_str());
    ::close(lock);

    EXPECT_FALSE(waits) << "the benchmark waited for the lock";
    EXPECT_TRUE(reached) << "the benchmark's session gave the phone no lease:\n" << readFile(output);
    EXPECT_EQ(fs::exists(dhcpConfigurationFile), configurationBefore);
}

}  // namespace
}  // namespace vesk

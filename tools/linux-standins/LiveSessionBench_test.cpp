// The live-session benchmark writes the machine's one DHCP configuration
// file, as the tests' sessions do: it must wait for its turn under the same
// lock, never start (nor remove that file on its way out) while a test holds
// it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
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

std::set<std::string> liveSessionScratch() {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator("/run"))
        if (entry.path().filename().string().rfind("vesk-live-session-", 0) == 0) found.insert(entry.path().string());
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

TEST(LiveSessionBench, WaitsForTheTurnTheTestsTake) {
    const testing::session::DHCPConfigurationTurn turn;
    const std::string configuration = "/etc/pf_tessaline_bootpd.plist";
    const bool configurationBefore = fs::exists(configuration);
    const std::set<std::string> scratchBefore = liveSessionScratch();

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
        started = !bench->isRunning() || liveSessionScratch() != scratchBefore;
        if (!waits && !started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-bench->pid(), SIGTERM);
    if (!bench->waitForTermination(std::chrono::seconds(20))) ::kill(-bench->pid(), SIGKILL);
    bench->waitForTermination(std::chrono::seconds(5));
    // What a benchmark that did not wait left behind (no one else writes the
    // configuration while this test holds the turn).
    for (const std::string& scratch : liveSessionScratch())
        if (!scratchBefore.contains(scratch)) fs::remove_all(scratch);
    if (!configurationBefore) fs::remove(configuration);

    EXPECT_TRUE(waits) << "the benchmark went ahead while a test held the DHCP configuration lock";
    EXPECT_FALSE(started);
}

}  // namespace
}  // namespace vesk

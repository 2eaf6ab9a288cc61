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
#include <sstream>
#include <string>
#include <thread>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "platform/process/ChildProcess.hpp"
#include "system-tests/testing/DaemonSession.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace testing::session;

// The process group of `pid`, or -1: the field after the state and the
// parent, which follow the command name (which ends with the last ')'). A
// process that ends while it is read has none.
pid_t processGroupOf(pid_t pid) {
    const std::string text = readFile("/proc/" + std::to_string(pid) + "/stat");
    if (text.rfind(')') == std::string::npos) return -1;
    std::istringstream rest(text.substr(text.rfind(')') + 1));
    std::string state;
    pid_t parent = 0, group = -1;
    return rest >> state >> parent >> group ? group : -1;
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
        if (processGroupOf(pid) == group) return true;
    }
    return false;
}

// The value of the variable `name` where a process of the process group
// `group` has it in its environment, or empty: so the benchmark's own
// folders are told from those of a session that runs beside it.
std::string groupEnvironment(pid_t group, const std::string& name) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || processGroupOf(std::stoi(pid)) != group) continue;
        std::string environment;
        try {
            environment = readFile(entry.path().string() + "/environ");
        } catch (const std::ios_base::failure&) {
            continue;  // the process ended while it was read
        }
        std::istringstream variables(environment);
        for (std::string variable; std::getline(variables, variable, '\0');)
            if (variable.starts_with(name + "=")) return variable.substr(name.size() + 1);
    }
    return {};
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

    // A child process leads a process group of its own.
    const vesk::testing::TemporaryDirectory folder;
    const std::string output = folder.file("bench.log");
    const int log = ::open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    auto launched = ChildProcess::launch(
        {"/bin/bash",
         {sourceFile("system-tests/bench/live-session-bench.sh"), "1", buildTree()},
         {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}},
         log,
         {}});
    ::close(log);
    ASSERT_TRUE(launched.ok());
    const std::unique_ptr<ChildProcess> bench = std::move(launched).value();
    const pid_t group = bench->pid();

    // The run's scratch folder, and where it waited while the namespace's /run was mounted.
    std::string scratch, held;
    bool waits = false, reached = false;
    waitFor([&] {
        waits = groupWaitsForLock(group);
        if (scratch.empty()) scratch = groupEnvironment(group, "VESK_LIVE_SESSION_INSIDE");
        if (held.empty()) held = groupEnvironment(group, "VESK_LIVE_SESSION_HOLD");
        reached = !scratch.empty() && exists(scratch + "/lease");
        return waits || reached || !bench->isRunning();
    }, 240s);
    // The benchmark's session ends as Ctrl-C ends it: run.sh ends its
    // namespaces and removes its folders. Whatever is left after that goes.
    // (The group's leader counts until it is reaped, which isRunning does.)
    ::kill(-group, SIGTERM);
    if (!waitFor([&] { return !bench->isRunning() && ::kill(-group, 0) != 0; }, 60s)) ::kill(-group, SIGKILL);
    bench->waitForTermination(std::chrono::seconds(5));
    std::error_code ignored;
    if (!scratch.empty()) fs::remove_all(scratch, ignored);
    if (!held.empty()) ::rmdir(held.c_str());
    ::close(lock);

    EXPECT_FALSE(waits) << "the benchmark waited for the lock";
    EXPECT_TRUE(reached) << "the benchmark's session gave the phone no lease:\n" << readFile(output);
    EXPECT_EQ(fs::exists(dhcpConfigurationFile), configurationBefore);
}

}  // namespace
}  // namespace vesk

// Who may drive the helper, through the built daemon and the session driver
// (the console's helper client) run from the sealed console bundle, by root
// and by unprivileged accounts made for the test: no other user's stopped
// consoles keep the operator from a session, and a session is acted on by
// the user who started it (and root) alone; others see it without its
// evidence.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "helper/testing/LocalUser.hpp"
#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionNetwork.hpp"
#include "system-tests/testing/DaemonSession.hpp"

namespace vesk {
namespace {

using namespace testing::session;
using testing::LocalUser;
using testing::SessionNetwork;
using Lifecycle = OperatorSessionLifecycle;
using Outcome = OperatorHelperOutcome;

// One driver invocation as `user`, read as `drive` reads root's.
DriverRun driveAs(const LocalUser& user, const ConsoleBundle& bundle, const SessionHelperDaemon& daemon,
                  std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--socket=" + daemon.socketPath());
    const CommandResult result = user.run(bundle.driver(), arguments);
    DriverRun run{result.status, result.output, std::nullopt};
    const std::string first = result.output.substr(0, result.output.find('\n'));
    if (auto response = json::decode<OperatorHelperResponse>(first, json::standardForm); response.ok())
        run.response = std::move(response).value();
    return run;
}

// Whether the process holds one end of a connected stream socket yet: one
// of its descriptors is a socket that /proc/net/unix lists as connected
// (state 03). The driver connects to the helper and to nothing else.
bool holdsAConnection(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        const std::string target = fs::read_symlink(entry.path(), unreadable).string();
        if (target.starts_with("socket:[") && target.ends_with("]"))
            inodes.insert(target.substr(8, target.size() - 9));
    }
    if (inodes.empty()) return false;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, references, protocol, flags, type, state, inode;
        if (fields >> slot >> references >> protocol >> flags >> type >> state >> inode && state == "03" &&
            inodes.contains(inode))
            return true;
    }
    return false;
}

// Seventy runs of the genuine console by another user, each stopped once it
// has connected, hold no connection the operator needs: the operator starts,
// stops and verifies a session at once.
TEST(SessionDriverAccess, AnotherUsersStoppedConsolesDoNotLockTheOperatorOut) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const LiveSessionMachine machine;
    ASSERT_TRUE(machine.ready());
    const LocalUser other;
    ASSERT_TRUE(other.made());

    // Ten at a time, each asking for the status and stopped as soon as it is
    // connected, before or after its request; one that got its answer and
    // ended first holds nothing, and more are started. (A status costs the
    // helper little: a preflight would run every system tool seventy times.)
    std::vector<pid_t> stopped;
    std::vector<pid_t> ended;
    while (stopped.size() < 70 && ended.size() < 70) {
        std::vector<pid_t> starting;
        for (int i = 0; i < 10; ++i) {
            starting.push_back(other.spawn(machine.bundle.driver(), {"--socket=" + machine.daemon.socketPath(), "status"}));
            ASSERT_GT(starting.back(), 0);
        }
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!starting.empty() && std::chrono::steady_clock::now() < deadline) {
            std::erase_if(starting, [&](pid_t console) {
                if (holdsAConnection(console)) {
                    ::kill(console, SIGSTOP);
                    stopped.push_back(console);
                    return true;
                }
                if (::waitpid(console, nullptr, WNOHANG) == console) {
                    ended.push_back(console);
                    return true;
                }
                return false;
            });
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(starting.empty());
    }
    ASSERT_GE(stopped.size(), 70u) << ended.size() << " ended before they could be stopped";
    const auto began = std::chrono::steady_clock::now();
    const DriverRun started = drive(machine.bundle, machine.daemon, {"start", "local-network-rfc1918", "en5"});
    ASSERT_TRUE(started.response) << started.output;
    ASSERT_EQ(started.response->outcome, Outcome::accepted) << started.response->message;
    const std::string id = *started.response->sessionID;
    ASSERT_TRUE(waitFor([&] {
        const DriverRun status = drive(machine.bundle, machine.daemon, {"status"});
        return status.response && status.response->session && status.response->session->dnsGateRunning();
    }, 15s)) << machine.runtimeLog(id);
    const DriverRun stoppedSession = drive(machine.bundle, machine.daemon, {"stop", id});
    ASSERT_TRUE(stoppedSession.response) << stoppedSession.output;
    EXPECT_EQ(stoppedSession.response->outcome, Outcome::completed) << stoppedSession.response->message;
    const DriverRun verified = drive(machine.bundle, machine.daemon, {"verify-recovery", id});
    ASSERT_TRUE(verified.response) << verified.output;
    EXPECT_EQ(verified.response->outcome, Outcome::completed) << verified.response->message;
    // A locked-out operator gets no reply at all (each request above fails at
    // the console's 75 s wait); the three requests and the lease together stay
    // below those waits' sum even on a machine busy with other tests.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 180s);

    for (pid_t console : stopped) {
        ::kill(console, SIGKILL);
        ::waitpid(console, nullptr, 0);
    }
}

// A session belongs to the user who started it: another user sees it
// without the device, the addresses or the DNS decisions, and is refused
// its stop, its recovery verification and its evidence; its owner and root
// are not.
TEST(SessionDriverAccess, OnlyTheStartingUserAndRootActOnASession) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const LiveSessionMachine machine;
    ASSERT_TRUE(machine.ready());
    const LocalUser owner, other;
    ASSERT_TRUE(owner.made() && other.made());
    const auto as = [&](const LocalUser& user, std::vector<std::string> arguments) {
        return driveAs(user, machine.bundle, machine.daemon, std::move(arguments));
    };
    const auto sessionSeenBy = [&](const LocalUser& user) {
        const DriverRun status = as(user, {"status"});
        return status.response && status.response->session ? status.response->session : std::nullopt;
    };
    // Where each user's driver may create its archive.
    const auto exportsOf = [&](const LocalUser& user) {
        const std::string directory = machine.bundle.base() + "/exports-" + user.name();
        fs::create_directory(directory);
        ::chown(directory.c_str(), user.uid(), user.gid());
        return directory;
    };
    const std::string rejected = "The helper rejected a request for a session another user started.";

    const DriverRun started = as(owner, {"start", "local-network-rfc1918", "en5"});
    ASSERT_TRUE(started.response) << started.output;
    ASSERT_EQ(started.response->outcome, Outcome::accepted) << started.response->message;
    const std::string id = *started.response->sessionID;
    ASSERT_TRUE(waitFor([&] { auto seen = sessionSeenBy(owner); return seen && seen->dnsGateRunning(); }, 15s))
        << machine.runtimeLog(id);
    ASSERT_TRUE(machine.network.takeLease(15)) << machine.runtimeLog(id);
    ASSERT_TRUE(waitFor([&] { auto seen = sessionSeenBy(owner); return seen && seen->lifecycle() == Lifecycle::active; }))
        << machine.runtimeLog(id);
    EXPECT_EQ(machine.network.resolve("ppq.apple.com"), std::string(SessionNetwork::permittedServer) + "\n");

    ASSERT_TRUE(waitFor([&] { auto seen = sessionSeenBy(owner); return seen && !seen->recentDNSDecisions().empty(); }));
    const auto ownersView = sessionSeenBy(owner);
    ASSERT_TRUE(ownersView && ownersView->connectedDevice() && ownersView->profileReceipt());
    EXPECT_EQ(ownersView->connectedDevice()->udid(), "00008030-001A2B3C4D5E6F70");
    EXPECT_TRUE(ownersView->phoneAddress());
    EXPECT_FALSE(ownersView->allowedServiceAddresses().empty());
    const auto othersView = sessionSeenBy(other);
    ASSERT_TRUE(othersView);
    EXPECT_EQ(othersView->sessionID(), id);
    EXPECT_EQ(othersView->lifecycle(), Lifecycle::active);
    EXPECT_FALSE(othersView->connectedDevice() || othersView->profileReceipt() || othersView->phoneAddress());
    EXPECT_TRUE(othersView->recentDNSDecisions().empty() && othersView->dnsActivityEvents().empty() &&
                othersView->allowedServiceAddresses().empty() && othersView->runtimeLogTail().empty());

    for (const std::vector<std::string>& refusedCommand :
         {std::vector<std::string>{"stop", id}, {"verify-recovery", id}, {"export", id, exportsOf(other) + "/live.tar.gz"}}) {
        const DriverRun refused = as(other, refusedCommand);
        ASSERT_TRUE(refused.response) << refused.output;
        EXPECT_EQ(refused.response->outcome, Outcome::rejected) << refusedCommand.front();
        EXPECT_EQ(refused.response->message, rejected) << refusedCommand.front();
        EXPECT_FALSE(refused.response->session) << refusedCommand.front();
    }
    EXPECT_EQ(sessionSeenBy(owner)->lifecycle(), Lifecycle::active);
    EXPECT_EQ(machine.network.fetch(SessionNetwork::permittedServer), "permitted\n");

    const DriverRun stopped = as(owner, {"stop", id});
    ASSERT_TRUE(stopped.response) << stopped.output;
    EXPECT_EQ(stopped.response->outcome, Outcome::completed) << stopped.response->message << machine.runtimeLog(id);
    EXPECT_EQ(as(other, {"verify-recovery", id}).response->outcome, Outcome::rejected);
    const DriverRun verified = as(owner, {"verify-recovery", id});
    ASSERT_TRUE(verified.response) << verified.output;
    EXPECT_EQ(verified.response->outcome, Outcome::completed) << verified.response->message;

    const DriverRun othersExport = as(other, {"export", id, exportsOf(other) + "/ended.tar.gz"});
    EXPECT_EQ(othersExport.response->outcome, Outcome::rejected) << othersExport.output;
    EXPECT_FALSE(exists(exportsOf(other) + "/ended.tar.gz"));
    const DriverRun ownersExport = as(owner, {"export", id, exportsOf(owner) + "/ended.tar.gz"});
    EXPECT_EQ(ownersExport.value("verified"), "yes") << ownersExport.output;
    const DriverRun rootsExport = drive(machine.bundle, machine.daemon, {"export", id, machine.bundle.base() + "/root.tar.gz"});
    EXPECT_EQ(rootsExport.value("verified"), "yes") << rootsExport.output;
}

}  // namespace
}  // namespace vesk

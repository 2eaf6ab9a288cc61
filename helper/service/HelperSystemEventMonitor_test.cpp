#include "helper/service/HelperSystemEventMonitor.hpp"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "platform/dispatch/EpollDispatchQueue.hpp"
#include "platform/dispatch/testing/ManualDispatchQueue.hpp"
#include "platform/events/LinuxSystemEventSources.hpp"
#include "platform/events/testing/FakeSystemEventSources.hpp"
#include "platform/process/PosixToolRunner.hpp"

extern char** environ;

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Kind = SystemEventKind;

struct MonitorFixture {
    std::shared_ptr<ManualDispatchQueue> queue = std::make_shared<ManualDispatchQueue>();
    std::shared_ptr<FakeSystemEventSources> sources;
    std::vector<std::chrono::milliseconds> calls;
    HelperSystemEventMonitorPtr monitor;

    explicit MonitorFixture(std::set<Kind> failing = {})
        : sources(std::make_shared<FakeSystemEventSources>(std::move(failing))) {
        monitor = HelperSystemEventMonitor::make(queue, sources, [this] { calls.push_back(queue->now()); });
    }
};

TEST(HelperSystemEventMonitor, ABurstGivesOneCallAQuietPeriodAfterItsLastEvent) {
    MonitorFixture f;
    ASSERT_TRUE(f.monitor->startAll());
    const Kind kinds[] = {Kind::networkState, Kind::routes, Kind::preferences, Kind::usbDevices};
    for (int i = 0; i < 10; ++i) {
        f.sources->fire(kinds[i % 4]);
        f.queue->advance(20ms);
    }
    // The last event came at 180 ms.
    f.queue->advance(1s);
    EXPECT_EQ(f.calls, (std::vector<std::chrono::milliseconds>{280ms}));

    // A device plugged in and pulled out within the quiet period: one call.
    f.sources->fire(Kind::usbDevices);
    f.queue->advance(50ms);
    f.sources->fire(Kind::usbDevices);
    f.queue->advance(1s);
    EXPECT_EQ(f.calls.size(), 2u);
}

// Events that never pause (a phone querying every 30 ms) still reach the
// handler at most 500 ms after the first one it has not seen; once they stop,
// the last call follows the quiet period as before.
TEST(HelperSystemEventMonitor, AnEndlessStreamOfEventsIsHandledWithinTheMaximumDelay) {
    MonitorFixture f;
    ASSERT_TRUE(f.monitor->startAll());
    std::vector<std::chrono::milliseconds> events;
    for (int i = 0; i < 100; ++i) {
        events.push_back(f.queue->now());
        f.sources->fire(Kind::usbDevices);
        f.queue->advance(30ms);
    }
    f.queue->advance(1s);
    ASSERT_GE(f.calls.size(), 6u);
    // Each event is handled by the first call after it, within the bound.
    for (std::chrono::milliseconds event : events) {
        const auto call = std::lower_bound(f.calls.begin(), f.calls.end(), event);
        ASSERT_NE(call, f.calls.end()) << event.count();
        EXPECT_LE(*call - event, HelperSystemEventMonitor::maximumDelay) << event.count();
    }
    // The first call came at the bound; none comes long after the last event.
    EXPECT_EQ(f.calls.front(), 500ms);
    EXPECT_LE(f.calls.back() - events.back(), HelperSystemEventMonitor::debounce);
}

TEST(HelperSystemEventMonitor, NothingCallsTheHandlerAfterCancel) {
    MonitorFixture f;
    ASSERT_TRUE(f.monitor->startAll());
    f.sources->fire(Kind::routes);
    f.queue->advance(50ms);
    // An item already scheduled stays silent.
    f.monitor->cancel();
    f.queue->advance(1s);
    f.monitor->scheduleChange();
    f.monitor->cancel();
    f.queue->advance(1s);
    EXPECT_TRUE(f.calls.empty());
    EXPECT_TRUE(f.sources->running().empty());
}

TEST(HelperSystemEventMonitor, AFailingSourceLeavesTheOthersToStart) {
    MonitorFixture f({Kind::routes});
    EXPECT_TRUE(f.monitor->startSystemConfigurationMonitor());
    EXPECT_FALSE(f.monitor->startRoutingMonitor());
    EXPECT_TRUE(f.monitor->startPreferencesMonitor());
    EXPECT_TRUE(f.monitor->startUSBMonitor());
    EXPECT_EQ(f.sources->running(),
              (std::map<Kind, int>{{Kind::networkState, 1}, {Kind::preferences, 1}, {Kind::usbDevices, 1}}));
    f.monitor->cancel();
    EXPECT_TRUE(f.sources->running().empty());
}

// The real sources in a network namespace of the test's own, on a real queue.
TEST(HelperSystemEventMonitor, RealEventsInANetworkNamespaceAreDebounced) {
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "tests need root to make a network namespace";
    testing::TemporaryDirectory configuration;
    PosixToolRunner runner;
    const auto ip = [&](std::vector<std::string> arguments) {
        const CommandResult result = runner.run("/usr/sbin/ip", arguments);
        ASSERT_EQ(result.status, 0) << result.output;
    };
    ip({"link", "add", "vesk0", "type", "veth", "peer", "name", "vesk1"});
    ip({"link", "set", "vesk0", "up"});
    ip({"link", "set", "vesk1", "up"});

    Mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> calls;
    auto monitor = HelperSystemEventMonitor::make(std::make_shared<EpollDispatchQueue>(std::string(HelperSystemEventMonitor::queueLabel)),
                                                  std::make_shared<LinuxSystemEventSources>(NetworkConfigurationPaths{configuration.file("resolv.conf"), {}}), [&] {
                                                      MutexLock lock(mutex);
                                                      calls.push_back(std::chrono::steady_clock::now());
                                                  });
    ASSERT_TRUE(monitor->startAll());

    // One "ip -batch" process takes the changes on its standard input, so
    // each lands at once instead of after a process start.
    int commands[2];
    ASSERT_EQ(::pipe2(commands, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, commands[0], 0);
    const char* argv[] = {"/usr/sbin/ip", "-batch", "-", nullptr};
    pid_t batch = -1;
    ASSERT_EQ(::posix_spawn(&batch, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(commands[0]);

    std::chrono::steady_clock::time_point lastEvent;
    for (int i = 0; i < 10; ++i) {
        std::string line;
        switch (i % 3) {
            case 0: line = "addr add 10.77." + std::to_string(i) + ".1/24 dev vesk0\n"; break;
            case 1: line = "route add 10.88." + std::to_string(i) + ".0/24 dev vesk0\n"; break;
            case 2: configuration.write("resolv.conf", "nameserver 10.77.0." + std::to_string(i) + "\n"); break;
        }
        if (!line.empty()) {
            ASSERT_EQ(::write(commands[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
        lastEvent = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(20ms);
    }
    ::close(commands[1]);
    int status = 0;
    ::waitpid(batch, &status, 0);
    EXPECT_EQ(status, 0);
    std::this_thread::sleep_for(600ms);
    monitor->cancel();
    MutexLock lock(mutex);
    ASSERT_EQ(calls.size(), 1u);
    const auto after = calls.front() - lastEvent;
    EXPECT_GE(after, 95ms);
    EXPECT_LT(after, 400ms);
}

}  // namespace
}  // namespace vesk

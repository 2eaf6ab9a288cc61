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

// The real sources in a network namespace of the test's own, on a real queue:
// a burst of real changes (addresses, routes, the resolver file) gives one
// call, a quiet period after the burst's last change. On a loaded machine a
// burst may be stretched (the writer, the ip process or the queue kept from
// the processor for longer than the quiet period) and then rightly gives more
// calls: a few bursts are tried, and one of them must give a single call,
// which comes the quiet period after its last change and, with a margin for
// the load, within the longest delay of its first. A monitor that calls for
// each event, late or never, fails every one.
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

    using Clock = std::chrono::steady_clock;
    Mutex mutex;
    std::vector<Clock::time_point> calls;
    auto monitor = HelperSystemEventMonitor::make(std::make_shared<EpollDispatchQueue>(std::string(HelperSystemEventMonitor::queueLabel)),
                                                  std::make_shared<LinuxSystemEventSources>(NetworkConfigurationPaths{configuration.file("resolv.conf"), {}}), [&] {
                                                      MutexLock lock(mutex);
                                                      calls.push_back(Clock::now());
                                                  });
    ASSERT_TRUE(monitor->startAll());
    const auto callsSoFar = [&] {
        MutexLock lock(mutex);
        return calls;
    };
    // The calls once they have settled: none more within a second of the last.
    const auto settledCalls = [&](std::size_t before) {
        const auto deadline = Clock::now() + 30s;
        std::vector<Clock::time_point> seen = callsSoFar();
        while (Clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            const std::vector<Clock::time_point> now = callsSoFar();
            if (now.size() > before && now.size() == seen.size() && Clock::now() - now.back() > 1s) break;
            seen = now;
        }
        return std::vector<Clock::time_point>(seen.begin() + static_cast<std::ptrdiff_t>(std::min(before, seen.size())), seen.end());
    };

    bool judged = false;
    std::vector<std::size_t> counts;
    for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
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

        const std::size_t before = callsSoFar().size();
        const Clock::time_point first = Clock::now();
        Clock::time_point lastChange = first;
        for (int i = 0; i < 10; ++i) {
            const std::string tag = std::to_string(attempt) + "." + std::to_string(i);
            // Stamped before the change can take effect: a stamp after it
            // would be late by however long this thread was then kept from
            // the processor, and make the monitor's call look early.
            lastChange = Clock::now();
            std::string line;
            switch (i % 3) {
                case 0: line = "addr add 10.77." + tag + "/32 dev vesk0\n"; break;
                case 1: line = "route add 10.88." + tag + "/32 dev vesk0\n"; break;
                case 2: configuration.write("resolv.conf", "nameserver 10.77.0." + std::to_string(i) + "\n"); break;
            }
            if (!line.empty()) {
                ASSERT_EQ(::write(commands[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
            }
            std::this_thread::sleep_for(20ms);
        }
        ::close(commands[1]);
        int status = 0;
        ::waitpid(batch, &status, 0);
        ASSERT_EQ(status, 0) << "ip -batch failed";
        const Clock::time_point applied = Clock::now();

        const std::vector<Clock::time_point> burstCalls = settledCalls(before);
        ASSERT_FALSE(burstCalls.empty()) << "the real sources reported none of the changes";
        counts.push_back(burstCalls.size());
        // More than one call: a change came later than the quiet period after
        // the one before it, here or as the queue saw it. A burst longer than
        // the longest delay less the quiet period may end in the call that
        // delay makes.
        if (burstCalls.size() != 1 || applied - first > HelperSystemEventMonitor::maximumDelay - HelperSystemEventMonitor::debounce)
            continue;
        judged = true;
        // The quiet period follows the last change, whenever the queue got to
        // run (less a few milliseconds for the rounding of the queue's timer).
        EXPECT_GE(burstCalls.front() - lastChange, HelperSystemEventMonitor::debounce - 5ms);
        // And the call comes no later than the longest delay after the first
        // change, with a second to spare for a queue a loaded machine kept
        // waiting: a monitor that calls late (or debounces for seconds) fails.
        EXPECT_LE(burstCalls.front() - first, HelperSystemEventMonitor::maximumDelay + 1s)
            << "the call came " << std::chrono::duration_cast<std::chrono::milliseconds>(burstCalls.front() - first).count()
            << " ms after the burst's first change";
    }
    monitor->cancel();
    std::string seen;
    for (const std::size_t count : counts) seen += " " + std::to_string(count);
    EXPECT_TRUE(judged) << "no burst of five gave one call; calls a burst:" << seen;
}

}  // namespace
}  // namespace vesk

#include "platform/mainqueue/RunLoopMainQueue.hpp"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "VeskCore/foundations/Uuid.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;

TEST(RunLoopMainQueue, RunsPostedWorkOnTheLoopThreadInOrderAndSkipsCancelledWork) {
    RunLoopMainQueue queue;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    auto cancelled = queue.postAfter(20ms, [&] { order.push_back(99); });
    queue.postAfter(40ms, [&] { order.push_back(3); });
    std::thread poster([&] {
        queue.post([&] {
            order.push_back(1);
            threads.push_back(std::this_thread::get_id());
        });
        queue.post([&] { order.push_back(2); });
    });
    poster.join();
    cancelled->cancel();
    EXPECT_TRUE(queue.runUntil([&] { return order.size() == 3; }, 2s));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(threads, (std::vector<std::thread::id>{std::this_thread::get_id()}));
    EXPECT_TRUE(isUuidText(queue.makeUuid()));
}

TEST(RunLoopMainQueue, StopEndsRunFromAnotherThread) {
    RunLoopMainQueue queue;
    bool ran = false;
    queue.postAfter(10ms, [&] { ran = true; });
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        queue.stop();
    });
    queue.run();
    stopper.join();
    EXPECT_TRUE(ran);
}

TEST(RunLoopMainQueue, AStopBeforeRunEndsItAtOnceAndOnlyOnce) {
    RunLoopMainQueue queue;
    queue.stop();  // from another thread that got there first
    queue.run();   // returns at once
    bool ran = false;
    queue.postAfter(10ms, [&] {
        ran = true;
        queue.stop();
    });
    queue.run();  // the earlier stop is spent: this run lasts until its own
    EXPECT_TRUE(ran);
}

TEST(RunLoopMainQueue, ACancelledItemLetsGoOfItsWorkAtOnce) {
    RunLoopMainQueue queue;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watched = held;
    bool ran = false;
    auto handle = queue.postAfter(10ms, [held = std::move(held), &ran] { ran = true; });
    ASSERT_FALSE(watched.expired());
    handle->cancel();
    EXPECT_TRUE(watched.expired());  // not only once it would have been due
    queue.runUntil([] { return false; }, 30ms);
    EXPECT_FALSE(ran);
}

// Work posted from another thread may be the last thing its poster does
// with the queue: once the loop has run it, the queue's owner may let it go
// (a driver returns from its main once its request's result is in). The
// loop here runs pending work without waiting, so it takes the work as soon
// as the poster lets go of the queue's lock, before anything else the
// poster does.
TEST(RunLoopMainQueue, AQueueMayGoAsSoonAsWorkPostedFromAnotherThreadHasRun) {
    for (int round = 0; round < 2000; ++round) {
        auto queue = std::make_unique<RunLoopMainQueue>();
        std::atomic<bool> ran{false};
        std::thread poster([&] { queue->post([&] { ran = true; }); });
        while (!ran) queue->runPending();
        queue.reset();
        poster.join();
    }
}

}  // namespace
}  // namespace vesk

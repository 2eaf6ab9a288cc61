/*
 * Checks the epoll queue against real time and real pipes, and the manual queue against its
 * virtual clock. The epoll tests learn that work has run through promises, through an item queued
 * behind it, or through the queue's destructor, and read their results only afterwards. That a
 * pipe's read end was closed is seen from the write end, where a write then fails.
 */
#include "platform/dispatch/EpollDispatchQueue.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dispatch/testing/ManualDispatchQueue.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Blocks until everything queued before it has run.
void drain(DispatchQueue& queue) {
    std::promise<void> done;
    queue.async([&] { done.set_value(); });
    done.get_future().wait();
}

TEST(EpollDispatchQueue, RunsWorkSeriallyInDueOrderAndSkipsCancelledItems) {
    EpollDispatchQueue queue("test.serial");
    Mutex mutex;
    std::vector<std::string> order;
    const auto note = [&](std::string what) {
        // The text is copied because the returned closure outlives this call; order and mutex
        // belong to the test and are captured by reference.
        return [&, what] {
            MutexLock lock(mutex);
            order.push_back(what);
        };
    };
    // Taken before the item is queued, so the measured time cannot fall short of the delay.
    const auto started = std::chrono::steady_clock::now();
    std::promise<std::chrono::steady_clock::duration> lateRan;
    queue.asyncAfter(120ms, [&] { lateRan.set_value(std::chrono::steady_clock::now() - started); });
    queue.asyncAfter(60ms, note("delayed"));
    DispatchHandle cancelled = queue.asyncAfter(30ms, note("cancelled"));
    queue.async(note("first"));
    queue.async(note("second"));
    cancelled->cancel();
    EXPECT_GE(lateRan.get_future().get(), 120ms);
    drain(queue);
    MutexLock lock(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "delayed"}));
}

TEST(EpollDispatchQueue, ReadSourceRunsUntilCancelledThenItsCancelHandlerOnce) {
    EpollDispatchQueue queue("test.source");
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    std::atomic<int> reads{0};
    std::atomic<int> cancels{0};
    std::promise<void> firstRead;
    DispatchHandle source = queue.addReadSource(
        ends[0],
        [&, readEnd = ends[0]] {
            char buffer[64];
            // The pipe is non-blocking, so the loop ends once it is empty; bytes left unread would
            // make the handler run again.
            while (::read(readEnd, buffer, sizeof buffer) > 0) {
            }
            if (reads++ == 0) firstRead.set_value();
        },
        [&, readEnd = ends[0]] {
            ++cancels;
            ::close(readEnd);
        });
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    firstRead.get_future().wait();
    source->cancel();
    source->cancel();
    // The first cancel queued the cancel handler ahead of drain's own item, so it has run when
    // drain returns.
    drain(queue);
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::write(ends[1], "y", 1), -1);  // the read end is closed
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(cancels, 1);
    ::close(ends[1]);
}

TEST(EpollDispatchQueue, EndingQueueReleasesLiveSourcesAndDropsPendingWork) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    std::atomic<int> cancels{0};
    std::atomic<bool> delayedRan{false};
    {
        EpollDispatchQueue queue("test.end");
        queue.addReadSource(ends[0], [] {}, [&, readEnd = ends[0]] {
            ++cancels;
            ::close(readEnd);
        });
        queue.asyncAfter(10s, [&] { delayedRan = true; });
    }
    // The destructor joined the thread at the end of the block, so the count is final, and the
    // ten-second item was not waited for.
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(delayedRan);
    ::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(::write(ends[1], "y", 1), -1);
    ::close(ends[1]);
}

TEST(EpollDispatchQueue, LastOwnerMayLetGoInsideAWorkItem) {
    auto queue = std::make_shared<EpollDispatchQueue>("test.self");
    std::promise<void> released;
    // A monitor whose queue dies with it can be released on that very queue.
    queue->async([&released, owner = queue]() mutable {
        owner.reset();
        released.set_value();
    });
    // Either this reset or the one in the item may be the last; the destructor joins in the first
    // case and detaches in the second.
    queue.reset();
    EXPECT_EQ(released.get_future().wait_for(5s), std::future_status::ready);
}

TEST(ManualDispatchQueue, AdvancesAVirtualClock) {
    ManualDispatchQueue queue;
    std::vector<int> ran;
    queue.asyncAfter(100ms, [&] { ran.push_back(100); });
    queue.asyncAfter(50ms, [&] {
        ran.push_back(50);
        queue.asyncAfter(10ms, [&] { ran.push_back(60); });
    });
    queue.asyncAfter(70ms, [&] { ran.push_back(70); })->cancel();
    queue.advance(99ms);
    // The item at 50 queues one for 50 + 10 = 60, which is within 99 and runs in the same advance;
    // the one at 100 is not yet due.
    EXPECT_EQ(ran, (std::vector<int>{50, 60}));
    queue.advance(1ms);
    EXPECT_EQ(ran, (std::vector<int>{50, 60, 100}));
    EXPECT_EQ(queue.now(), 100ms);
    EXPECT_EQ(queue.pending(), 0u);
}

}  // namespace
}  // namespace vesk

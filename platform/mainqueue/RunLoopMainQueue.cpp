#include "platform/mainqueue/RunLoopMainQueue.hpp"

#include <utility>

#include "VeskCore/foundations/Uuid.hpp"

namespace vesk {

// A cancelled item lets go of its work at once (and what the work holds),
// though its place in the queue stays until it is due.
struct RunLoopMainQueue::Item final : DispatchCancellable {
    explicit Item(std::function<void()> work) : work_(std::move(work)) {}
    void cancel() override {
        // Destroyed after the lock is released: what the work holds may
        // cancel other items as it goes.
        std::function<void()> dropped;
        MutexLock lock(mutex_);
        dropped.swap(work_);
    }
    // The work, unless cancelled; taken once.
    std::function<void()> take() {
        MutexLock lock(mutex_);
        return std::exchange(work_, nullptr);
    }

private:
    Mutex mutex_;
    std::function<void()> work_ VESK_GUARDED_BY(mutex_);
};

RunLoopMainQueue::~RunLoopMainQueue() = default;

std::shared_ptr<RunLoopMainQueue::Item> RunLoopMainQueue::enqueue(Clock::time_point at, std::function<void()> work) {
    auto item = std::make_shared<Item>(std::move(work));
    // Woken with the lock held: once the loop has taken the work, which it
    // may run and its owner then let the queue go, the poster touches the
    // queue no more.
    MutexLock lock(mutex_);
    items_.emplace(std::pair(at, sequence_++), item);
    wake_.notify_all();
    return item;
}

void RunLoopMainQueue::post(std::function<void()> work) { enqueue(Clock::time_point::min(), std::move(work)); }

DispatchHandle RunLoopMainQueue::postAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    return enqueue(Clock::now() + delay, std::move(work));
}

std::string RunLoopMainQueue::makeUuid() { return randomUuidString(UuidCase::lower); }

bool RunLoopMainQueue::runOne(Clock::time_point deadline) {
    std::shared_ptr<Item> item;
    {
        MutexLock lock(mutex_);
        while (true) {
            if (stopping_) return false;
            const auto now = Clock::now();
            if (!items_.empty() && items_.begin()->first.first <= now) {
                item = std::move(items_.begin()->second);
                items_.erase(items_.begin());
                break;
            }
            if (now >= deadline) return false;
            auto until = deadline;
            if (!items_.empty() && items_.begin()->first.first < until) until = items_.begin()->first.first;
            wake_.wait_until(mutex_, until);
        }
    }
    if (std::function<void()> work = item->take()) work();
    return true;
}

// A stop asked for before `run` begins ends it at once: the stop is taken when
// `run` returns, not forgotten when it starts.
void RunLoopMainQueue::run() {
    while (true) {
        runOne(Clock::time_point::max());
        MutexLock lock(mutex_);
        if (stopping_) {
            stopping_ = false;
            return;
        }
    }
}

bool RunLoopMainQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    {
        MutexLock lock(mutex_);
        stopping_ = false;
    }
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        runOne(deadline);
    }
    return true;
}

void RunLoopMainQueue::runPending() {
    while (runOne(Clock::now())) {
    }
}

void RunLoopMainQueue::stop() {
    MutexLock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
}

}  // namespace vesk

/*
 * Keeps work in a map ordered by virtual due time and then by sequence number, and runs it on
 * whichever thread calls runDue, advance or makeReadable. Source handlers and the handlers queued
 * by a cancel pass through the same map, so they keep their order among other work. The mutex is
 * released before each item runs, because an item may queue more work or cancel.
 */
#include "platform/dispatch/testing/ManualDispatchQueue.hpp"

#include <atomic>

namespace vesk {

struct ManualDispatchQueue::Item final : DispatchCancellable {
    explicit Item(std::function<void()> work) : work(std::move(work)) {}
    void cancel() override { cancelled = true; }
    std::function<void()> work;
    std::atomic<bool> cancelled{false};
};

struct ManualDispatchQueue::Source final : DispatchCancellable {
    Source(ManualDispatchQueue& queue, int descriptor, std::function<void()> onReadable, std::function<void()> onCancel)
        : queue(queue), descriptor(descriptor), onReadable(std::move(onReadable)), onCancel(std::move(onCancel)) {}
    void cancel() override {
        if (cancelled.exchange(true)) return;
        {
            MutexLock lock(queue.mutex_);
            queue.sources_.erase(descriptor);
        }
        // Queued rather than called, so the cancel handler waits for the next run, behind work
        // already due.
        queue.async([handler = std::move(onCancel)] {
            if (handler) handler();
        });
    }
    // The queue's destructor marks the sources still in its map as cancelled, so a handle kept
    // longer returns from cancel before it uses this reference.
    ManualDispatchQueue& queue;
    const int descriptor;
    const std::function<void()> onReadable;
    std::function<void()> onCancel;
    std::atomic<bool> cancelled{false};
};

ManualDispatchQueue::~ManualDispatchQueue() {
    std::map<int, std::shared_ptr<Source>> remaining;
    {
        MutexLock lock(mutex_);
        remaining.swap(sources_);
    }
    for (auto& [descriptor, source] : remaining)
        if (!source->cancelled.exchange(true) && source->onCancel) source->onCancel();
}

std::shared_ptr<ManualDispatchQueue::Item> ManualDispatchQueue::enqueue(std::chrono::milliseconds delay,
                                                                         std::function<void()> work) {
    auto item = std::make_shared<Item>(std::move(work));
    MutexLock lock(mutex_);
    // The sequence number orders items due together: two async calls made at 50 ms as the first
    // items get (50, 0) and (50, 1).
    items_.emplace(std::pair(now_ + delay, sequence_++), item);
    return item;
}

void ManualDispatchQueue::async(std::function<void()> work) { enqueue(std::chrono::milliseconds(0), std::move(work)); }

DispatchHandle ManualDispatchQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    return enqueue(delay, std::move(work));
}

DispatchHandle ManualDispatchQueue::addReadSource(int descriptor, std::function<void()> onReadable,
                                                  std::function<void()> onCancel) {
    auto source = std::make_shared<Source>(*this, descriptor, std::move(onReadable), std::move(onCancel));
    MutexLock lock(mutex_);
    sources_[descriptor] = source;
    return source;
}

void ManualDispatchQueue::runDue() {
    while (true) {
        std::shared_ptr<Item> item;
        {
            MutexLock lock(mutex_);
            // Looked up afresh on each turn, since the item just run may have queued another that
            // is due now.
            if (items_.empty() || items_.begin()->first.first > now_) return;
            item = std::move(items_.begin()->second);
            items_.erase(items_.begin());
        }
        if (!item->cancelled) item->work();
    }
}

void ManualDispatchQueue::advance(std::chrono::milliseconds by) {
    std::chrono::milliseconds target;
    {
        MutexLock lock(mutex_);
        target = now_ + by;
    }
    while (true) {
        runDue();
        MutexLock lock(mutex_);
        if (items_.empty() || items_.begin()->first.first > target) {
            now_ = target;
            break;
        }
        // The clock stops at each due time, so a delay asked for by an item counts from there: in
        // advance(99) from 0, an item at 50 that queues another 10 ms later has it run at 60, and
        // the clock then ends at 99.
        now_ = items_.begin()->first.first;
    }
    runDue();
}

void ManualDispatchQueue::makeReadable(int descriptor) {
    std::shared_ptr<Source> source;
    {
        MutexLock lock(mutex_);
        auto found = sources_.find(descriptor);
        if (found != sources_.end()) source = found->second;
    }
    // The handler is queued too, so a cancel by work that runs before it still stops it.
    if (source) async([source] {
        if (!source->cancelled) source->onReadable();
    });
    runDue();
}

std::chrono::milliseconds ManualDispatchQueue::now() const {
    MutexLock lock(mutex_);
    return now_;
}

std::size_t ManualDispatchQueue::pending() const {
    MutexLock lock(mutex_);
    std::size_t count = 0;
    // Cancelled items stay in the map until their time comes, so they are passed over here.
    for (const auto& [key, item] : items_)
        if (!item->cancelled) ++count;
    return count;
}

std::vector<int> ManualDispatchQueue::liveSources() const {
    MutexLock lock(mutex_);
    std::vector<int> live;
    for (const auto& [descriptor, source] : sources_) live.push_back(descriptor);
    return live;
}

}  // namespace vesk

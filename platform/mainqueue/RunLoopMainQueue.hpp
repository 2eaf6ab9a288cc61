#pragma once
// The main queue on Linux: a run loop driven by the thread that calls `run`
// (the console's main thread; a toolkit's event loop can drive it through
// `runPending` instead). Delays use the monotonic clock.

#include <condition_variable>
#include <map>
#include <memory>

#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "platform/mainqueue/MainQueue.hpp"

namespace vesk {

class RunLoopMainQueue final : public MainQueue {
public:
    RunLoopMainQueue() = default;
    ~RunLoopMainQueue() override;

    void post(std::function<void()> work) override VESK_EXCLUDES(mutex_);
    DispatchHandle postAfter(std::chrono::milliseconds delay, std::function<void()> work) override VESK_EXCLUDES(mutex_);
    Date now() const override { return Date::now(); }
    std::string makeUuid() override;

    // Runs work on the calling thread until `stop` is called (or returns at
    // once for a stop asked for since the last run ended).
    void run() VESK_EXCLUDES(mutex_);
    // Runs work on the calling thread until `done` holds (checked after each
    // item) or `limit` has passed; returns whether `done` held.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) VESK_EXCLUDES(mutex_);
    // Runs every item that is due now, without waiting.
    void runPending() VESK_EXCLUDES(mutex_);
    // Makes `run` return after the item it is running; safe from any thread.
    void stop() VESK_EXCLUDES(mutex_);

    struct Item;

private:
    using Clock = std::chrono::steady_clock;
    std::shared_ptr<Item> enqueue(Clock::time_point at, std::function<void()> work) VESK_EXCLUDES(mutex_);
    // Runs the next due item, waiting for one until `deadline`; false when none ran.
    bool runOne(Clock::time_point deadline) VESK_EXCLUDES(mutex_);

    Mutex mutex_;
    std::condition_variable_any wake_;
    std::uint64_t sequence_ VESK_GUARDED_BY(mutex_) = 0;
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::shared_ptr<Item>> items_ VESK_GUARDED_BY(mutex_);
    bool stopping_ VESK_GUARDED_BY(mutex_) = false;
};

}  // namespace vesk

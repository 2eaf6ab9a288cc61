#pragma once
// A serial work queue: work items run one at a time, in the order they
// become due, on the queue's own thread. Delayed items and read sources
// (a handler run whenever a descriptor is readable) can be cancelled from any
// thread; a cancelled item never runs, even one already due.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vesk {

class DispatchCancellable {
public:
    virtual ~DispatchCancellable() = default;
    // Idempotent; safe from any thread, including the queue's own.
    virtual void cancel() = 0;
};

using DispatchHandle = std::shared_ptr<DispatchCancellable>;

class DispatchQueue {
public:
    virtual ~DispatchQueue() = default;
    virtual const std::string& label() const = 0;
    // Runs `work` on the queue as soon as it is free.
    virtual void async(std::function<void()> work) = 0;
    // Runs `work` on the queue once `delay` has passed (monotonic clock), unless cancelled first.
    virtual DispatchHandle asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) = 0;
    // Runs `onReadable` on the queue while `descriptor` is readable (the
    // handler drains it). After cancel, `onCancel` runs once on the queue,
    // after any handler already running; it owns closing the descriptor. A
    // queue that ends with the source still live runs `onCancel` too.
    virtual DispatchHandle addReadSource(int descriptor, std::function<void()> onReadable, std::function<void()> onCancel) = 0;
};

using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;

}  // namespace vesk

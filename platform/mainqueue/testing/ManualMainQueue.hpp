#pragma once
// Test fake of the main queue: a manual queue on a virtual clock. Nothing runs
// until the test drains it or moves time forward, on the test's own thread;
// the wall clock is a fixed instant plus the virtual time, and identifiers are
// numbered so expectations can name them.

#include <atomic>

#include "platform/dispatch/testing/ManualDispatchQueue.hpp"
#include "platform/mainqueue/MainQueue.hpp"

namespace vesk {

class ManualMainQueue final : public MainQueue {
public:
    // 2025-01-31T09:41:07.123Z unless told otherwise.
    explicit ManualMainQueue(Date start = Date::fromUnixSeconds(1738316467.1235)) : start_(start) {}

    void post(std::function<void()> work) override { queue_.async(std::move(work)); }
    DispatchHandle postAfter(std::chrono::milliseconds delay, std::function<void()> work) override {
        return queue_.asyncAfter(delay, std::move(work));
    }
    Date now() const override {
        return Date{start_.secondsSinceReference + static_cast<double>(queue_.now().count()) / 1000.0};
    }
    // "00000000-0000-4000-8000-000000000001", then ...0002 and so on.
    std::string makeUuid() override;

    void runDue() { queue_.runDue(); }
    void advance(std::chrono::milliseconds by) { queue_.advance(by); }
    std::size_t pending() const { return queue_.pending(); }

private:
    Date start_;
    ManualDispatchQueue queue_{"main"};
    std::atomic<std::uint64_t> nextUuid_{1};
};

}  // namespace vesk

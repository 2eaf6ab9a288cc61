#pragma once
// Test fake of a serial queue on a virtual clock: nothing runs until the test
// advances time or drains the queue, on the test's own thread. Read sources
// run when the test says their descriptor became readable.

#include <map>
#include <vector>

#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace vesk {

class ManualDispatchQueue final : public DispatchQueue {
public:
    explicit ManualDispatchQueue(std::string label = "manual") : label_(std::move(label)) {}
    ~ManualDispatchQueue() override;

    const std::string& label() const override { return label_; }
    void async(std::function<void()> work) override;
    DispatchHandle asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) override;
    DispatchHandle addReadSource(int descriptor, std::function<void()> onReadable, std::function<void()> onCancel) override;

    // Moves the virtual clock forward, running every item that falls due, in order.
    void advance(std::chrono::milliseconds by);
    // Runs what is due now (including work queued by the items run).
    void runDue();
    // Queues the handler of the live source on `descriptor`, then runs what is due.
    void makeReadable(int descriptor);
    std::chrono::milliseconds now() const;
    // Items not yet run and not cancelled.
    std::size_t pending() const;
    // Descriptors of sources not yet cancelled.
    std::vector<int> liveSources() const;

    struct Item;
    struct Source;

private:
    std::shared_ptr<Item> enqueue(std::chrono::milliseconds at, std::function<void()> work);

    const std::string label_;
    mutable Mutex mutex_;
    std::chrono::milliseconds now_ VESK_GUARDED_BY(mutex_){0};
    std::uint64_t sequence_ VESK_GUARDED_BY(mutex_) = 0;
    std::map<std::pair<std::chrono::milliseconds, std::uint64_t>, std::shared_ptr<Item>> items_ VESK_GUARDED_BY(mutex_);
    std::map<int, std::shared_ptr<Source>> sources_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk

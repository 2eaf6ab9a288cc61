#pragma once
// The serial queue on Linux: one thread waiting in epoll for its read
// sources, an eventfd that wakes it for new work, and the earliest delayed
// item's deadline as the wait's limit. Never destroy a queue from a work item
// of its own.

#include <map>
#include <thread>
#include <vector>

#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace vesk {

class EpollDispatchQueue final : public DispatchQueue {
public:
    explicit EpollDispatchQueue(std::string label);
    ~EpollDispatchQueue() override;

    const std::string& label() const override { return label_; }
    void async(std::function<void()> work) override;
    DispatchHandle asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) override;
    DispatchHandle addReadSource(int descriptor, std::function<void()> onReadable, std::function<void()> onCancel) override;

    struct Item;
    struct Source;

private:
    void loop();
    void wake();
    void cancelSource(const std::shared_ptr<Source>& source);

    const std::string label_;
    const int epoll_;
    const int wakeup_;
    Mutex mutex_;
    bool stopping_ VESK_GUARDED_BY(mutex_) = false;
    std::uint64_t sequence_ VESK_GUARDED_BY(mutex_) = 0;
    // Keyed by (due time, sequence), so items due together keep their order.
    std::map<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>, std::shared_ptr<Item>> items_
        VESK_GUARDED_BY(mutex_);
    std::map<int, std::shared_ptr<Source>> sources_ VESK_GUARDED_BY(mutex_);
    std::thread thread_;

    friend struct Source;
};

}  // namespace vesk

#pragma once
// The serial queue on Linux: one thread waiting in epoll for its read
// sources, an eventfd that wakes it for new work, and the earliest delayed
// item's deadline as the wait's limit. A queue may be destroyed from one of
// its own work items: its thread then ends after that item.

#include <thread>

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
    struct Core;

private:
    const std::string label_;
    // Shared with the queue's thread, so a queue whose last owner lets go of
    // it inside one of its own work items ends safely after that item.
    std::shared_ptr<Core> core_;
    std::thread thread_;
};

}  // namespace vesk

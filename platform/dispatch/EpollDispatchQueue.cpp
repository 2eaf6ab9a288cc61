#include "platform/dispatch/EpollDispatchQueue.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace vesk {

using Clock = std::chrono::steady_clock;

struct EpollDispatchQueue::Item final : DispatchCancellable {
    explicit Item(std::function<void()> work) : work(std::move(work)) {}
    void cancel() override { cancelled = true; }
    std::function<void()> work;
    std::atomic<bool> cancelled{false};
    // A source's cancel handler: still run when the queue ends first.
    bool finalizer = false;
};

struct EpollDispatchQueue::Source final : DispatchCancellable {
    Source(EpollDispatchQueue& queue, int descriptor, std::function<void()> onReadable, std::function<void()> onCancel)
        : queue(queue), descriptor(descriptor), onReadable(std::move(onReadable)), onCancel(std::move(onCancel)) {}
    void cancel() override;
    EpollDispatchQueue& queue;
    const int descriptor;
    const std::function<void()> onReadable;
    std::function<void()> onCancel;
    std::atomic<bool> cancelled{false};
    std::weak_ptr<Source> self;
};

void EpollDispatchQueue::Source::cancel() {
    if (cancelled.exchange(true)) return;
    if (auto strong = self.lock()) queue.cancelSource(strong);
}

EpollDispatchQueue::EpollDispatchQueue(std::string label)
    : label_(std::move(label)), epoll_(::epoll_create1(EPOLL_CLOEXEC)), wakeup_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (epoll_ < 0 || wakeup_ < 0) std::abort();
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wakeup_;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeup_, &event) != 0) std::abort();
    thread_ = std::thread([this] { loop(); });
}

EpollDispatchQueue::~EpollDispatchQueue() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
    }
    wake();
    thread_.join();
    ::close(epoll_);
    ::close(wakeup_);
}

void EpollDispatchQueue::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t wrote = ::write(wakeup_, &one, sizeof one);
}

void EpollDispatchQueue::async(std::function<void()> work) { asyncAfter(std::chrono::milliseconds(0), std::move(work)); }

DispatchHandle EpollDispatchQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    auto item = std::make_shared<Item>(std::move(work));
    {
        MutexLock lock(mutex_);
        items_.emplace(std::pair(Clock::now() + delay, sequence_++), item);
    }
    wake();
    return item;
}

DispatchHandle EpollDispatchQueue::addReadSource(int descriptor, std::function<void()> onReadable,
                                                 std::function<void()> onCancel) {
    auto source = std::make_shared<Source>(*this, descriptor, std::move(onReadable), std::move(onCancel));
    source->self = source;
    {
        MutexLock lock(mutex_);
        sources_[descriptor] = source;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = descriptor;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, descriptor, &event) != 0) {
        // A descriptor epoll refuses never becomes readable; the source ends at once.
        source->cancel();
    }
    return source;
}

void EpollDispatchQueue::cancelSource(const std::shared_ptr<Source>& source) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, source->descriptor, nullptr);
    {
        MutexLock lock(mutex_);
        auto found = sources_.find(source->descriptor);
        if (found != sources_.end() && found->second == source) sources_.erase(found);
    }
    // The cancel handler runs on the queue, after a handler that may be running now.
    auto item = std::make_shared<Item>([source] {
        if (source->onCancel) std::exchange(source->onCancel, nullptr)();
    });
    item->finalizer = true;
    {
        MutexLock lock(mutex_);
        items_.emplace(std::pair(Clock::now(), sequence_++), item);
    }
    wake();
}

void EpollDispatchQueue::loop() {
    while (true) {
        int timeout = -1;
        std::vector<std::shared_ptr<Item>> due;
        {
            MutexLock lock(mutex_);
            if (stopping_) break;
            const auto now = Clock::now();
            while (!items_.empty() && items_.begin()->first.first <= now) {
                due.push_back(std::move(items_.begin()->second));
                items_.erase(items_.begin());
            }
            if (due.empty() && !items_.empty()) {
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(items_.begin()->first.first - now).count();
                timeout = wait > 60'000 ? 60'000 : static_cast<int>(wait);
            }
        }
        if (!due.empty()) {
            for (const auto& item : due)
                if (!item->cancelled) item->work();
            continue;
        }
        epoll_event events[16];
        const int count = ::epoll_wait(epoll_, events, 16, timeout);
        for (int i = 0; i < count; ++i) {
            if (events[i].data.fd == wakeup_) {
                std::uint64_t drained = 0;
                [[maybe_unused]] const ssize_t got = ::read(wakeup_, &drained, sizeof drained);
                continue;
            }
            std::shared_ptr<Source> source;
            {
                MutexLock lock(mutex_);
                auto found = sources_.find(events[i].data.fd);
                if (found != sources_.end()) source = found->second;
            }
            if (source && !source->cancelled) source->onReadable();
        }
    }
    // Sources still live end with the queue; their descriptors close here.
    std::map<int, std::shared_ptr<Source>> remaining;
    std::vector<std::shared_ptr<Item>> pending;
    {
        MutexLock lock(mutex_);
        remaining.swap(sources_);
        for (auto& [key, item] : items_) pending.push_back(std::move(item));
        items_.clear();
    }
    for (auto& [descriptor, source] : remaining) {
        source->cancelled = true;
        if (source->onCancel) std::exchange(source->onCancel, nullptr)();
    }
    // Cancel handlers of sources cancelled just before the end; other work is dropped.
    for (const auto& item : pending)
        if (item->finalizer) item->work();
}

}  // namespace vesk

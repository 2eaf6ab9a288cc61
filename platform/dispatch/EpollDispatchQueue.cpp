/*
 * Runs queued work and read-source handlers on one thread that loops over a shared Core. Callers
 * put items into a map ordered by time, or sources into a map by descriptor, and an eventfd write
 * ends the thread's wait so that it looks again. Due items go first; epoll is polled only on a
 * pass that finds none. Cancelling a source takes it out of epoll and queues its cancel handler as
 * an item. The mutex is released before work runs, so work may itself queue or cancel.
 */
#include "platform/dispatch/EpollDispatchQueue.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <vector>

#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include <utility>

namespace vesk {

using Clock = std::chrono::steady_clock;

struct EpollDispatchQueue::Item final : DispatchCancellable {
    explicit Item(std::function<void()> work) : work(std::move(work)) {}
    // The item stays in the map until its due time; the loop reads this flag just before running
    // it, so one item can still stop a later one of the same batch.
    void cancel() override { cancelled = true; }
    std::function<void()> work;
    std::atomic<bool> cancelled{false};
    // A source's cancel handler: still run when the queue ends first.
    bool finalizer = false;
};

struct EpollDispatchQueue::Core {
    Core() : epoll(::epoll_create1(EPOLL_CLOEXEC)), wakeup(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (epoll < 0 || wakeup < 0) std::abort();
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wakeup;
        if (::epoll_ctl(epoll, EPOLL_CTL_ADD, wakeup, &event) != 0) std::abort();
    }
    ~Core() {
        ::close(epoll);
        ::close(wakeup);
    }
    void loop();
    void wake();
    void enqueue(Clock::time_point due, std::shared_ptr<Item> item);
    void cancelSource(const std::shared_ptr<Source>& source);

    const int epoll;
    const int wakeup;
    Mutex mutex;
    bool stopping VESK_GUARDED_BY(mutex) = false;
    std::uint64_t sequence VESK_GUARDED_BY(mutex) = 0;
    // Keyed by (due time, sequence), so items due together keep their order.
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::shared_ptr<Item>> items VESK_GUARDED_BY(mutex);
    std::map<int, std::shared_ptr<Source>> sources VESK_GUARDED_BY(mutex);
};

struct EpollDispatchQueue::Source final : DispatchCancellable {
    Source(std::weak_ptr<Core> queue, int descriptor, std::function<void()> onReadable, std::function<void()> onCancel)
        : queue(std::move(queue)), descriptor(descriptor), onReadable(std::move(onReadable)), onCancel(std::move(onCancel)) {}
    void cancel() override;
    // Weak, because Core's map owns the source and a strong pointer back would keep both alive.
    std::weak_ptr<Core> queue;
    const int descriptor;
    const std::function<void()> onReadable;
    std::function<void()> onCancel;
    std::atomic<bool> cancelled{false};
    std::weak_ptr<Source> self;
};

void EpollDispatchQueue::Source::cancel() {
    if (cancelled.exchange(true)) return;
    auto strong = self.lock();
    auto core = queue.lock();
    if (strong && core) core->cancelSource(strong);
}

EpollDispatchQueue::EpollDispatchQueue(std::string label) : label_(std::move(label)), core_(std::make_shared<Core>()) {
    thread_ = std::thread([core = core_] { core->loop(); });
}

EpollDispatchQueue::~EpollDispatchQueue() {
    {
        MutexLock lock(core_->mutex);
        core_->stopping = true;
    }
    // With no items queued the thread waits without a time limit, so the flag alone would not end
    // it.
    core_->wake();
    // A thread cannot join itself; detached, it goes on with its own shared pointer to Core, sees
    // stopping and finishes.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void EpollDispatchQueue::Core::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t wrote = ::write(wakeup, &one, sizeof one);
}

void EpollDispatchQueue::Core::enqueue(Clock::time_point due, std::shared_ptr<Item> item) {
    {
        MutexLock lock(mutex);
        items.emplace(std::pair(due, sequence++), std::move(item));
    }
    wake();
}

void EpollDispatchQueue::async(std::function<void()> work) { asyncAfter(std::chrono::milliseconds(0), std::move(work)); }

DispatchHandle EpollDispatchQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    auto item = std::make_shared<Item>(std::move(work));
    core_->enqueue(Clock::now() + delay, item);
    return item;
}

DispatchHandle EpollDispatchQueue::addReadSource(int descriptor, std::function<void()> onReadable,
                                                 std::function<void()> onCancel) {
    auto source = std::make_shared<Source>(core_, descriptor, std::move(onReadable), std::move(onCancel));
    source->self = source;
    {
        MutexLock lock(core_->mutex);
        // Entered in the map before epoll knows the descriptor, so the first readiness finds its
        // source.
        core_->sources[descriptor] = source;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = descriptor;
    if (::epoll_ctl(core_->epoll, EPOLL_CTL_ADD, descriptor, &event) != 0) {
        // A descriptor epoll refuses never becomes readable; the source ends at once.
        source->cancel();
    }
    return source;
}

void EpollDispatchQueue::Core::cancelSource(const std::shared_ptr<Source>& source) {
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, source->descriptor, nullptr);
    {
        MutexLock lock(mutex);
        auto found = sources.find(source->descriptor);
        // A newer source may have taken the same descriptor number; only this source's own entry
        // is removed.
        if (found != sources.end() && found->second == source) sources.erase(found);
    }
    // The cancel handler runs on the queue, after a handler that may be running now.
    auto item = std::make_shared<Item>([source] {
        // Taking the handler out leaves null behind, so whichever of this item and the loop's
        // closing pass comes second does nothing.
        if (source->onCancel) std::exchange(source->onCancel, nullptr)();
    });
    item->finalizer = true;
    enqueue(Clock::now(), std::move(item));
}

void EpollDispatchQueue::Core::loop() {
    while (true) {
        int timeout = -1;
        std::vector<std::shared_ptr<Item>> due;
        {
            MutexLock lock(mutex);
            // Checked before items are taken, so an ending queue leaves even due work in the map
            // for the closing pass to sort.
            if (stopping) break;
            const auto now = Clock::now();
            while (!items.empty() && items.begin()->first.first <= now) {
                due.push_back(std::move(items.begin()->second));
                items.erase(items.begin());
            }
            if (due.empty() && !items.empty()) {
                // Rounded up: with 0.4 ms left, rounding down would give 0 and spin until the item
                // is due. A longer wait is cut to 60000 ms, which keeps it within int; the loop
                // then computes the rest anew.
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(items.begin()->first.first - now).count();
                timeout = wait > 60'000 ? 60'000 : static_cast<int>(wait);
            }
        }
        if (!due.empty()) {
            for (const auto& item : due)
                if (!item->cancelled) item->work();
            continue;
        }
        epoll_event events[16];
        const int count = ::epoll_wait(epoll, events, 16, timeout);
        for (int i = 0; i < count; ++i) {
            if (events[i].data.fd == wakeup) {
                std::uint64_t drained = 0;
                // One read resets the eventfd counter, so three wakes before it (counter 3) are
                // settled together; left unread, it would make epoll_wait return at once every
                // time.
                [[maybe_unused]] const ssize_t got = ::read(wakeup, &drained, sizeof drained);
                continue;
            }
            std::shared_ptr<Source> source;
            {
                // The shared pointer keeps the source alive while its handler runs, even if the
                // handler cancels it; an event for a source already erased finds nothing.
                MutexLock lock(mutex);
                auto found = sources.find(events[i].data.fd);
                if (found != sources.end()) source = found->second;
            }
            if (source && !source->cancelled) source->onReadable();
        }
    }
    // Sources still live end with the queue; their descriptors close here.
    std::map<int, std::shared_ptr<Source>> remaining;
    std::vector<std::shared_ptr<Item>> pending;
    {
        MutexLock lock(mutex);
        remaining.swap(sources);
        for (auto& [key, item] : items) pending.push_back(std::move(item));
        items.clear();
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

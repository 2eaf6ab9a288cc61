#pragma once
// The one system event monitor behind every state subscription of the
// helper. Each subscription used to watch the system itself, so every open
// console cost netlink sockets, inotify instances (a budget the helper shares
// with the whole machine, as root) and a thread; now one monitor, started
// with the first subscription, watches the four system sources and the
// session files, and each debounced change is handed to every live
// subscription, which computes and pushes its answer on its own queue, so
// that a slow or stalled subscriber holds up nothing but itself.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "helper/service/HelperSystemEventMonitor.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace vesk {

class HelperStateSubscription;

// Makes a started-nothing monitor whose change handler is the given callback.
using HelperMonitorFactory = std::function<HelperSystemEventMonitorPtr(std::function<void()> onChange)>;
// Makes a serial queue with the given label.
using HelperQueueFactory = std::function<DispatchQueuePtr(std::string_view label)>;

class HelperStateSubscriptionHub : public std::enable_shared_from_this<HelperStateSubscriptionHub> {
public:
    static constexpr std::string_view publishingQueueLabel = "com.tessaline.nodus.helper.state-subscription";

    static std::shared_ptr<HelperStateSubscriptionHub> make(HelperMonitorFactory makeMonitor, HelperQueueFactory makeQueue);
    ~HelperStateSubscriptionHub();

    // A queue of its own for one subscription's pushes.
    DispatchQueuePtr makePublishingQueue() const { return makeQueue_(publishingQueueLabel); }
    // From now on `subscription` hears of every change; the monitor starts
    // with the first one added and runs from then on.
    void add(const std::shared_ptr<HelperStateSubscription>& subscription) VESK_EXCLUDES(mutex_);
    // `subscription` hears of no further change.
    void remove(const HelperStateSubscription* subscription) VESK_EXCLUDES(mutex_);

private:
    HelperStateSubscriptionHub(HelperMonitorFactory makeMonitor, HelperQueueFactory makeQueue)
        : makeMonitor_(std::move(makeMonitor)), makeQueue_(std::move(makeQueue)) {}
    // The monitor's change handler, on the monitor's queue.
    void changed() VESK_EXCLUDES(mutex_);

    const HelperMonitorFactory makeMonitor_;
    const HelperQueueFactory makeQueue_;
    Mutex mutex_;
    HelperSystemEventMonitorPtr monitor_ VESK_GUARDED_BY(mutex_);
    struct Entry {
        const HelperStateSubscription* address;
        std::weak_ptr<HelperStateSubscription> subscription;
    };
    std::vector<Entry> subscriptions_ VESK_GUARDED_BY(mutex_);
};

using HelperStateSubscriptionHubPtr = std::shared_ptr<HelperStateSubscriptionHub>;

}  // namespace vesk

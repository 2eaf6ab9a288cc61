#include "helper/service/HelperStateSubscriptionHub.hpp"

#include <algorithm>

#include "helper/service/HelperStateSubscription.hpp"

namespace vesk {

std::shared_ptr<HelperStateSubscriptionHub> HelperStateSubscriptionHub::make(HelperMonitorFactory makeMonitor,
                                                                             HelperQueueFactory makeQueue) {
    return std::shared_ptr<HelperStateSubscriptionHub>(new HelperStateSubscriptionHub(std::move(makeMonitor), std::move(makeQueue)));
}

HelperStateSubscriptionHub::~HelperStateSubscriptionHub() {
    HelperSystemEventMonitorPtr monitor;
    {
        MutexLock lock(mutex_);
        monitor = std::move(monitor_);
    }
    if (monitor) monitor->cancel();
}

void HelperStateSubscriptionHub::add(const std::shared_ptr<HelperStateSubscription>& subscription) {
    HelperSystemEventMonitorPtr starting;
    {
        MutexLock lock(mutex_);
        // Entries of subscriptions that went without a remove (destroyed) are dropped here.
        std::erase_if(subscriptions_, [](const Entry& entry) { return entry.subscription.expired(); });
        subscriptions_.push_back({subscription.get(), subscription});
        if (!monitor_) {
            std::weak_ptr<HelperStateSubscriptionHub> weak = weak_from_this();
            monitor_ = makeMonitor_([weak] {
                if (auto hub = weak.lock()) hub->changed();
            });
            starting = monitor_;
        }
    }
    if (!starting) return;
    // Whatever starts keeps running; fewer sources only mean fewer kinds of push.
    (void)starting->startAll();
    (void)starting->startSessionFilesMonitor();
}

void HelperStateSubscriptionHub::remove(const HelperStateSubscription* subscription) {
    MutexLock lock(mutex_);
    // Compared by address: locking an entry here could make this the last
    // owner of another subscription, whose destruction removes it, under this lock.
    std::erase_if(subscriptions_, [subscription](const Entry& entry) { return entry.address == subscription; });
}

void HelperStateSubscriptionHub::changed() {
    std::vector<std::shared_ptr<HelperStateSubscription>> live;
    {
        MutexLock lock(mutex_);
        for (const Entry& entry : subscriptions_)
            if (auto subscription = entry.subscription.lock()) live.push_back(std::move(subscription));
    }
    // Outside the lock: what a subscription does with the news is its own.
    for (const auto& subscription : live) subscription->changeObserved();
}

}  // namespace vesk

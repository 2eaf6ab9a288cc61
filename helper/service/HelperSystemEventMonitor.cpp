#include "helper/service/HelperSystemEventMonitor.hpp"

namespace vesk {

std::shared_ptr<HelperSystemEventMonitor> HelperSystemEventMonitor::make(DispatchQueuePtr queue, SystemEventSourcesPtr sources,
                                                                         std::function<void()> onChange) {
    return std::shared_ptr<HelperSystemEventMonitor>(
        new HelperSystemEventMonitor(std::move(queue), std::move(sources), std::move(onChange)));
}

HelperSystemEventMonitor::~HelperSystemEventMonitor() { cancel(); }

bool HelperSystemEventMonitor::startSource(SystemEventKind kind) {
    {
        MutexLock lock(lock_);
        if (cancelled_) return false;
    }
    SystemEventSourcePtr source = sources_->make(kind);
    if (!source) return false;
    std::weak_ptr<HelperSystemEventMonitor> weak = weak_from_this();
    if (!source->start(*queue_, [weak] {
            if (auto monitor = weak.lock()) monitor->scheduleChange();
        })) {
        return false;
    }
    MutexLock lock(lock_);
    // A cancel that ran meanwhile must not leave this source running.
    if (cancelled_) {
        source->cancel();
        return false;
    }
    running_.push_back(std::move(source));
    return true;
}

bool HelperSystemEventMonitor::startAll() {
    const bool systemConfiguration = startSystemConfigurationMonitor();
    const bool routing = startRoutingMonitor();
    const bool preferences = startPreferencesMonitor();
    const bool usb = startUSBMonitor();
    return systemConfiguration && routing && preferences && usb;
}

void HelperSystemEventMonitor::scheduleChange() {
    DispatchHandle previous;
    {
        MutexLock lock(lock_);
        if (cancelled_) return;
        previous = std::move(pendingNotification_);
    }
    if (previous) previous->cancel();
    std::weak_ptr<HelperSystemEventMonitor> weak = weak_from_this();
    DispatchHandle next = queue_->asyncAfter(debounce, [weak] {
        if (auto monitor = weak.lock()) monitor->fire();
    });
    MutexLock lock(lock_);
    if (cancelled_) {
        next->cancel();
        return;
    }
    // Events come from the monitor's own queue, one at a time, but a stray
    // caller on another thread must not leave two items armed.
    if (pendingNotification_) pendingNotification_->cancel();
    pendingNotification_ = std::move(next);
}

void HelperSystemEventMonitor::fire() {
    {
        MutexLock lock(lock_);
        if (cancelled_) return;
        pendingNotification_.reset();
    }
    onChange_();
}

void HelperSystemEventMonitor::cancel() {
    DispatchHandle pending;
    std::vector<SystemEventSourcePtr> running;
    {
        MutexLock lock(lock_);
        if (cancelled_) return;
        cancelled_ = true;
        pending = std::move(pendingNotification_);
        running.swap(running_);
    }
    if (pending) pending->cancel();
    for (const SystemEventSourcePtr& source : running) source->cancel();
}

}  // namespace vesk

/*
 * Turns bursts of source events into single handler calls. Each started source reports into
 * scheduleChange, which keeps up to two timed items on the queue, one moved back by each event and
 * one left where the first event put it; whichever comes due first reaches fire, which takes both
 * and calls the handler with lock_ released. Sources and timed items hold only weak pointers, so
 * they do not keep the monitor alive, and cancelled_, once set, stays set.
 */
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
    // Weak, because the source ends up in running_: a strong pointer in its callback could make a
    // cycle that keeps the monitor from being destroyed.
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
    // Each result is stored first, since chaining the calls with && would stop at the first
    // failure and leave the later sources unstarted.
    const bool systemConfiguration = startSystemConfigurationMonitor();
    const bool routing = startRoutingMonitor();
    const bool preferences = startPreferencesMonitor();
    const bool usb = startUSBMonitor();
    return systemConfiguration && routing && preferences && usb;
}

void HelperSystemEventMonitor::scheduleChange() {
    DispatchHandle previous;
    bool armDeadline = false;
    {
        MutexLock lock(lock_);
        if (cancelled_) return;
        previous = std::move(pendingNotification_);
        // With events every 30 ms from 0, the quiet item moves to 130, 160 and so on, but the
        // deadline stays at 500 ms and makes the call there.
        armDeadline = !deadlineNotification_;
    }
    if (previous) previous->cancel();
    std::weak_ptr<HelperSystemEventMonitor> weak = weak_from_this();
    const auto fireLater = [&](std::chrono::milliseconds delay) {
        return queue_->asyncAfter(delay, [weak] {
            if (auto monitor = weak.lock()) monitor->fire();
        });
    };
    DispatchHandle next = fireLater(debounce);
    DispatchHandle deadline = armDeadline ? fireLater(maximumDelay) : nullptr;
    MutexLock lock(lock_);
    // A cancel that ran while the lock was free could not see these two new items, so they are
    // cancelled here.
    if (cancelled_) {
        next->cancel();
        if (deadline) deadline->cancel();
        return;
    }
    // Events come from the monitor's own queue, one at a time, but a stray
    // caller on another thread must not leave two items armed.
    if (pendingNotification_) pendingNotification_->cancel();
    pendingNotification_ = std::move(next);
    if (deadline) {
        if (deadlineNotification_) deadlineNotification_->cancel();
        deadlineNotification_ = std::move(deadline);
    }
}

void HelperSystemEventMonitor::fire() {
    DispatchHandle quiet;
    DispatchHandle deadline;
    {
        MutexLock lock(lock_);
        if (cancelled_) return;
        // Whichever wait ran out first answers for every event so far.
        quiet = std::move(pendingNotification_);
        deadline = std::move(deadlineNotification_);
    }
    // The other item must not make a second call: with events at 0 and 450 ms the deadline fires
    // at 500 ms, and the quiet item due at 550 ms is dropped.
    if (quiet) quiet->cancel();
    if (deadline) deadline->cancel();
    onChange_();
}

void HelperSystemEventMonitor::cancel() {
    DispatchHandle pending;
    DispatchHandle deadline;
    std::vector<SystemEventSourcePtr> running;
    {
        MutexLock lock(lock_);
        // A second cancel ends here, so the destructor may follow an explicit one.
        if (cancelled_) return;
        cancelled_ = true;
        pending = std::move(pendingNotification_);
        deadline = std::move(deadlineNotification_);
        running.swap(running_);
    }
    if (pending) pending->cancel();
    if (deadline) deadline->cancel();
    for (const SystemEventSourcePtr& source : running) source->cancel();
}

}  // namespace vesk

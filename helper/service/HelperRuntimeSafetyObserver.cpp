/*
 * Connects system events to the session runtime: startMonitoring builds a monitor whose callback
 * runs safetyCheck, which takes a new sharing reading and passes its state to the runtime.
 */
#include "helper/service/HelperRuntimeSafetyObserver.hpp"

namespace vesk {

std::shared_ptr<HelperRuntimeSafetyObserver> HelperRuntimeSafetyObserver::make(SessionRuntimePtr runtime,
                                                                               PreflightCollectorPtr collector) {
    return std::shared_ptr<HelperRuntimeSafetyObserver>(new HelperRuntimeSafetyObserver(std::move(runtime), std::move(collector)));
}

void HelperRuntimeSafetyObserver::startMonitoring(const HelperMonitorFactory& makeMonitor) {
    {
        MutexLock lock(mutex_);
        // The attempt is marked under the lock before the monitor is built, so a second or
        // concurrent call returns without starting another.
        if (monitoringAttempted_) return;
        monitoringAttempted_ = true;
    }
    // The observer owns the monitor, so a strong pointer in its callback would keep both alive for
    // ever.
    std::weak_ptr<HelperRuntimeSafetyObserver> weak = weak_from_this();
    HelperSystemEventMonitorPtr monitor = makeMonitor([weak] {
        if (auto observer = weak.lock()) observer->safetyCheck();
    });
    if (!monitor->startAll()) {
        // The sources that did start are released; there is no retry.
        monitor->cancel();
        return;
    }
    MutexLock lock(mutex_);
    monitor_ = std::move(monitor);
    monitoringActive_ = true;
}

void HelperRuntimeSafetyObserver::safetyCheck() {
    (void)runtime_->status(collector_->internetSharingObservation().state);
}

}  // namespace vesk

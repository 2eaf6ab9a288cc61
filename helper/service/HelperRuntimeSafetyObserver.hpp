#pragma once
// The process-wide safety watch: one event monitor whose debounced events
// re-run the session status, which enforces the running session's safety
// rules. Monitoring is active only when all four event sources started; it
// is decided once, at start-up, before any connection is accepted.

#include <atomic>
#include <memory>

#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "helper/service/HelperStateSubscription.hpp"
#include "helper/preflight/PreflightCollector.hpp"
#include "helper/session/SessionRuntime.hpp"

namespace vesk {

class HelperRuntimeSafetyObserver : public std::enable_shared_from_this<HelperRuntimeSafetyObserver> {
public:
    // `collector` is bound to no controller bundle; only its Internet Sharing reading is used.
    static std::shared_ptr<HelperRuntimeSafetyObserver> make(SessionRuntimePtr runtime, PreflightCollectorPtr collector);

    // Starts the monitor once: all four sources, each attempted; when any
    // failed, the monitor is cancelled and monitoring stays inactive for good.
    void startMonitoring(const HelperMonitorFactory& makeMonitor) VESK_EXCLUDES(mutex_);
    bool isMonitoringActive() const { return monitoringActive_.load(); }
    // A fresh Internet Sharing reading handed to the status operation; the answer is not needed.
    void safetyCheck();

private:
    HelperRuntimeSafetyObserver(SessionRuntimePtr runtime, PreflightCollectorPtr collector)
        : runtime_(std::move(runtime)), collector_(std::move(collector)) {}

    const SessionRuntimePtr runtime_;
    const PreflightCollectorPtr collector_;
    Mutex mutex_;
    HelperSystemEventMonitorPtr monitor_ VESK_GUARDED_BY(mutex_);
    bool monitoringAttempted_ VESK_GUARDED_BY(mutex_) = false;
    std::atomic<bool> monitoringActive_{false};
};

}  // namespace vesk

/*
 * Answers a state request once, then pushes a freshly encoded answer when an event monitor reports
 * and the answer has changed. start replies first and creates the monitor afterwards; the
 * monitor's callback leads to publishChangeIfNeeded, and a failed send there leads to cancel. One
 * lock guards the connection, the monitor, the last answer and the cancelled flag, and it is not
 * held while observing, pushing or cancelling the monitor.
 */
#include "helper/HelperStateSubscription.hpp"

#include "helper/VeskPrivilegedHelperService.hpp"

namespace vesk {

std::shared_ptr<HelperStateSubscription> HelperStateSubscription::make(OperatorHelperRequest request,
                                                                       std::weak_ptr<IpcConnection> connection,
                                                                       Observe observe, HelperMonitorFactory makeMonitor) {
    return std::shared_ptr<HelperStateSubscription>(
        new HelperStateSubscription(std::move(request), std::move(connection), std::move(observe), std::move(makeMonitor)));
}

HelperStateSubscription::~HelperStateSubscription() { cancel(); }

void HelperStateSubscription::start(const std::function<void(Bytes)>& reply) {
    std::shared_ptr<IpcConnection> connection = connection_.lock();
    if (!connection) {
        reply({});
        return;
    }
    Bytes first = encodeHelperResponse(observe_(request_));
    {
        MutexLock lock(lock_);
        if (cancelled_) {
            reply({});
            return;
        }
        // Kept while started, so pushes can go out; released by cancel.
        observer_ = connection;
        latestResponseData_ = first;
    }
    reply(std::move(first));

    // The subscription owns the monitor, so a strong reference in the monitor's callback would
    // form a cycle and keep the destructor from running.
    std::weak_ptr<HelperStateSubscription> weak = weak_from_this();
    HelperSystemEventMonitorPtr monitor = makeMonitor_([weak] {
        if (auto subscription = weak.lock()) subscription->publishChangeIfNeeded();
    });
    {
        MutexLock lock(lock_);
        // cancel may have run since the first check and found no monitor to take, so this one is
        // dropped here and not started.
        if (cancelled_) {
            monitor.reset();
        } else {
            eventMonitor_ = monitor;
        }
    }
    if (!monitor) return;
    // Whatever starts keeps running; fewer sources only mean fewer kinds of push.
    (void)monitor->startAll();
    (void)monitor->startSessionFilesMonitor();
}

void HelperStateSubscription::publishChangeIfNeeded() {
    Bytes answer = encodeHelperResponse(observe_(request_));
    std::shared_ptr<IpcConnection> observer;
    {
        MutexLock lock(lock_);
        if (cancelled_ || !observer_) return;
        if (latestResponseData_ && *latestResponseData_ == answer) return;
        latestResponseData_ = answer;
        observer = observer_;
    }
    if (!observer->send(IpcMessageKind::stateUpdate, answer.span())) cancel();
}

void HelperStateSubscription::cancel() {
    HelperSystemEventMonitorPtr monitor;
    std::shared_ptr<IpcConnection> observer;
    {
        MutexLock lock(lock_);
        if (cancelled_) return;
        cancelled_ = true;
        observer = std::move(observer_);
        monitor = std::move(eventMonitor_);
    }
    // Called after the lock is released, so a callback still waiting for the lock can finish.
    if (monitor) monitor->cancel();
}

bool HelperStateSubscription::isCancelled() const {
    MutexLock lock(lock_);
    return cancelled_;
}

}  // namespace vesk

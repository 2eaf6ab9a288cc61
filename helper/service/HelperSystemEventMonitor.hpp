#pragma once
// Watches the system events that can invalidate a running session or change
// what the console shows, and calls its owner's handler once per burst: 100 ms
// after the last event (a trailing-edge debounce), on the monitor's serial
// queue, and at the latest 500 ms after the first event the handler has not
// yet seen, however closely the events follow each other: a phone that
// queries every few milliseconds (each query a line in the session's DNS
// log) would otherwise hold every call back for as long as it kept going.
// Two kinds of owner exist: the process-wide safety observer and each state
// subscription.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/events/SystemEventSource.hpp"

namespace vesk {

class HelperSystemEventMonitor : public std::enable_shared_from_this<HelperSystemEventMonitor> {
public:
    static constexpr std::string_view queueLabel = "com.tessaline.nodus.helper.system-events";
    static constexpr std::chrono::milliseconds debounce{100};
    // The longest an event waits for the handler while more keep coming.
    static constexpr std::chrono::milliseconds maximumDelay{500};

    // Nothing is started yet; `queue` is the monitor's own serial queue.
    static std::shared_ptr<HelperSystemEventMonitor> make(DispatchQueuePtr queue, SystemEventSourcesPtr sources,
                                                          std::function<void()> onChange);
    ~HelperSystemEventMonitor();

    // Each starts one source and is true when it runs; each runs once per monitor.
    bool startSystemConfigurationMonitor() { return startSource(SystemEventKind::networkState); }
    bool startRoutingMonitor() { return startSource(SystemEventKind::routes); }
    bool startPreferencesMonitor() { return startSource(SystemEventKind::preferences); }
    bool startUSBMonitor() { return startSource(SystemEventKind::usbDevices); }
    // The four in the order above, each attempted whatever the others gave;
    // true when all four run.
    bool startAll();
    // The session directories' files: a live session's status and logs,
    // which change what the console shows without any system event.
    bool startSessionFilesMonitor() { return startSource(SystemEventKind::sessionFiles); }

    // Records that something changed: restarts the quiet-period wait, and
    // starts the maximum wait unless one already runs.
    void scheduleChange() VESK_EXCLUDES(lock_);
    // Stops everything; no handler call follows, even one already due. Any thread, any number of times.
    void cancel() VESK_EXCLUDES(lock_);

private:
    HelperSystemEventMonitor(DispatchQueuePtr queue, SystemEventSourcesPtr sources, std::function<void()> onChange)
        : queue_(std::move(queue)), sources_(std::move(sources)), onChange_(std::move(onChange)) {}
    bool startSource(SystemEventKind kind) VESK_EXCLUDES(lock_);
    void fire() VESK_EXCLUDES(lock_);

    const DispatchQueuePtr queue_;
    const SystemEventSourcesPtr sources_;
    const std::function<void()> onChange_;
    Mutex lock_;
    bool cancelled_ VESK_GUARDED_BY(lock_) = false;
    // The quiet-period wait, and the maximum wait since the first event not yet handled.
    DispatchHandle pendingNotification_ VESK_GUARDED_BY(lock_);
    DispatchHandle deadlineNotification_ VESK_GUARDED_BY(lock_);
    std::vector<SystemEventSourcePtr> running_ VESK_GUARDED_BY(lock_);
};

using HelperSystemEventMonitorPtr = std::shared_ptr<HelperSystemEventMonitor>;

}  // namespace vesk

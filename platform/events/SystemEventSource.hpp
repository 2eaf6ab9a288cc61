#pragma once
// The system events that can invalidate a running session or change what the
// console shows: network link and address state, the routing table, files
// under the network preferences directory, USB devices arriving or leaving,
// and the files of the helper's own sessions (a session's status and logs
// move on without any system event). A source reports that something of its
// kind happened, never what.

#include <functional>
#include <memory>

#include "VeskCore/foundations/Enum.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace vesk {

// In the order a monitor starts them.
VESK_ENUM(SystemEventKind, networkState, routes, preferences, usbDevices, sessionFiles)

class SystemEventSource {
public:
    virtual ~SystemEventSource() = default;
    // Starts watching; `onEvent` then runs on `queue` for what the source
    // sees. False when it cannot start, with nothing of it left open. Once per source.
    virtual bool start(DispatchQueue& queue, std::function<void()> onEvent) = 0;
    // Stops watching and releases what start opened; idempotent, any thread.
    virtual void cancel() = 0;
};

using SystemEventSourcePtr = std::unique_ptr<SystemEventSource>;

class SystemEventSources {
public:
    virtual ~SystemEventSources() = default;
    // A new, not yet started source of the kind.
    virtual SystemEventSourcePtr make(SystemEventKind kind) = 0;
};

using SystemEventSourcesPtr = std::shared_ptr<SystemEventSources>;

}  // namespace vesk

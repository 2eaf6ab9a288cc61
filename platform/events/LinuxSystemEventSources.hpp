#pragma once
// The event sources on Linux: rtnetlink link and address notifications for
// the network state, rtnetlink route notifications for the routing table,
// inotify on the preferences directory (writes, renames, deletions), and the
// kernel's uevents for USB devices added or removed.

#include <span>
#include <string>
#include <string_view>

#include "platform/events/SystemEventSource.hpp"

namespace vesk {

class LinuxSystemEventSources final : public SystemEventSources {
public:
    static constexpr std::string_view defaultPreferencesDirectory = "/Library/Preferences/SystemConfiguration";

    explicit LinuxSystemEventSources(std::string preferencesDirectory = std::string(defaultPreferencesDirectory))
        : preferencesDirectory_(std::move(preferencesDirectory)) {}

    SystemEventSourcePtr make(SystemEventKind kind) override;

private:
    std::string preferencesDirectory_;
};

// True for a kernel uevent ("ACTION@DEVPATH", then NUL-separated KEY=VALUE
// fields) that announces a whole USB device (not one of its interfaces)
// being added or removed.
bool isUsbDeviceArrivalOrRemoval(std::span<const std::uint8_t> message);

}  // namespace vesk

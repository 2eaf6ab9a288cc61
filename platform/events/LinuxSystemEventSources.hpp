#pragma once
// The event sources on Linux: rtnetlink link and address notifications for
// the network state, rtnetlink route notifications for the routing table,
// inotify on the preferences directory (writes, renames, deletions), the
// kernel's uevents for USB devices added or removed, and inotify on the
// session root and each session directory in it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/events/SystemEventSource.hpp"

namespace vesk {

class LinuxSystemEventSources final : public SystemEventSources {
public:
    static constexpr std::string_view defaultPreferencesDirectory = "/Library/Preferences/SystemConfiguration";

    // Without a session root, session file sources cannot start. Within a
    // session directory only the named files count (every file when none
    // are named); a directory appearing in the root always does.
    explicit LinuxSystemEventSources(std::string preferencesDirectory = std::string(defaultPreferencesDirectory),
                                     std::string sessionRoot = {}, std::vector<std::string> sessionFileNames = {})
        : preferencesDirectory_(std::move(preferencesDirectory)),
          sessionRoot_(std::move(sessionRoot)),
          sessionFileNames_(std::move(sessionFileNames)) {}

    SystemEventSourcePtr make(SystemEventKind kind) override;

private:
    std::string preferencesDirectory_;
    std::string sessionRoot_;
    std::vector<std::string> sessionFileNames_;
};

// True for a kernel uevent ("ACTION@DEVPATH", then NUL-separated KEY=VALUE
// fields) that announces a whole USB device (not one of its interfaces)
// being added or removed.
bool isUsbDeviceArrivalOrRemoval(std::span<const std::uint8_t> message);

}  // namespace vesk

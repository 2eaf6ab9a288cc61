#pragma once
// What an attached device says about itself, added to the identity the
// IORegistry gave it: lockdown answers through the device tools
// (libimobiledevice's, where the machine has them), else Xcode's device
// list, else nothing. Results are
// kept per device for 60 seconds so that the repeated preflights of a state
// subscription do not query the phone each time. Never fails.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "VeskCore/contract/OperatorUSBDeviceIdentity.hpp"
#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "platform/process/ToolRunner.hpp"

namespace vesk {

// The device tools, libimobiledevice's.
struct DeviceTools {
    std::string info;  // ideviceinfo
    std::string list;  // idevice_id
    bool operator==(const DeviceTools&) const = default;

    // The tools at these paths, when both are executable files that only
    // root could have put there (the helper runs them as root on every
    // preflight); none when either is missing, which the enrichment then
    // does without.
    static std::optional<DeviceTools> installed(const std::string& info, const std::string& list);
};

class DeviceIdentityEnricher {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds cacheLifetime{60};
    static constexpr std::string_view publicLockdownSource = "libimobiledevice public lockdownd";
    static constexpr std::string_view trustedLockdownSource = "libimobiledevice trusted lockdownd";
    static constexpr std::string_view xcodeSource = "Xcode xctrace";

    DeviceIdentityEnricher(ToolRunnerPtr runner, std::optional<DeviceTools> tools, std::string xcrunPath,
                           Clock clock = [] { return std::chrono::steady_clock::now(); });

    // The cached enrichment: a fresh entry for the device's UDID gives its
    // lockdown fields over the device's own USB fields; otherwise the device
    // is asked and the answer kept for 60 seconds. A device without UDID is
    // returned as it is and never kept.
    OperatorUSBDeviceIdentity enrich(const OperatorUSBDeviceIdentity& device);
    // Lockdown answers, falling back to Xcode's list when the tools are
    // absent, do not list the device, or give none of the model values.
    OperatorUSBDeviceIdentity enrichUncached(const OperatorUSBDeviceIdentity& device) const;
    // The name and iOS version from Xcode's device list, where the identity has none.
    OperatorUSBDeviceIdentity enrichFromXcode(const OperatorUSBDeviceIdentity& device) const;

    const std::optional<DeviceTools>& tools() const { return tools_; }

private:
    struct CacheEntry {
        std::chrono::steady_clock::time_point expiresAt;
        OperatorUSBDeviceIdentity value;
    };

    std::optional<std::string> answer(const std::vector<std::string>& arguments) const;

    ToolRunnerPtr runner_;
    std::optional<DeviceTools> tools_;
    std::string xcrunPath_;
    Clock clock_;
    // Held only to look up or store an entry, never while a tool runs.
    Mutex mutex_;
    std::map<std::string, CacheEntry> cache_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk

#pragma once
// The helper's read-only preflight: whether there is an upstream route,
// which supported Apple device is attached over USB, which of the Mac's USB
// network interfaces belongs to it, whether Internet Sharing is off and
// whether the host firewall would let the phone's traffic through,
// assembled into one snapshot with the ordered sentences that still block
// Start. Changes nothing on the system; never fails.
//
// One collector per controller connection, made with that controller's
// bundle (its device identities enriched through the machine's device
// tools); one without a bundle for the process-wide safety checks. Two calls on one collector may
// overlap: they share only the enricher's device cache.

#include <optional>
#include <string>

#include "helper/preflight/DeviceIdentityEnricher.hpp"
#include "helper/preflight/LocalNetworkObserver.hpp"
#include "helper/preflight/PreflightCollector.hpp"
#include "helper/preflight/PreflightToolPaths.hpp"
#include "platform/process/ToolRunner.hpp"

namespace vesk {

namespace PreflightTexts {
inline constexpr std::string_view noDefaultRoute = "No default upstream route is available.";
inline constexpr std::string_view internetSharingActive = "macOS Internet Sharing is active.";
// After it, what shares: " Shared by: " and the names, "; " between them.
inline constexpr std::string_view sharedBy = " Shared by: ";
inline constexpr std::string_view internetSharingUnverified =
    "macOS Internet Sharing state could not be verified; Start remains blocked.";
inline constexpr std::string_view noUsableInterface = "No usable iPhone USB network interface was detected.";
inline constexpr std::string_view noDevice = "No iPhone USB device was detected.";
// A device's interface that still has the name Linux gave it: prefix, the
// name, the rest, then the name again, which ends the command.
inline constexpr std::string_view linuxNamedInterfacePrefix = "The iPhone USB network interface ";
inline constexpr std::string_view linuxNamedInterfaceMiddle =
    " still has the name Linux gave it, which the helper cannot use; the helper's udev rule names it when the iPhone is "
    "plugged in. Unplug the iPhone and plug it in again, or run as root: udevadm trigger --action=add /sys/class/net/";
}  // namespace PreflightTexts

class ReadOnlyPreflightCollector final : public PreflightCollector {
public:
    ReadOnlyPreflightCollector(const std::optional<std::string>& divezeravaBundle, ToolRunnerPtr runner,
                               PreflightToolPaths paths = {},
                               DeviceIdentityEnricher::Clock clock = [] { return std::chrono::steady_clock::now(); });

    // The factory the daemon builds its collectors with.
    static PreflightCollectorFactory factory(ToolRunnerPtr runner, PreflightToolPaths paths = {});

    OperatorPreflightSnapshot collect() override;
    OperatorInternetSharingProbeObservation internetSharingObservation() override;

    // The device tools, when the collector serves a controller and both passed their check.
    const std::optional<DeviceTools>& deviceTools() const { return enricher_.tools(); }
    const LocalNetworkObserver& network() const { return network_; }

private:
    // Standard output of a run that exited 0, else nothing.
    std::string readData(const std::string& executable, const std::vector<std::string>& arguments) const;

    ToolRunnerPtr runner_;
    LocalNetworkObserver network_;
    DeviceIdentityEnricher enricher_;
};

}  // namespace vesk

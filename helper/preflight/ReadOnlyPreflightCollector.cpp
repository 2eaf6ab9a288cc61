/*
 * Builds one readiness snapshot from a single pass over the system's tools. The route, hardware
 * ports and device registry are read first; the registry yields the phones, which the enricher
 * completes, and then the interfaces a session could use. Sharing, the host firewall and
 * NetworkManager are asked afterwards, and whatever stands in the way becomes a sentence in the
 * list of blocking reasons. That list decides readiness, so a new obstacle has to be added to it
 * before readiness is computed.
 */
#include "helper/preflight/ReadOnlyPreflightCollector.hpp"

#include <algorithm>

#include "VeskCore/contract/IOSUSBDeviceInventory.hpp"
#include "VeskCore/contract/OperatorHelperRequest.hpp"
#include "VeskCore/foundations/Bytes.hpp"

namespace vesk {

namespace {

// A controller's collector asks the device itself through the machine's
// device tools; the safety checks' collector, made without one, never does.
std::optional<DeviceTools> toolsOf(const std::optional<std::string>& bundle, const PreflightToolPaths& paths) {
    if (!bundle) return std::nullopt;
    return DeviceTools::installed(paths.ideviceinfo, paths.ideviceID);
}

}  // namespace

// One runner serves this class, the observer and the enricher, so their tool runs share one
// sequence. paths is copied into network_ rather than moved, because the enricher's arguments
// still read it.
ReadOnlyPreflightCollector::ReadOnlyPreflightCollector(const std::optional<std::string>& divezeravaBundle,
                                                       ToolRunnerPtr runner, PreflightToolPaths paths,
                                                       DeviceIdentityEnricher::Clock clock)
    : runner_(runner),
      network_(runner, paths),
      enricher_(runner, toolsOf(divezeravaBundle, paths), paths.xcrun, std::move(clock)) {}

// The returned function owns its runner and paths and may outlive this call. Each use makes a new
// collector with the same runner and the default clock.
PreflightCollectorFactory ReadOnlyPreflightCollector::factory(ToolRunnerPtr runner, PreflightToolPaths paths) {
    return [runner = std::move(runner), paths = std::move(paths)](const std::optional<std::string>& bundlePath) {
        return std::make_shared<ReadOnlyPreflightCollector>(bundlePath, runner, paths);
    };
}

// A non-zero status discards what was printed as well, so a registry listing cut short by a
// failure is not parsed as if it were whole.
std::string ReadOnlyPreflightCollector::readData(const std::string& executable, const std::vector<std::string>& arguments) const {
    CommandResult result = runner_->run(executable, arguments);
    return result.status == 0 ? std::move(result.output) : std::string();
}

OperatorInternetSharingProbeObservation ReadOnlyPreflightCollector::internetSharingObservation() {
    return network_.internetSharingObservation();
}

OperatorPreflightSnapshot ReadOnlyPreflightCollector::collect() {
    const PreflightToolPaths& paths = network_.paths();
    const std::optional<std::string> defaultRoute =
        LocalNetworkObserver::interfaceName(network_.output(paths.route, {"-n", "get", "default"}));
    const std::string hardwarePorts = network_.output(paths.networksetup, {"-listallhardwareports"});
    // One registry reading supplies both the devices and the tethering interfaces, so the two
    // describe the same moment.
    const std::string registry = readData(paths.ioreg, {"-a", "-l", "-w0", "-p", "IOService"});

    std::vector<OperatorUSBDeviceIdentity> devices = IOSUSBDeviceInventory::parseIORegistryXML(byteSpan(registry));
    for (OperatorUSBDeviceIdentity& device : devices) device = enricher_.enrich(device);
    const std::vector<std::string> tethering = IOSUSBDeviceInventory::publicTetheringInterfaces(byteSpan(registry));

    std::vector<std::string> candidates;
    std::optional<OperatorUSBDeviceIdentity> connectedDevice;
    if (!devices.empty()) {
        candidates = network_.phoneInterfaceCandidates(tethering, hardwarePorts, devices);
        // Prefers the first device that owns a candidate: with phones on en5 and en7 and only en7
        // usable, the second is chosen. Candidates can also come from hardware ports that no
        // device lists, in which case the first device stands in.
        const auto owner = std::find_if(devices.begin(), devices.end(), [&](const OperatorUSBDeviceIdentity& device) {
            return std::any_of(device.networkInterfaces().begin(), device.networkInterfaces().end(), [&](const std::string& name) {
                return std::find(candidates.begin(), candidates.end(), name) != candidates.end();
            });
        });
        connectedDevice = owner != devices.end() ? *owner : devices.front();
    }

    // Read once, so that the reason given and the state in the snapshot cannot disagree.
    const LocalNetworkObserver::InternetSharingReading reading = network_.internetSharingReading();
    const OperatorInternetSharingProbeObservation& sharing = reading.observation;

    std::vector<std::string> reasons;
    if (!defaultRoute) reasons.emplace_back(PreflightTexts::noDefaultRoute);
    if (sharing.state == OperatorInternetSharingState::active) {
        std::string reason(PreflightTexts::internetSharingActive);
        // Two entries "a" and "b" are appended as "a; b" after the introducing text, then closed
        // with a full stop. With no entries the plain sentence stays as it is.
        for (std::size_t i = 0; i < reading.sharedBy.size(); ++i)
            reason += (i == 0 ? std::string(PreflightTexts::sharedBy) : std::string("; ")) + reading.sharedBy[i];
        if (!reading.sharedBy.empty()) reason += ".";
        reasons.push_back(std::move(reason));
    } else if (sharing.state == OperatorInternetSharingState::unknown) {
        reasons.push_back(sharing.blockerDetail.value_or(std::string(PreflightTexts::internetSharingUnverified)));
    }
    if (devices.empty()) {
        reasons.emplace_back(PreflightTexts::noDevice);
    } else if (candidates.empty()) {
        reasons.emplace_back(PreflightTexts::noUsableInterface);
        // An interface the helper cannot take by its name, and how it gets
        // one it can: a command the operator runs as root, so only for a
        // name of letters, digits, "_", "-" and "." (as the kernel and udev
        // name a phone's) that no shell reads otherwise.
        const auto plain = [](const std::string& name) {
            // A leading "-" is refused because a command would take the name for an option.
            return !name.empty() && name.front() != '-' && std::all_of(name.begin(), name.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
            });
        };
        for (const OperatorUSBDeviceIdentity& device : devices)
            for (const std::string& name : device.networkInterfaces()) {
                // A name the helper already accepts, such as en5, is unusable for some other
                // reason, so renaming advice would not help; eth1 would get the advice.
                if (OperatorHelperRequest::isInterfaceName(name) || !plain(name)) continue;
                std::string reason = std::string(PreflightTexts::linuxNamedInterfacePrefix) + name +
                                     std::string(PreflightTexts::linuxNamedInterfaceMiddle) + name;
                // Two devices may list the same interface; the operator sees the advice once.
                if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(std::move(reason));
            }
    }
    // A firewall that would drop the phone's traffic, for each interface a session may use.
    if (defaultRoute) {
        // The firewall question needs both ends of the path, so it is skipped without a default
        // route, whose absence already blocks. Several candidates can meet the same obstacle,
        // which is listed once.
        for (const std::string& candidate : candidates)
            for (std::string& obstacle : network_.hostFirewallObstacles(candidate, *defaultRoute))
                if (std::find(reasons.begin(), reasons.end(), obstacle) == reasons.end()) reasons.push_back(std::move(obstacle));
    }

    // A NetworkManager that would take the gateway address away, and cannot be told not to.
    for (const std::string& candidate : candidates)
        if (auto untold = network_.networkManagerObstacle(candidate);
            untold && std::find(reasons.begin(), reasons.end(), *untold) == reasons.end())
            reasons.push_back(std::move(*untold));

    // Must be computed before the lists are moved into the snapshot below. An empty device or
    // candidate list has already added its own reason, so ready and an empty reason list go
    // together.
    const bool ready = !devices.empty() && !candidates.empty() && reasons.empty();
    const bool detected = !devices.empty();
    return OperatorPreflightSnapshot({
        .macReady = ready,
        .defaultRouteInterface = defaultRoute,
        .phoneInterfaceCandidates = std::move(candidates),
        .connectedIPhoneDetected = detected,
        .connectedDevice = std::move(connectedDevice),
        .connectedDevices = std::move(devices),
        .internetSharingActive = sharing.state == OperatorInternetSharingState::active,
        .internetSharingState = sharing.state,
        .blockingReasons = std::move(reasons),
    });
}

}  // namespace vesk

#pragma once
// Facts about the Mac's own network read from the system's tools: the
// interface a route leaves through, the hardware ports, which USB network
// interface belongs to an attached phone, whether an interface is up and
// holds a link-local address, the private networks routed through which
// interface, the private resolvers, and whether Internet Sharing (another
// service sharing the connection) is on.
// Read-only and stateless; a tool that cannot run or exits non-zero counts
// as having printed nothing, so every failure is a missing observation.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract-runtime/OperatorLocalRouteBinding.hpp"
#include "VeskCore/contract/OperatorInternetSharingProbe.hpp"
#include "VeskCore/contract/OperatorUSBDeviceIdentity.hpp"
#include "helper/preflight/PreflightToolPaths.hpp"
#include "helper/preflight/RuntimeNetworkProbe.hpp"
#include "platform/process/ToolRunner.hpp"

namespace vesk {

// The reason when the host firewall cannot be read: prefix, why, suffix.
inline constexpr std::string_view hostFirewallUnreadablePrefix = "The host firewall could not be read (";
inline constexpr std::string_view hostFirewallUnreadableSuffix = "); Start remains blocked.";
// A DOCKER-USER chain without the session's rules while it runs: prefix, the chain, suffix.
inline constexpr std::string_view passageMissingPrefix = "The host firewall (Docker) drops the phone's forwarded traffic: ";
inline constexpr std::string_view passageMissingSuffix = " no longer holds the session's rules.";

class LocalNetworkObserver {
public:
    LocalNetworkObserver(ToolRunnerPtr runner, PreflightToolPaths paths);

    // The tool's output, or the empty text when it could not run or exited non-zero.
    std::string output(const std::string& executable, const std::vector<std::string>& arguments) const;

    // The trimmed value of the first "interface:" line of a route lookup.
    static std::optional<std::string> interfaceName(std::string_view routeOutput);
    // The valid device names of the hardware ports whose name mentions the
    // iPhone, without duplicates, ascending.
    static std::vector<std::string> iPhoneInterfacesFromHardwarePorts(std::string_view networksetupOutput);
    // The valid device names of every hardware port.
    static std::set<std::string> allHardwarePortInterfaces(std::string_view networksetupOutput);
    // The private IPv4 resolvers that "scutil --dns" names, without duplicates, ascending.
    static std::vector<std::string> resolversIn(std::string_view scutilOutput);
    // The private network routes of a routing table listing that may become
    // bindings, in listing order, before the confirming route lookup.
    static std::vector<OperatorLocalRouteBinding> routeBindingCandidates(std::string_view netstatOutput,
                                                                         const std::optional<std::string>& excluding);

    // The interface is up and running by ifconfig's account.
    bool isInterfaceActive(const std::string& interfaceName) const;
    // ifconfig shows an IPv4 address in 169.254.0.0/16 on the interface.
    bool hasLinkLocalIPv4Address(const std::string& interfaceName) const;
    // The interfaces that may carry the phone's session, without duplicates,
    // ascending: the active registry tethering interfaces named as the helper
    // takes them ("en" and digits) when there are any,
    // else the active iPhone ports, device interfaces and link-local
    // interfaces outside every hardware port.
    std::vector<std::string> phoneInterfaceCandidates(const std::vector<std::string>& tetheringInterfaces,
                                                      std::string_view networksetupOutput,
                                                      const std::vector<OperatorUSBDeviceIdentity>& devices) const;
    // Internet Sharing: whether another service already shares the
    // connection, as the Internet Sharing stand-in observes it; unknown when
    // it cannot tell or cannot run.
    OperatorInternetSharingProbeObservation internetSharingObservation() const;
    // The same reading with what shares, as the stand-in names it (a table,
    // chain and rule, or a connection), when it is active.
    struct InternetSharingReading {
        OperatorInternetSharingProbeObservation observation;
        std::vector<std::string> sharedBy;
    };
    InternetSharingReading internetSharingReading() const;
    // Why the host firewall would drop the phone's traffic between the two
    // interfaces, a sentence for each base chain in the way, each naming
    // the table and chain (or the firewall's service) and what to allow;
    // one sentence saying so when the firewall cannot be read. Before a
    // session, a DOCKER-USER chain that the session's rules would open is
    // no obstacle; while one runs (`sessionRunning`), one that still needs
    // them is.
    // Why NetworkManager could not be told to leave `phoneInterface` alone for a session, or nothing.
    std::optional<std::string> networkManagerObstacle(const std::string& phoneInterface) const;
    std::vector<std::string> hostFirewallObstacles(const std::string& phoneInterface, const std::string& upstreamInterface,
                                                   bool sessionRunning = false) const;
    // The stand-in's report of what shares: the texts of its SharedBy list.
    static std::vector<std::string> sharedByIn(std::string_view report);
    // The private resolvers the system uses now.
    std::vector<std::string> privateRFC1918Resolvers() const;
    // The private networks routed now, each confirmed by a route lookup,
    // leaving out routes through `excluding`; sorted, without duplicates.
    std::vector<OperatorLocalRouteBinding> privateRFC1918RouteBindings(const std::optional<std::string>& excluding) const;

    const PreflightToolPaths& paths() const { return paths_; }

private:
    ToolRunnerPtr runner_;
    PreflightToolPaths paths_;
};

// The session runtime's view of the private networks: what the observer sees now.
class ObservedPrivateNetworkProbe final : public RuntimeNetworkProbe {
public:
    explicit ObservedPrivateNetworkProbe(LocalNetworkObserver observer) : observer_(std::move(observer)) {}
    std::vector<std::string> privateRFC1918Resolvers() override { return observer_.privateRFC1918Resolvers(); }
    std::vector<OperatorLocalRouteBinding> privateRFC1918RouteBindings(const std::string& excludingInterface) override {
        return observer_.privateRFC1918RouteBindings(excludingInterface);
    }
    std::optional<std::string> hostFirewallObstacle(const std::string& phoneInterface, const std::string& upstreamInterface) override {
        std::vector<std::string> obstacles = observer_.hostFirewallObstacles(phoneInterface, upstreamInterface, true);
        if (obstacles.empty()) return std::nullopt;
        return std::move(obstacles.front());
    }

private:
    LocalNetworkObserver observer_;
};

}  // namespace vesk

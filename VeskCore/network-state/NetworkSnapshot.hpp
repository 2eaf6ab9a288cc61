#pragma once
// What the operator's Mac network looked like at one moment: the packet
// filter, Internet Sharing, interfaces, routes, DNS, IPv6, network services
// and the Mac-local baseline. Plain values stored as given: nothing here reads
// or checks the live system. Stable hashes of a snapshot are taken over this
// JSON form, so an absent optional is no key at all, never null.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"

namespace vesk {

struct DavureroState {
    bool pfEnabled = false;
    std::string pfConfChecksum;
    std::vector<std::string> loadedAnchors;  // patterns such as "com.apple/*"
    std::vector<std::string> loadedTables;
    std::map<std::string, std::string> anchorOwnership;  // anchor name to its owner's label
    std::string activeRulesHash;

    bool operator==(const DavureroState&) const = default;
};
VESK_FIELDS(DavureroState, pfEnabled, pfConfChecksum, loadedAnchors, loadedTables, anchorOwnership, activeRulesHash)
VESK_DECLARE_CODER(DavureroState)

// Where Internet Sharing was switched.
VESK_ENUM_RAW(InternetSharingControlSurface,
              (veskUICLI, "vesk_ui_cli"),
              (systemSettingsExternal, "system_settings_external"),
              (unknown, "unknown"))

struct InternetSharingState {
    using ControlSurface = InternetSharingControlSurface;

    bool enabled = false;
    std::optional<std::string> upstreamInterface;    // BSD name of the shared interface
    std::optional<std::string> downstreamInterface;  // BSD name of the interface shared to
    std::optional<std::string> sharingMode;
    bool operatorControlled = false;
    bool veskGated = false;
    ControlSurface controlSurface = ControlSurface::unknown;
    std::optional<std::string> explicitOperatorActionID;

    bool operator==(const InternetSharingState&) const = default;
};
VESK_FIELDS(InternetSharingState, enabled, upstreamInterface, downstreamInterface, sharingMode, operatorControlled,
            veskGated, controlSurface, explicitOperatorActionID)
VESK_DECLARE_CODER(InternetSharingState)

struct InterfaceState {
    std::string name;  // BSD name, e.g. "en0", "bridge100"
    std::string kind;  // e.g. "physical", "bridge"
    bool isUp = false;
    std::vector<std::string> members;  // member interfaces, e.g. of a bridge

    bool operator==(const InterfaceState&) const = default;
};
VESK_FIELDS(InterfaceState, name, kind, isUp, members)
VESK_DECLARE_CODER(InterfaceState)

struct NetworkInterfacesState {
    std::vector<InterfaceState> interfaces;

    bool operator==(const NetworkInterfacesState&) const = default;
};
VESK_FIELDS(NetworkInterfacesState, interfaces)
VESK_DECLARE_CODER(NetworkInterfacesState)

struct RouteEntry {
    std::string destination;             // as the routing table writes it
    std::optional<std::string> gateway;  // absent when the route has no next hop
    std::string interface;

    bool operator==(const RouteEntry&) const = default;
};
VESK_FIELDS(RouteEntry, destination, gateway, interface)
VESK_DECLARE_CODER(RouteEntry)

struct RoutingTableState {
    std::optional<std::string> defaultRouteInterface;  // absent when there is no default route
    std::vector<RouteEntry> staticRoutes;
    std::vector<RouteEntry> utunRoutes;
    std::vector<RouteEntry> bridgeRoutes;

    bool operator==(const RoutingTableState&) const = default;
};
VESK_FIELDS(RoutingTableState, defaultRouteInterface, staticRoutes, utunRoutes, bridgeRoutes)
VESK_DECLARE_CODER(RoutingTableState)

struct DNSConfigurationState {
    std::vector<std::string> resolverOrder;  // in the order the system consults them
    std::vector<std::string> dnsServers;
    std::map<std::string, std::vector<std::string>> scopedResolvers;  // interface name to its resolvers
    std::vector<std::string> searchDomains;

    bool operator==(const DNSConfigurationState&) const = default;
};
VESK_FIELDS(DNSConfigurationState, resolverOrder, dnsServers, scopedResolvers, searchDomains)
VESK_DECLARE_CODER(DNSConfigurationState)

struct IPv6State {
    bool enabled = false;
    std::string configurationMode;  // e.g. "automatic"

    bool operator==(const IPv6State&) const = default;
};
VESK_FIELDS(IPv6State, enabled, configurationMode)
VESK_DECLARE_CODER(IPv6State)

// Each flag is true when the service is active or detected.
struct NetworkServicesState {
    bool vpnActive = false;
    bool proxyActive = false;
    bool socksActive = false;
    bool pacActive = false;  // a proxy auto-configuration is in force
    bool httpProxyActive = false;
    bool captivePortalDetected = false;

    bool operator==(const NetworkServicesState&) const = default;
};
VESK_FIELDS(NetworkServicesState, vpnActive, proxyActive, socksActive, pacActive, httpProxyActive, captivePortalDetected)
VESK_DECLARE_CODER(NetworkServicesState)

// Mac-local traffic that stays allowed during a session.
struct MacLocalBaseline {
    bool loopbackAllowed = false;
    bool localIPCAllowed = false;
    std::vector<std::string> externalSystemExceptions;

    bool operator==(const MacLocalBaseline&) const = default;
};
VESK_FIELDS(MacLocalBaseline, loopbackAllowed, localIPCAllowed, externalSystemExceptions)
VESK_DECLARE_CODER(MacLocalBaseline)

struct NetworkSnapshot {
    DavureroState davurero;  // packet filter
    InternetSharingState internetSharing;
    NetworkInterfacesState interfaces;
    RoutingTableState routes;
    DNSConfigurationState dns;
    IPv6State ipv6;
    NetworkServicesState networkServices;
    MacLocalBaseline macLocalBaseline;

    bool operator==(const NetworkSnapshot&) const = default;
};
VESK_FIELDS(NetworkSnapshot, davurero, internetSharing, interfaces, routes, dns, ipv6, networkServices, macLocalBaseline)
VESK_DECLARE_CODER(NetworkSnapshot)

}  // namespace vesk

#pragma once
// The reference traces through which an enforcement plan proves itself: the
// default-deny tests, the rows of the PF reference policy matrix, and the
// service allowance traces that keep the downstream plane and the Mac control
// plane apart. The dry run builds them; its acceptance checks read them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/policy/PolicyValueTypes.hpp"

namespace vesk {

// Traffic that a plan must refuse.
VESK_ENUM_RAW(PolicyNegativeCase,
              (serviceAddressOnNon443Port, "service_address_on_non_443_port"),
              (arbitraryUDP443WithoutServiceAttribution, "arbitrary_udp_443_without_service_attribution"),
              (directIPWithoutObservation, "direct_ip_without_observation"),
              (externalDNS, "external_dns"),
              (dot, "dot"),
              (dohDestinationNotInPolicy, "doh_destination_not_in_policy"),
              (macControlPlaneFromDownstream, "mac_control_plane_from_downstream"),
              (ipv6, "ipv6"),
              (unsupportedIPv4Protocol, "unsupported_ipv4_protocol"))

struct PolicyNegativeTrace {
    PolicyNegativeCase policyCase = PolicyNegativeCase::serviceAddressOnNon443Port;
    DefaultAction expectedAction = DefaultAction::deny;
    std::string evidence;

    bool operator==(const PolicyNegativeTrace&) const = default;
};
VESK_FIELDS(PolicyNegativeTrace, policyCase, expectedAction, evidence)
VESK_DECLARE_CODER(PolicyNegativeTrace)

// Traffic cases of the session's PF ruleset.
VESK_ENUM_RAW(PFReferencePolicyCase,
              (dhcpToPrivateBootpd, "dhcp_to_private_bootpd"),
              (restrictedDNSUDP, "restricted_dns_udp"),
              (restrictedDNSTCP, "restricted_dns_tcp"),
              (downstreamTCP443, "downstream_tcp_443"),
              (downstreamUDP443, "downstream_udp_443"),
              (statefulUpstreamReply, "stateful_upstream_reply"),
              (serviceTableTCPNon443, "service_table_tcp_non_443"),
              (serviceTableUDPNon443, "service_table_udp_non_443"),
              (unattributedUDP443, "unattributed_udp_443"),
              (externalDNS, "external_dns"),
              (dotTCP, "dot_tcp"),
              (dotUDP, "dot_udp"),
              (macControlPlaneFromDownstream, "mac_control_plane_from_downstream"),
              (ipv6, "ipv6"),
              (icmp, "icmp"),
              (esp, "esp"),
              (gre, "gre"),
              (terminalIPv4Deny, "terminal_ipv4_deny"))

VESK_ENUM_RAW(PFReferenceAction, (pass, "pass"), (deny, "deny"))

struct PFReferencePolicyTrace {
    PFReferencePolicyCase policyCase = PFReferencePolicyCase::dhcpToPrivateBootpd;
    std::string ruleFragment;  // the PF rule text that handles the case
    PFReferenceAction expectedAction = PFReferenceAction::deny;
    bool explicitlyStateful = false;
    bool terminalDeny = false;

    bool operator==(const PFReferencePolicyTrace&) const = default;
};
VESK_FIELDS(PFReferencePolicyTrace, policyCase, ruleFragment, expectedAction, explicitlyStateful, terminalDeny)
VESK_DECLARE_CODER(PFReferencePolicyTrace)

// The downstream device's access to Apple's PPQ and HUMB services.
VESK_ENUM_RAW(ShellReferenceServiceTraceCase, (downstreamPPQHUMB, "downstream_ppq_humb"))

struct ShellReferenceServiceTrace {
    ShellReferenceServiceTraceCase traceCase = ShellReferenceServiceTraceCase::downstreamPPQHUMB;
    PolicyPlane policyPlane = PolicyPlane::downstreamDevice;
    std::vector<std::string> serviceIDs;
    std::vector<std::string> hostnames;
    std::string resolverSource;
    std::string destinationTable;  // PF table that receives the allowed addresses
    std::vector<IPAddress> destinationAddresses;
    std::vector<NetworkProtocol> allowedProtocols;
    std::vector<std::int64_t> allowedPorts;
    bool requiresRestrictedResolverBinding = false;
    std::optional<std::string> controlledInterfaceName;
    std::optional<std::string> macEgressInterfaceName;
    bool reachableFromDownstream = false;
    bool reachableFromMacControlPlane = false;
    bool blockedFromControlledInterface = false;
    std::vector<std::string> evidence;

    bool operator==(const ShellReferenceServiceTrace&) const = default;
};
VESK_FIELDS(ShellReferenceServiceTrace, traceCase, policyPlane, serviceIDs, hostnames, resolverSource,
            destinationTable, destinationAddresses, allowedProtocols, allowedPorts, requiresRestrictedResolverBinding,
            controlledInterfaceName, macEgressInterfaceName, reachableFromDownstream, reachableFromMacControlPlane,
            blockedFromControlledInterface, evidence)
VESK_DECLARE_CODER(ShellReferenceServiceTrace)

}  // namespace vesk

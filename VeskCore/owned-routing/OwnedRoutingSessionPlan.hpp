#pragma once
// An owned-routing session plan: the claimed interface, the session subnet,
// the private DHCP server, the restricted resolver, forwarding and NAT, and
// the runtime evidence proven so far. Readiness turns a plan into ordered
// blockers; a plan with none is ready. Texts compare exactly; nothing is
// validated while decoding.

#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/owned-routing/ControlledInterfaceIdentity.hpp"
#include "VeskCore/owned-routing/NonTargetInterfaceBindingAttestationPacket.hpp"

namespace vesk {

struct OwnedRoutingSubnet {
    std::string cidr;
    std::string gatewayIPv4;  // the resolver listens here; DHCP offers it as the only DNS server
    std::string dhcpRangeStart;
    std::string dhcpRangeEnd;

    bool operator==(const OwnedRoutingSubnet&) const = default;
};
VESK_FIELDS(OwnedRoutingSubnet, cidr, gatewayIPv4, dhcpRangeStart, dhcpRangeEnd)
VESK_DECLARE_CODER(OwnedRoutingSubnet)

struct PrivateDHCPLeasePlan {
    std::string processIdentity;
    std::string configurationPath;
    std::optional<std::string> leaseIdentifier;  // once the device holds a lease
    std::string offeredRouterIPv4;
    std::vector<std::string> offeredDNSServers;

    // Exactly one DNS server is offered and it is the gateway.
    bool offersOnlyRestrictedResolver(const std::string& gatewayIPv4) const;

    bool operator==(const PrivateDHCPLeasePlan&) const = default;
};
VESK_FIELDS(PrivateDHCPLeasePlan, processIdentity, configurationPath, leaseIdentifier, offeredRouterIPv4,
            offeredDNSServers)
VESK_DECLARE_CODER(PrivateDHCPLeasePlan)

struct RestrictedDNSPlan {
    std::string bindInterface;
    std::string bindAddressIPv4;
    std::optional<std::string> allowedClientLeaseIdentifier;
    std::vector<std::string> allowedQNames;
    bool acceptsExternalResolvers = false;

    // Bound to the interface and the gateway, serving one named client, with
    // names to answer and no outside resolvers.
    bool isRestrictedTo(const ControlledInterfaceIdentity& interface, const std::string& gatewayIPv4) const;

    bool operator==(const RestrictedDNSPlan&) const = default;
};
VESK_FIELDS(RestrictedDNSPlan, bindInterface, bindAddressIPv4, allowedClientLeaseIdentifier, allowedQNames,
            acceptsExternalResolvers)
VESK_DECLARE_CODER(RestrictedDNSPlan)

struct ForwardingNATPlan {
    std::string verifiedUpstreamInterface;
    std::string sessionCIDR;
    bool ipv4ForwardingRequired = false;
    bool ipv6ForwardingAllowed = false;
    bool natScopedToSessionSubnet = false;

    bool operator==(const ForwardingNATPlan&) const = default;
};
VESK_FIELDS(ForwardingNATPlan, verifiedUpstreamInterface, sessionCIDR, ipv4ForwardingRequired, ipv6ForwardingAllowed,
            natScopedToSessionSubnet)
VESK_DECLARE_CODER(ForwardingNATPlan)

struct OwnedRoutingRuntimeEvidence {
    std::optional<std::string> snapshotHash;
    std::optional<NonTargetInterfaceBindingAttestationPacket> interfaceBindingAttestation;
    bool emergencyDenyArmed = false;
    bool usableRouteCreated = false;
    bool dhcpLeaseVerified = false;
    bool restrictedResolverVerified = false;
    bool pfPolicyInstalled = false;
    bool alternateUplinkAbsentOrAccounted = false;

    bool operator==(const OwnedRoutingRuntimeEvidence&) const = default;
};
VESK_FIELDS(OwnedRoutingRuntimeEvidence, snapshotHash, interfaceBindingAttestation, emergencyDenyArmed,
            usableRouteCreated, dhcpLeaseVerified, restrictedResolverVerified, pfPolicyInstalled,
            alternateUplinkAbsentOrAccounted)
VESK_DECLARE_CODER(OwnedRoutingRuntimeEvidence)

// In the order readiness tests them.
VESK_ENUM_RAW(OwnedRoutingReadinessBlocker,
              (snapshotMissing, "snapshot_missing"),
              (interfaceIdentityNotCompound, "interface_identity_not_compound"),
              (interfaceBindingAttestationMissing, "interface_binding_attestation_missing"),
              (interfaceBindingAttestationNotForPlan, "interface_binding_attestation_not_for_plan"),
              (emergencyBarrierMissing, "emergency_barrier_missing"),
              (routeUsableBeforeBarrier, "route_usable_before_barrier"),
              (dhcpLeaseMissing, "dhcp_lease_missing"),
              (externalDNSOffered, "external_dns_offered"),
              (resolverNotRestrictedToSession, "resolver_not_restricted_to_session"),
              (natNotScopedToSession, "nat_not_scoped_to_session"),
              (ipv6ForwardingAllowed, "ipv6_forwarding_allowed"),
              (pfPolicyMissing, "pf_policy_missing"),
              (alternateUplinkUnproven, "alternate_uplink_unproven"))

// Ready means no blockers; the record carries no flag of its own.
struct OwnedRoutingReadiness {
    std::vector<OwnedRoutingReadinessBlocker> blockers;

    bool operator==(const OwnedRoutingReadiness&) const = default;
};
VESK_FIELDS(OwnedRoutingReadiness, blockers)
VESK_DECLARE_CODER(OwnedRoutingReadiness)

struct OwnedRoutingSessionPlan {
    std::string schemaVersion;
    std::string sessionID;
    std::string policyHash;
    ControlledInterfaceIdentity controlledInterface;
    std::string upstreamInterface;
    OwnedRoutingSubnet subnet;
    PrivateDHCPLeasePlan dhcp;
    RestrictedDNSPlan resolver;
    ForwardingNATPlan forwardingNAT;
    OwnedRoutingRuntimeEvidence evidence;

    // The tests in order. `now` is only the evaluation time of the
    // attestation packet, which counts when the boundary accepts it.
    // `attestationNonce` is the nonce the packet was made with (its private
    // receipt's): only with it does the packet show which interface, under
    // which claim nonce, it attests, and a packet that does not show this
    // plan's controlled interface is not this plan's, whatever the boundary
    // says of it.
    OwnedRoutingReadiness readiness(Date now, const std::optional<std::string>& attestationNonce) const;

    // The observed identity differs from the claimed one in any field.
    bool invalidated(const ControlledInterfaceIdentity& observed) const { return observed != controlledInterface; }

    // Same session, policy and claimed interface; everything else may differ.
    bool matchesSameSessionClaim(const OwnedRoutingSessionPlan& other) const;

    // Never: every plan proves its own evidence.
    bool canInheritTrust(const OwnedRoutingSessionPlan&) const { return false; }

    bool operator==(const OwnedRoutingSessionPlan&) const = default;
};
VESK_FIELDS(OwnedRoutingSessionPlan, schemaVersion, sessionID, policyHash, controlledInterface, upstreamInterface, subnet,
            dhcp, resolver, forwardingNAT, evidence)
VESK_DECLARE_CODER(OwnedRoutingSessionPlan)

}  // namespace vesk

#pragma once
// The request records that the payloads of the thirteen helper transitions
// carry, and the enumerations they use. Constructing a record checks nothing;
// whether it is acceptable is the payload's validity (HelperWirePayload).
// Where a record repeats the session, policy or snapshot hash, the payload
// must agree with the request's binding.

#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/owned-routing/ControlledInterfaceIdentity.hpp"
#include "VeskCore/owned-routing/OwnedRoutingSessionPlan.hpp"

namespace vesk {

// The parts of the network state a snapshot may collect.
VESK_ENUM(NetworkSnapshotField, davureroState, internetSharingState, networkInterfacesState, routingTableState,
          dnsConfigurationState, ipv6State, networkServicesState, macLocalBaseline)

// What set off an emergency isolation; raw values are the case names.
VESK_ENUM(EmergencyIsolationTrigger, stateDrift, helperLeaseExpired, operatorRequested)

VESK_ENUM_RAW(StopReasonCode,
              (operatorStop, "operator_stop"),
              (rollbackComplete, "rollback_complete"),
              (manualHandoff, "manual_handoff"))

// A reason code shown to the operator; no request carries it.
VESK_ENUM_RAW(OperatorVisibleReasonCode,
              (sessionStart, "session_start"),
              (operatorRequested, "operator_requested"),
              (stateDrift, "state_drift"),
              (helperLeaseExpired, "helper_lease_expired"),
              (rollback, "rollback"),
              (sessionStop, "session_stop"))

struct SessionBindingRequest {
    std::string sessionID;
    std::string policyHash;
    bool operator==(const SessionBindingRequest&) const = default;
};
VESK_FIELDS(SessionBindingRequest, sessionID, policyHash)
VESK_DECLARE_CODER(SessionBindingRequest)

struct SnapshotCollectionRequest {
    std::vector<NetworkSnapshotField> fields;  // 1 to 8, none repeated, in the caller's order
    bool operator==(const SnapshotCollectionRequest&) const = default;
};
VESK_FIELDS(SnapshotCollectionRequest, fields)
VESK_DECLARE_CODER(SnapshotCollectionRequest)

struct VerifyRequest {
    std::string expectedStateHash;
    std::string verificationProfileID;
    bool requiresDynamicAnchorFidelityProof = false;
    bool operator==(const VerifyRequest&) const = default;
};
VESK_FIELDS(VerifyRequest, expectedStateHash, verificationProfileID, requiresDynamicAnchorFidelityProof)
VESK_DECLARE_CODER(VerifyRequest)

struct ArmEmergencyBarrierRequest {
    std::string sessionID;
    std::string policyHash;
    std::string snapshotHash;
    std::string barrierPlanHash;
    std::string preflightHash;
    bool operator==(const ArmEmergencyBarrierRequest&) const = default;
};
VESK_FIELDS(ArmEmergencyBarrierRequest, sessionID, policyHash, snapshotHash, barrierPlanHash, preflightHash)
VESK_DECLARE_CODER(ArmEmergencyBarrierRequest)

struct ClaimRoutingInterfaceRequest {
    std::string sessionID;
    std::string policyHash;
    std::string snapshotHash;
    ControlledInterfaceIdentity controlledInterface;  // must be bound beyond its BSD name
    OwnedRoutingSubnet subnet;                        // cidr and gateway set; the range is free
    std::string preflightHash;
    bool operator==(const ClaimRoutingInterfaceRequest&) const = default;
};
VESK_FIELDS(ClaimRoutingInterfaceRequest, sessionID, policyHash, snapshotHash, controlledInterface, subnet,
            preflightHash)
VESK_DECLARE_CODER(ClaimRoutingInterfaceRequest)

struct StartPrivateDHCPRequest {
    std::string sessionID;
    std::string policyHash;
    std::string snapshotHash;
    std::string controlledInterfaceDigest;
    PrivateDHCPLeasePlan dhcp;  // a lease, one DNS server and a router
    bool operator==(const StartPrivateDHCPRequest&) const = default;
};
VESK_FIELDS(StartPrivateDHCPRequest, sessionID, policyHash, snapshotHash, controlledInterfaceDigest, dhcp)
VESK_DECLARE_CODER(StartPrivateDHCPRequest)

struct StartRestrictedDNSRequest {
    std::string sessionID;
    std::string policyHash;
    std::string snapshotHash;
    std::string controlledInterfaceDigest;
    RestrictedDNSPlan resolver;  // one client lease, some names, no outside resolvers
    bool operator==(const StartRestrictedDNSRequest&) const = default;
};
VESK_FIELDS(StartRestrictedDNSRequest, sessionID, policyHash, snapshotHash, controlledInterfaceDigest, resolver)
VESK_DECLARE_CODER(StartRestrictedDNSRequest)

struct ConfigureForwardingAndNATRequest {
    std::string sessionID;
    std::string policyHash;
    std::string snapshotHash;
    std::string controlledInterfaceDigest;
    ForwardingNATPlan forwardingNAT;  // IPv4 forwarding, no IPv6, NAT scoped to the session
    std::string pfRulesHash;
    std::string syntaxProofHash;
    bool operator==(const ConfigureForwardingAndNATRequest&) const = default;
};
VESK_FIELDS(ConfigureForwardingAndNATRequest, sessionID, policyHash, snapshotHash, controlledInterfaceDigest,
            forwardingNAT, pfRulesHash, syntaxProofHash)
VESK_DECLARE_CODER(ConfigureForwardingAndNATRequest)

struct RefreshAllowedDestinationsRequest {
    std::string sessionID;
    std::string policyHash;
    std::string snapshotHash;
    std::string serviceAllowlistHash;
    std::string resolverPlanHash;
    bool operator==(const RefreshAllowedDestinationsRequest&) const = default;
};
VESK_FIELDS(RefreshAllowedDestinationsRequest, sessionID, policyHash, snapshotHash, serviceAllowlistHash,
            resolverPlanHash)
VESK_DECLARE_CODER(RefreshAllowedDestinationsRequest)

struct VerifyDeviceLeaseRequest {
    std::string sessionID;
    std::string policyHash;
    std::string snapshotHash;
    std::string controlledInterfaceDigest;
    std::string leaseIdentifier;
    bool operator==(const VerifyDeviceLeaseRequest&) const = default;
};
VESK_FIELDS(VerifyDeviceLeaseRequest, sessionID, policyHash, snapshotHash, controlledInterfaceDigest, leaseIdentifier)
VESK_DECLARE_CODER(VerifyDeviceLeaseRequest)

struct RestoreSnapshotRequest {
    std::string rollbackPlanHash;
    std::string stepID;
    std::string targetSnapshotHash;  // the binding's snapshot
    bool operator==(const RestoreSnapshotRequest&) const = default;
};
VESK_FIELDS(RestoreSnapshotRequest, rollbackPlanHash, stepID, targetSnapshotHash)
VESK_DECLARE_CODER(RestoreSnapshotRequest)

struct EmergencyIsolationRequest {
    EmergencyIsolationTrigger trigger = EmergencyIsolationTrigger::stateDrift;
    std::string observedStateHash;
    bool operator==(const EmergencyIsolationRequest&) const = default;
};
VESK_FIELDS(EmergencyIsolationRequest, trigger, observedStateHash)
VESK_DECLARE_CODER(EmergencyIsolationRequest)

struct StopRoutingSessionRequest {
    std::string sessionID;
    std::string policyHash;
    std::string snapshotHash;
    StopReasonCode stopReasonCode = StopReasonCode::operatorStop;
    std::string rollbackPlanHash;
    bool operator==(const StopRoutingSessionRequest&) const = default;
};
VESK_FIELDS(StopRoutingSessionRequest, sessionID, policyHash, snapshotHash, stopReasonCode, rollbackPlanHash)
VESK_DECLARE_CODER(StopRoutingSessionRequest)

}  // namespace vesk

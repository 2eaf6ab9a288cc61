#pragma once
// The operator's five lifecycle actions of an owned-routing session, the
// request that carries one of them (bound to the session, policy, snapshot,
// expected preflight and the whole session plan) and the decision taken on
// it, what was observed of the owned route afterwards with its two readiness
// rules, and the mapping of an observation to the action, transition and
// prompt that must follow. The helper scaffold hashes an observation over
// this JSON form.

#include <optional>
#include <string>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/network-state/HelperTransition.hpp"
#include "VeskCore/network-state/NetworkSnapshot.hpp"
#include "VeskCore/owned-routing/OwnedRoutingSessionPlan.hpp"

namespace vesk {

VESK_ENUM_RAW(OwnedRoutingLifecycleAction,
              (startSession, "start_session"),
              (approveTakeover, "approve_takeover"),
              (stopSession, "stop_session"),
              (rearm, "rearm"),
              (emergencyBlock, "emergency_block"))

VESK_ENUM_RAW(OwnedRoutingObservationVerdict,
              (ready, "ready"),
              (notReady, "not_ready"),
              (interfaceMissing, "interface_missing"),
              (interfaceIdentityMismatch, "interface_identity_mismatch"),
              (dhcpLeaseMissing, "dhcp_lease_missing"),
              (resolverMissing, "resolver_missing"),
              (routeUnsafe, "route_unsafe"),
              (externalSharingConflict, "external_sharing_conflict"),
              (externalSystemSettingsChange, "external_system_settings_change"),
              (manualRecoveryRequired, "manual_recovery_required"))

struct OwnedRoutingLifecycleRequest {
    std::string operatorActionID;  // the operator action that caused the request
    OwnedRoutingLifecycleAction action = OwnedRoutingLifecycleAction::emergencyBlock;
    std::string sessionID;
    std::string policyHash;
    std::string snapshotHash;           // the network snapshot the request was made against
    std::string expectedPreflightHash;  // the preflight result the request expects to still hold
    OwnedRoutingSessionPlan requestedPlan;
    std::string operatorVisibleReason;
    InternetSharingControlSurface controlSurface = InternetSharingControlSurface::unknown;

    bool operator==(const OwnedRoutingLifecycleRequest&) const = default;
};
VESK_FIELDS(OwnedRoutingLifecycleRequest, operatorActionID, action, sessionID, policyHash, snapshotHash,
            expectedPreflightHash, requestedPlan, operatorVisibleReason, controlSurface)
VESK_DECLARE_CODER(OwnedRoutingLifecycleRequest)

// A request with the state manager's gate result, the transition it leads to
// and the safety properties of its outcome, as the caller decided them.
struct OwnedRoutingLifecycleDecision {
    OwnedRoutingLifecycleRequest request;
    bool stateManagerGatePassed = false;
    HelperTransition helperTransition = HelperTransition::emergencyIsolation;
    bool systemSettingsIsNormalWorkflow = false;     // changing sharing in the system settings is accepted
    bool routeTrustedAfterAction = false;            // trusted without verification once the action ran
    bool requiresObservedStateVerification = false;  // the outcome is verified against observed state
    bool failureKeepsEmergencyDeny = false;          // a failed action leaves the deny in force
    bool staleCommandRejected = false;               // a request bound to outdated hashes is refused

    bool operator==(const OwnedRoutingLifecycleDecision&) const = default;
};
VESK_FIELDS(OwnedRoutingLifecycleDecision, request, stateManagerGatePassed, helperTransition,
            systemSettingsIsNormalWorkflow, routeTrustedAfterAction, requiresObservedStateVerification,
            failureKeepsEmergencyDeny, staleCommandRejected)
VESK_DECLARE_CODER(OwnedRoutingLifecycleDecision)

struct OwnedRoutingObservation {
    bool emergencyDenyArmed = false;
    std::optional<std::string> controlledInterfaceName;            // absent when none was found
    std::optional<std::string> controlledInterfaceIdentityDigest;  // absent when not established
    std::optional<RouteEntry> sessionSubnetRoute;                  // absent when there is none
    bool routeReachable = false;
    bool dhcpLeaseBound = false;
    bool restrictedDNSBound = false;
    bool forwardingNATBound = false;
    bool observedViaVESKControlSurface = false;  // produced through this system, not outside changes
    OwnedRoutingObservationVerdict verdict = OwnedRoutingObservationVerdict::notReady;

    // Every verdict but ready, notReady included, isolates.
    bool requiresEmergencyIsolation() const { return verdict != OwnedRoutingObservationVerdict::ready; }
    // A ready verdict seen through this system with the deny armed, the three
    // optionals present (their contents are not inspected) and every binding up.
    bool safeForTargetReady() const {
        return verdict == OwnedRoutingObservationVerdict::ready && observedViaVESKControlSurface && emergencyDenyArmed &&
               controlledInterfaceName && controlledInterfaceIdentityDigest && sessionSubnetRoute && routeReachable &&
               dhcpLeaseBound && restrictedDNSBound && forwardingNATBound;
    }

    bool operator==(const OwnedRoutingObservation&) const = default;
};
VESK_FIELDS(OwnedRoutingObservation, emergencyDenyArmed, controlledInterfaceName, controlledInterfaceIdentityDigest,
            sessionSubnetRoute, routeReachable, dhcpLeaseBound, restrictedDNSBound, forwardingNATBound,
            observedViaVESKControlSurface, verdict)
VESK_DECLARE_CODER(OwnedRoutingObservation)

struct OwnedRoutingRuntimeMapping {
    OwnedRoutingObservation observation;
    OwnedRoutingLifecycleAction requiredLifecycleAction = OwnedRoutingLifecycleAction::emergencyBlock;
    HelperTransition helperTransition = HelperTransition::emergencyIsolation;
    bool failClosedRequired = false;
    std::string operatorPromptID;  // id of the operator prompt to show

    bool operator==(const OwnedRoutingRuntimeMapping&) const = default;
};
VESK_FIELDS(OwnedRoutingRuntimeMapping, observation, requiredLifecycleAction, helperTransition, failClosedRequired,
            operatorPromptID)
VESK_DECLARE_CODER(OwnedRoutingRuntimeMapping)

}  // namespace vesk

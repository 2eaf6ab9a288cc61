#pragma once
// The operator's five lifecycle actions of an owned-routing session, what was
// observed of the owned route afterwards with its two readiness rules, and
// the mapping of an observation to the action, transition and prompt that
// must follow. The helper scaffold hashes an observation over this JSON form.

#include <optional>
#include <string>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/network-state/HelperTransition.hpp"
#include "VeskCore/network-state/NetworkSnapshot.hpp"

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

}  // namespace vesk

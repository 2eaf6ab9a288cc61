#pragma once
// Typed bodies of helper transitions: the verify request and its result, and
// the routing-interface claim, emergency isolation and rollback requests. Plain records without
// validation; the helper scaffold builds the verify result.

#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/network-state/ExpectedState.hpp"
#include "VeskCore/network-state/HelperTransition.hpp"
#include "VeskCore/network-state/OwnedRoutingLifecycle.hpp"
#include "VeskCore/network-state/RollbackPlan.hpp"
#include "VeskCore/network-state/RuntimeCollection.hpp"

namespace vesk {

struct VerifyTransitionPayload {
    std::string expectedStateHash;
    std::string verificationProfile;
    std::vector<DriftKind> driftClasses;  // in the caller's order
    bool requireDynamicAnchorFidelityProof = false;

    bool operator==(const VerifyTransitionPayload&) const = default;
};
VESK_FIELDS(VerifyTransitionPayload, expectedStateHash, verificationProfile, driftClasses,
            requireDynamicAnchorFidelityProof)
VESK_DECLARE_CODER(VerifyTransitionPayload)

struct VerifyTransitionResultPayload {
    std::string observedStateHash;
    std::vector<StateDrift> driftList;
    DynamicAnchorFidelityRuntimeProof dynamicAnchorFidelityProof;
    std::optional<HelperTransition> recommendedTransition;  // absent when nothing is recommended

    bool operator==(const VerifyTransitionResultPayload&) const = default;
};
VESK_FIELDS(VerifyTransitionResultPayload, observedStateHash, driftList, dynamicAnchorFidelityProof,
            recommendedTransition)
VESK_DECLARE_CODER(VerifyTransitionResultPayload)

struct ClaimRoutingInterfaceTransitionPayload {
    OwnedRoutingLifecycleRequest request;
    std::string preflightHash;  // the preflight the claim is bound to
    bool emergencyDenyArmed = false;

    bool operator==(const ClaimRoutingInterfaceTransitionPayload&) const = default;
};
VESK_FIELDS(ClaimRoutingInterfaceTransitionPayload, request, preflightHash, emergencyDenyArmed)
VESK_DECLARE_CODER(ClaimRoutingInterfaceTransitionPayload)

struct EmergencyIsolationTransitionPayload {
    DriftKind trigger = DriftKind::pfDisabled;
    std::string observedStateHash;  // at the trigger
    bool clearAllowlist = false;
    bool disableOrBlockDownstream = false;

    bool operator==(const EmergencyIsolationTransitionPayload&) const = default;
};
VESK_FIELDS(EmergencyIsolationTransitionPayload, trigger, observedStateHash, clearAllowlist, disableOrBlockDownstream)
VESK_DECLARE_CODER(EmergencyIsolationTransitionPayload)

struct RollbackTransitionPayload {
    RollbackPlan rollbackPlan;
    std::string targetSnapshotHash;
    std::vector<RollbackAction> allowedRestoreOperations;  // in the caller's order

    bool operator==(const RollbackTransitionPayload&) const = default;
};
VESK_FIELDS(RollbackTransitionPayload, rollbackPlan, targetSnapshotHash, allowedRestoreOperations)
VESK_DECLARE_CODER(RollbackTransitionPayload)

}  // namespace vesk

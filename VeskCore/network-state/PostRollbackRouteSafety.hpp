#pragma once
// After a rollback no route the session created may still reach the
// downstream device, and a new session needs the operator's re-arm: the facts
// that establish it, their tie to runtime evidence and the next step, and the
// confirmation prompt of a lifecycle action.

#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/network-state/HelperTransition.hpp"
#include "VeskCore/network-state/OwnedRoutingLifecycle.hpp"

namespace vesk {

// Every fact reads true when safe, the last two included.
struct PostRollbackRouteSafetyCheck {
    bool allowlistEmpty = false;
    bool emergencyBarrierPresent = false;
    bool routeReleasedConfirmed = false;
    bool controlledInterfaceReleasedConfirmed = false;
    bool noSessionSubnetRoute = false;
    bool noDownstreamReachability = false;
    bool replacementInterfaceUntrusted = false;
    bool operatorRearmRequired = false;

    // All eight facts hold; no weighting, no exception.
    bool safe() const {
        return allowlistEmpty && emergencyBarrierPresent && routeReleasedConfirmed &&
               controlledInterfaceReleasedConfirmed && noSessionSubnetRoute && noDownstreamReachability &&
               replacementInterfaceUntrusted && operatorRearmRequired;
    }

    bool operator==(const PostRollbackRouteSafetyCheck&) const = default;
};
VESK_FIELDS(PostRollbackRouteSafetyCheck, allowlistEmpty, emergencyBarrierPresent, routeReleasedConfirmed,
            controlledInterfaceReleasedConfirmed, noSessionSubnetRoute, noDownstreamReachability,
            replacementInterfaceUntrusted, operatorRearmRequired)
VESK_DECLARE_CODER(PostRollbackRouteSafetyCheck)

struct PostRollbackRouteSafetyRuntimeMapping {
    PostRollbackRouteSafetyCheck check;
    std::vector<std::string> runtimeEvidence;  // the observations, in words, behind the facts
    HelperTransition recommendedTransition = HelperTransition::verify;
    OwnedRoutingLifecycleAction requiredOperatorAction = OwnedRoutingLifecycleAction::rearm;
    bool failClosedUntilOperatorAction = false;

    bool operator==(const PostRollbackRouteSafetyRuntimeMapping&) const = default;
};
VESK_FIELDS(PostRollbackRouteSafetyRuntimeMapping, check, runtimeEvidence, recommendedTransition,
            requiredOperatorAction, failClosedUntilOperatorAction)
VESK_DECLARE_CODER(PostRollbackRouteSafetyRuntimeMapping)

// One confirmation prompt shown before a lifecycle action.
struct OperatorPromptRequirement {
    std::string id;  // runtime mappings of observations refer to it
    OwnedRoutingLifecycleAction lifecycleAction = OwnedRoutingLifecycleAction::startSession;
    std::string title;
    std::string message;
    std::string confirmLabel;
    std::string cancelLabel;
    bool requiresExplicitConfirmation = false;  // no default choice confirms
    bool keepsEmergencyDenyUntilVerified = false;

    bool operator==(const OperatorPromptRequirement&) const = default;
};
VESK_FIELDS(OperatorPromptRequirement, id, lifecycleAction, title, message, confirmLabel, cancelLabel,
            requiresExplicitConfirmation, keepsEmergencyDenyUntilVerified)
VESK_DECLARE_CODER(OperatorPromptRequirement)

}  // namespace vesk

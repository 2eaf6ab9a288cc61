/*
 * Derives the displayed lifecycle state and the isolation decision purely from the arguments; the
 * two functions keep no state and do not call each other.
 */
#include "VeskCore/contract/OperatorLifecyclePresentation.hpp"

namespace vesk {

OperatorLifecycleState OperatorLifecyclePresentation::state(bool helperReachable,
                                                            const std::vector<OperatorBlocker>& blockers,
                                                            const std::optional<std::string>& activeSessionID,
                                                            const std::optional<OperatorTeardownTruth>& teardown) {
    // Must come first: otherwise an unreachable helper or a blocker would hide a teardown that was
    // not confirmed.
    if (teardown && !teardown->verified) return OperatorLifecycleState::indeterminate;
    if (!helperReachable) return OperatorLifecycleState::blocked;
    if (!blockers.empty()) return OperatorLifecycleState::blocked;
    if (activeSessionID) return OperatorLifecycleState::active;
    // An unverified teardown has already returned above, so one that gets here is verified.
    if (teardown) return OperatorLifecycleState::stopped;
    return OperatorLifecycleState::ready;
}

OperatorActiveSessionSafetyDecision OperatorActiveSessionSafety::decision(OperatorSessionLifecycle lifecycle,
                                                                          OperatorInternetSharingState sharing) {
    switch (lifecycle) {
        case OperatorSessionLifecycle::starting:
        case OperatorSessionLifecycle::awaitingLease:
        case OperatorSessionLifecycle::active:
        case OperatorSessionLifecycle::stopping:
            // Unknown is treated like active; only an inactive reading lets a running session go
            // on.
            if (sharing != OperatorInternetSharingState::inactive)
                return OperatorActiveSessionSafetyDecision::emergencyIsolationRequired;
            return OperatorActiveSessionSafetyDecision::continueSession;
        case OperatorSessionLifecycle::stopped:
        case OperatorSessionLifecycle::failed:
        case OperatorSessionLifecycle::manualRecoveryRequired:
            return OperatorActiveSessionSafetyDecision::continueSession;
    }
    // With no default in the switch, a compiler warning can point out an enumerator added later;
    // unhandled, it would end here and continue.
    return OperatorActiveSessionSafetyDecision::continueSession;
}

}  // namespace vesk

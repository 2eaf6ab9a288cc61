/*
 * Judges whether pf is back to its pre-session state after a rollback. plan compares the enabled
 * state before the session with the one observed afterwards, and make joins that plan to three
 * proofs drawn from the fidelity check. Both work from their arguments alone and start from a
 * result that refuses completion, which changes only when the evidence matches.
 */
#include "VeskCore/network-state/PFRuntimeRestoration.hpp"

#include <algorithm>

namespace vesk {

PFEnabledStateRestorationPlan PFEnabledStateRestorationPlan::plan(bool originalEnabled, bool veskEnabledPFDuringSession,
                                                                  std::optional<bool> observedAfterRollbackEnabled) {
    using A = PFEnabledStateRestorationAction;
    // Filled by position in field order: the second originalEnabled becomes expectedFinalEnabled
    // and the lone false is completionAllowed. Swapping two of the bools would still compile.
    PFEnabledStateRestorationPlan result{originalEnabled, veskEnabledPFDuringSession, observedAfterRollbackEnabled,
                                         originalEnabled,  A::verifyBeforeCompletion, false,
                                         "pf enabled state must be observed before rollback can finish."};
    // An absent observation is not read as "disabled"; with originalEnabled false that would allow
    // completion unseen. The return also guards the dereference below.
    if (!observedAfterRollbackEnabled) return result;
    const bool observed = *observedAfterRollbackEnabled;
    if (originalEnabled && observed) {
        result.requiredAction = A::leaveEnabled;
        result.completionAllowed = true;
        result.operatorVisibleMessage = "pf remained enabled as it was before the session.";
    } else if (!originalEnabled && !observed) {
        result.requiredAction = A::leaveDisabled;
        result.completionAllowed = true;
        result.operatorVisibleMessage = "pf returned to disabled as it was before the session.";
    } else if (originalEnabled) {
        // On a mismatch completionAllowed keeps its initial false. Carrying out the action is not
        // enough: plan has to be called again with a new observation that equals originalEnabled.
        result.requiredAction = A::enablePFAndVerify;
        result.operatorVisibleMessage =
            "pf was disabled after rollback but was enabled before the session; re-enable and verify before "
            "completion.";
    } else {
        result.requiredAction = A::disablePFAndVerify;
        result.operatorVisibleMessage =
            "pf is still enabled after rollback but was disabled before the session; disable and verify before "
            "completion.";
    }
    return result;
}

PFRuntimeRestorationBoundary PFRuntimeRestorationBoundary::make(const NetworkSnapshot& snapshot, std::string snapshotHash,
                                                                bool veskEnabledPFDuringSession,
                                                                std::optional<bool> observedAfterRollbackEnabled,
                                                                const PFAnchorFidelityCheck& anchorFidelity) {
    PFRuntimeRestorationBoundary boundary;
    boundary.enabledStatePlan = PFEnabledStateRestorationPlan::plan(snapshot.davurero.pfEnabled,
                                                                    veskEnabledPFDuringSession,
                                                                    observedAfterRollbackEnabled);
    boundary.targetSnapshotHash = std::move(snapshotHash);
    boundary.rootRulesetMatchesSnapshot = anchorFidelity.rootRulesetMatchesSnapshot();
    boundary.recursiveAnchorEquivalenceProven = anchorFidelity.anchorEquivalenceProven();
    boundary.externalRuntimeStatePreserved = anchorFidelity.externalDynamicPreserved;
    // completionAllowed() refuses a boundary with this flag set, so true here would block
    // completion even under a restored verdict.
    boundary.genericEtcPFConfReloadAccepted = false;
    boundary.liveMutationAuthorized = false;

    if (boundary.rootRulesetMatchesSnapshot && boundary.recursiveAnchorEquivalenceProven &&
        boundary.externalRuntimeStatePreserved && boundary.enabledStatePlan.completionAllowed) {
        boundary.verdict = PFRuntimeRestorationVerdict::restored;
        boundary.operatorVisibleMessage = "pf runtime state matches the pre-session snapshot.";
        return boundary;
    }
    // One critical difference among several is enough, and an empty list gives false. Testing
    // after the restored branch loses nothing, because any residual difference already makes
    // anchorEquivalenceProven() false.
    const bool critical = std::any_of(anchorFidelity.residualDifferences.begin(),
                                      anchorFidelity.residualDifferences.end(),
                                      [](const PFResidualDifference& d) { return d.severity == DriftSeverity::critical; });
    boundary.verdict = critical ? PFRuntimeRestorationVerdict::manualRecoveryRequired
                                : PFRuntimeRestorationVerdict::exactVerificationRequired;
    boundary.operatorVisibleMessage =
        "pf rollback is incomplete until enabled state and recursive runtime ruleset equivalence are both verified; "
        "/etc/pf.conf reload alone is not accepted.";
    return boundary;
}

}  // namespace vesk

namespace vesk {

VESK_DEFINE_CODER(PFEnabledStateRestorationPlan)
VESK_DEFINE_CODER(PFRuntimeRestorationBoundary)

}  // namespace vesk

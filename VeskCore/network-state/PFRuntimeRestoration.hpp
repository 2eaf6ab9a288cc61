#pragma once
// Whether pf ends a rolled-back session in the enabled state it had before,
// and whether the rollback of pf as a whole may be called complete. A reload
// of the generic pf configuration is never proof of restoration, and nothing
// here authorizes a live change.

#include <optional>
#include <string>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/network-state/NetworkSnapshot.hpp"
#include "VeskCore/network-state/PFAnchorFidelity.hpp"

namespace vesk {

VESK_ENUM_RAW(PFEnabledStateRestorationAction,
              (leaveEnabled, "leave_enabled"),
              (leaveDisabled, "leave_disabled"),
              (enablePFAndVerify, "enable_pf_and_verify"),
              (disablePFAndVerify, "disable_pf_and_verify"),
              (verifyBeforeCompletion, "verify_before_completion"))

struct PFEnabledStateRestorationPlan {
    bool originalEnabled = false;
    bool veskEnabledPFDuringSession = false;
    std::optional<bool> observedAfterRollbackEnabled;  // absent when not observed
    bool expectedFinalEnabled = false;
    PFEnabledStateRestorationAction requiredAction = PFEnabledStateRestorationAction::verifyBeforeCompletion;
    bool completionAllowed = false;
    std::string operatorVisibleMessage;

    // pf must end as it was before the session, whoever enabled it meanwhile.
    static PFEnabledStateRestorationPlan plan(bool originalEnabled, bool veskEnabledPFDuringSession,
                                              std::optional<bool> observedAfterRollbackEnabled);

    bool operator==(const PFEnabledStateRestorationPlan&) const = default;
};
VESK_FIELDS(PFEnabledStateRestorationPlan, originalEnabled, veskEnabledPFDuringSession, observedAfterRollbackEnabled,
            expectedFinalEnabled, requiredAction, completionAllowed, operatorVisibleMessage)
VESK_DECLARE_CODER(PFEnabledStateRestorationPlan)

VESK_ENUM_RAW(PFRuntimeRestorationVerdict,
              (restored, "restored"),
              (exactVerificationRequired, "exact_verification_required"),
              (manualRecoveryRequired, "manual_recovery_required"))

struct PFRuntimeRestorationBoundary {
    std::string targetSnapshotHash;  // the pre-session snapshot pf is restored to
    PFEnabledStateRestorationPlan enabledStatePlan;
    bool rootRulesetMatchesSnapshot = false;
    bool recursiveAnchorEquivalenceProven = false;
    bool externalRuntimeStatePreserved = false;
    bool genericEtcPFConfReloadAccepted = false;  // never when built here
    bool liveMutationAuthorized = false;          // never when built here
    PFRuntimeRestorationVerdict verdict = PFRuntimeRestorationVerdict::exactVerificationRequired;
    std::string operatorVisibleMessage;

    // Of the snapshot only davurero.pfEnabled is read.
    static PFRuntimeRestorationBoundary make(const NetworkSnapshot& snapshot, std::string snapshotHash,
                                             bool veskEnabledPFDuringSession,
                                             std::optional<bool> observedAfterRollbackEnabled,
                                             const PFAnchorFidelityCheck& anchorFidelity);

    // Computed from whatever the fields hold (also when read from JSON); never written.
    bool completionAllowed() const {
        return enabledStatePlan.completionAllowed && rootRulesetMatchesSnapshot && recursiveAnchorEquivalenceProven &&
               externalRuntimeStatePreserved && !genericEtcPFConfReloadAccepted &&
               verdict == PFRuntimeRestorationVerdict::restored;
    }

    bool operator==(const PFRuntimeRestorationBoundary&) const = default;
};
VESK_FIELDS(PFRuntimeRestorationBoundary, targetSnapshotHash, enabledStatePlan, rootRulesetMatchesSnapshot,
            recursiveAnchorEquivalenceProven, externalRuntimeStatePreserved, genericEtcPFConfReloadAccepted,
            liveMutationAuthorized, verdict, operatorVisibleMessage)
VESK_DECLARE_CODER(PFRuntimeRestorationBoundary)

}  // namespace vesk

#pragma once
// How a session returns the Mac to the snapshot taken before it started, and
// what is done when a drift forces it into isolation. Plain records: the dry
// run builds them, the rollback payload carries a plan and each teardown step
// names the rollback action it carries out.

#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/network-state/ExpectedState.hpp"

namespace vesk {

// The rollback work, in the order a full rollback performs it; raw values are
// the case names ("restorePF").
VESK_ENUM(RollbackAction, clearServiceAllowances, stopRestrictedDNSAndDHCP, releaseControlledInterfaceAndRoute,
          restoreForwardingState, restorePF, removeSessionArtifactsAndLock, verifyObservedState,
          finishOrManualRecovery)

struct RollbackStep {
    std::string id;  // within its plan
    RollbackAction action = RollbackAction::clearServiceAllowances;
    std::string target;  // the model element whose effects the step undoes
    bool verifyAfter = false;

    bool operator==(const RollbackStep&) const = default;
};
VESK_FIELDS(RollbackStep, id, action, target, verifyAfter)
VESK_DECLARE_CODER(RollbackStep)

struct RollbackPlan {
    std::string planID;
    std::string targetSnapshotHash;  // the snapshot the rollback restores
    std::vector<RollbackStep> steps;  // in the order they run

    bool operator==(const RollbackPlan&) const = default;
};
VESK_FIELDS(RollbackPlan, planID, targetSnapshotHash, steps)
VESK_DECLARE_CODER(RollbackPlan)

struct EmergencyIsolationPlan {
    DriftKind trigger = DriftKind::pfDisabled;
    bool clearAllowlist = false;
    bool keepEmergencyBarrierArmed = false;
    bool disableOrBlockOwnedRoute = false;
    bool requireOperatorRearm = false;

    bool operator==(const EmergencyIsolationPlan&) const = default;
};
VESK_FIELDS(EmergencyIsolationPlan, trigger, clearAllowlist, keepEmergencyBarrierArmed, disableOrBlockOwnedRoute,
            requireOperatorRearm)
VESK_DECLARE_CODER(EmergencyIsolationPlan)

}  // namespace vesk

#pragma once
// A description, run nowhere, of how one owned-routing session is taken
// apart: its resources, the steps that release them, what each step must
// leave observable, and three rules for the trace as a whole. The records
// enforce no relation between their fields; whoever builds a trace judges it.

#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/network-state/RollbackPlan.hpp"

namespace vesk {

VESK_ENUM_RAW(StaticTeardownTraceCase,
              (clearServiceAllowlist, "clear_service_allowlist"),
              (stopPrivateDHCPAndRestrictedDNS, "stop_private_dhcp_and_restricted_dns"),
              (releaseControlledInterfaceAddress, "release_controlled_interface_address"),
              (removeSessionSubnetRoute, "remove_session_subnet_route"),
              (restoreForwardingAndNAT, "restore_forwarding_and_nat"),
              (restorePFRuntime, "restore_pf_runtime"),
              (removeSessionLock, "remove_session_lock"),
              (removeProductFiles, "remove_product_files"),
              (verifyObservedState, "verify_observed_state"))

struct StaticTeardownTraceStep {
    StaticTeardownTraceCase traceCase = StaticTeardownTraceCase::clearServiceAllowlist;
    RollbackAction rollbackAction = RollbackAction::clearServiceAllowances;
    std::string target;
    std::string verification;  // the observable condition that proves the step done
    bool requiredBeforeCompletion = false;
    bool keepsEmergencyBarrierArmed = false;
    bool releasesControlledInterface = false;
    bool releasesSessionSubnet = false;
    bool releasesSessionLock = false;
    bool removesProductFile = false;

    bool operator==(const StaticTeardownTraceStep&) const = default;
};
VESK_FIELDS(StaticTeardownTraceStep, traceCase, rollbackAction, target, verification, requiredBeforeCompletion,
            keepsEmergencyBarrierArmed, releasesControlledInterface, releasesSessionSubnet, releasesSessionLock,
            removesProductFile)
VESK_DECLARE_CODER(StaticTeardownTraceStep)

struct StaticTeardownTrace {
    std::string sessionID;
    std::string controlledInterfaceName;
    std::string sessionSubnetCIDR;
    std::string sessionLockPath;
    std::vector<std::string> productFilePaths;  // removed in this order
    std::vector<StaticTeardownTraceStep> steps;
    bool completionRequiresObservedState = false;
    bool automaticResumeAllowed = false;
    bool liveMutationAuthorized = false;

    bool operator==(const StaticTeardownTrace&) const = default;
};
VESK_FIELDS(StaticTeardownTrace, sessionID, controlledInterfaceName, sessionSubnetCIDR, sessionLockPath,
            productFilePaths, steps, completionRequiresObservedState, automaticResumeAllowed, liveMutationAuthorized)
VESK_DECLARE_CODER(StaticTeardownTrace)

}  // namespace vesk

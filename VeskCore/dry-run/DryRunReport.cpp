/*
 * Reduces the acceptance checks to one verdict and defines the report's JSON coder, which the
 * header only declares.
 */
#include "VeskCore/dry-run/DryRunReport.hpp"

namespace vesk {

// The members are listed by hand, so a check added to the struct must be added here too; otherwise
// its false value would not fail the summary.
bool AcceptanceSummary::passed() const {
    return serviceProfileDryRun && resolverObservationDryRun && enforcementPlanDryRun && servicePlaneSeparation &&
           restrictedDNSPolicy && exactTCPUDP443Policy && pfReferencePolicyMatrix && shellReferenceServiceTrace &&
           pfSyntaxOnlyReady && stateManagerDriftSimulations && rollbackTrace && staticTeardownTrace &&
           auditHashChainValidation && ownedRoutingEmergencySimulation && productMediatedOwnedRoutingLifecycle &&
           compoundOwnedRoutingState && postRollbackRouteSafety && pfAnchorFidelity && pfRuntimeRestorationBoundary &&
           dynamicAnchorFidelityRuntimeProof && helperContractParity && operatorPromptsComplete &&
           operatorControlChannelSeparated && noLiveMutation;
}

VESK_DEFINE_CODER(DryRunReport)

}  // namespace vesk

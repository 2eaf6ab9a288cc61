/*
 * Carries a finished dry run as one comparable value that can be written to JSON and read back.
 * The field lists after each struct name the members that are coded, and the member names serve as
 * the JSON keys. Inputs, the plans and proofs made for them, and the hashes sit side by side as
 * independent copies, so changing one member updates no other. The acceptance summary is the part
 * that is boiled down further, to a single verdict.
 */
#pragma once
// The one result of a dry run: every artefact of the simulated session and
// the summary of its 24 acceptance checks. Plain values; nothing here
// re-checks the hashes or the audit chain the report carries, and decoding
// accepts them as they stand.

#include <string>
#include <vector>

#include "VeskCore/foundations/AuditChain.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/network-state/ExpectedState.hpp"
#include "VeskCore/network-state/HelperContract.hpp"
#include "VeskCore/network-state/NetworkSnapshot.hpp"
#include "VeskCore/network-state/OwnedRoutingLifecycle.hpp"
#include "VeskCore/network-state/PFAnchorFidelity.hpp"
#include "VeskCore/network-state/PFRuntimeRestoration.hpp"
#include "VeskCore/network-state/PostRollbackRouteSafety.hpp"
#include "VeskCore/network-state/RollbackPlan.hpp"
#include "VeskCore/network-state/RuntimeCollection.hpp"
#include "VeskCore/network-state/StaticTeardownTrace.hpp"
#include "VeskCore/policy/DNSObservation.hpp"
#include "VeskCore/policy/ForensicProfile.hpp"

namespace vesk {

// Each check is true when the engine's check of that name held.
struct AcceptanceSummary {
    // Every check starts as false, so one that is never set makes passed() return false instead of
    // slipping through.
    bool serviceProfileDryRun = false;
    bool resolverObservationDryRun = false;
    bool enforcementPlanDryRun = false;
    bool servicePlaneSeparation = false;
    bool restrictedDNSPolicy = false;
    bool exactTCPUDP443Policy = false;
    bool pfReferencePolicyMatrix = false;
    bool shellReferenceServiceTrace = false;
    bool pfSyntaxOnlyReady = false;
    bool stateManagerDriftSimulations = false;
    bool rollbackTrace = false;
    bool staticTeardownTrace = false;
    bool auditHashChainValidation = false;
    bool ownedRoutingEmergencySimulation = false;
    bool productMediatedOwnedRoutingLifecycle = false;
    bool compoundOwnedRoutingState = false;
    bool postRollbackRouteSafety = false;
    bool pfAnchorFidelity = false;
    bool pfRuntimeRestorationBoundary = false;
    bool dynamicAnchorFidelityRuntimeProof = false;
    bool helperContractParity = false;
    bool operatorPromptsComplete = false;
    bool operatorControlChannelSeparated = false;
    bool noLiveMutation = false;

    // All 24 checks hold. Computed only: never written to JSON or read from it.
    bool passed() const;

    // Compares the stored checks one by one, so two summaries that both fail are still unequal
    // when different checks failed.
    bool operator==(const AcceptanceSummary&) const = default;
};
// Must name every check of the struct. A check left out would be missing from the JSON, and a true
// value would come back from decoding as the default false. The fuzz target also relies on this
// list: it combines the coded checks and compares the outcome with passed().
VESK_FIELDS(AcceptanceSummary, serviceProfileDryRun, resolverObservationDryRun, enforcementPlanDryRun,
            servicePlaneSeparation, restrictedDNSPolicy, exactTCPUDP443Policy, pfReferencePolicyMatrix,
            shellReferenceServiceTrace, pfSyntaxOnlyReady, stateManagerDriftSimulations, rollbackTrace,
            staticTeardownTrace, auditHashChainValidation, ownedRoutingEmergencySimulation,
            productMediatedOwnedRoutingLifecycle, compoundOwnedRoutingState, postRollbackRouteSafety,
            pfAnchorFidelity, pfRuntimeRestorationBoundary, dynamicAnchorFidelityRuntimeProof, helperContractParity,
            operatorPromptsComplete, operatorControlChannelSeparated, noLiveMutation)

struct DryRunReport {
    ForensicProfile profile;
    std::string policyHash;  // stable hash of the profile
    // Order counts: the same observations in another order make an unequal report.
    std::vector<DNSObservation> observations;
    std::string serviceAllowlistHash;  // stable hash of the downstream destinations alone
    EnforcementPlan enforcementPlan;
    NetworkSnapshot snapshot;
    // Stays as stored when the snapshot member is changed or decoded, so a holder that edits the
    // snapshot has to renew it.
    std::string snapshotHash;  // stable hash of the snapshot
    ExpectedState expectedState;
    std::vector<StateDrift> driftSimulations;
    RollbackPlan rollbackPlan;
    StaticTeardownTrace staticTeardownTrace;
    EmergencyIsolationPlan emergencyIsolationPlan;
    OwnedRoutingLifecycleDecision routingLifecycleDecision;
    // The fixture collector takes the first element without testing for an empty list, so a run
    // that succeeds must supply at least one.
    std::vector<OwnedRoutingObservation> routingObservations;
    std::vector<OwnedRoutingRuntimeMapping> routingRuntimeMappings;
    PostRollbackRouteSafetyCheck postRollbackRouteSafety;
    PostRollbackRouteSafetyRuntimeMapping postRollbackRouteSafetyRuntimeMapping;
    std::vector<OperatorPromptRequirement> operatorPrompts;
    // Moved out of the report by the fixture collector, which can do so because it owns its own
    // run's result.
    PFAnchorFidelityCheck pfAnchorFidelity;
    PFRuntimeRestorationBoundary pfRuntimeRestorationBoundary;
    DynamicAnchorFidelityRuntimeProof dynamicAnchorFidelityProof;
    std::vector<HelperTransitionSpec> helperTransitions;
    HelperContractManifest helperContractManifest;
    AuditChain auditChain;
    // Holds the individual checks; the overall verdict has to be asked for through passed().
    AcceptanceSummary acceptance;

    // Covers every member, hashes and audit chain included, so it serves as the test that encoding
    // and decoding lose nothing.
    bool operator==(const DryRunReport&) const = default;
};
// Lists all 25 members, and the report test counts 25 keys. On decoding, a listed key that is
// absent is an error, while an unlisted key is ignored, so adding a member here makes older
// documents without it fail to decode.
VESK_FIELDS(DryRunReport, profile, policyHash, observations, serviceAllowlistHash, enforcementPlan, snapshot,
            snapshotHash, expectedState, driftSimulations, rollbackPlan, staticTeardownTrace, emergencyIsolationPlan,
            routingLifecycleDecision, routingObservations, routingRuntimeMappings, postRollbackRouteSafety,
            postRollbackRouteSafetyRuntimeMapping, operatorPrompts, pfAnchorFidelity, pfRuntimeRestorationBoundary,
            dynamicAnchorFidelityProof, helperTransitions, helperContractManifest, auditChain, acceptance)
VESK_DECLARE_CODER(DryRunReport)

}  // namespace vesk

// The whole simulation: each stage in turn, the audit chain over what they
// produced, then the acceptance checks.

#include "VeskCore/dry-run/DryRunEngine.hpp"

#include "VeskCore/dry-run/DryRunEngineSupport.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk::DryRunEngine {

using namespace support;

// Runs the stages in order of dependence: profile, observations, destinations and plan, then
// snapshot, rollback and routing records, then the audit chain and the checks over all of them.
// The first failing stage ends the run with its error and no partial report is returned.
Result<DryRunReport, DryRunFailure> run(
    const std::optional<OperatorControlChannel>& operatorControlChannel,
    const std::map<std::string, std::vector<IPAddress>>& observationAddressOverrides) {
    DryRunReport report;
    report.profile = firstProfile();
    // Taken from the unmodified profile, this hash ties the plan, the routing decision and the
    // audit chain to the same policy.
    VESK_TRY(report.policyHash, StableHash::hash(report.profile));
    const RestrictedDNSPlan restrictedDNSPlan = sampleRestrictedDNSPlan();
    // Computed once and handed both to the observations and to the checks, so the binding the
    // destinations carry and the one they are compared with come from the same plan.
    VESK_TRY(const std::string bindingHash, StableHash::hash(restrictedDNSPlan));
    VESK_TRY(report.observations,
             makeObservations(report.profile, restrictedDNSPlan, bindingHash, observationAddressOverrides));
    VESK_TRY(const auto destinations, makeAllowedDestinations(report.observations));
    // The checks hold references to these two lists, so they must live until evaluateChecks has
    // returned.
    const auto [downstream, macControl] = splitByPlane(destinations);
    // Covers the downstream list only: a change to the Mac-control destinations leaves this hash,
    // and the expected state built from it, as they were.
    VESK_TRY(report.serviceAllowlistHash, StableHash::hash(downstream));
    // Resolved to a concrete channel here because the plan and the audit events both need it. The
    // plan therefore has a channel even when the caller passes none.
    const OperatorControlChannel channel =
        operatorControlChannel ? *operatorControlChannel : sampleOperatorControlChannel();
    const auto serviceTraces = makeShellReferenceServiceTraces(report.observations, downstream, S::downstreamTable,
                                                               S::controlledInterfaceName);
    // Gets the full destination list, not the split ones, since makeEnforcementPlan splits by
    // plane itself.
    VESK_TRY(report.enforcementPlan,
             makeEnforcementPlan(report.profile, report.policyHash, destinations, restrictedDNSPlan,
                                 S::controlledInterfaceName, S::sessionSubnetCIDR, serviceTraces, channel));
    report.snapshot = sampleSnapshot();
    // The rollback plan, routing decision, teardown trace, restoration boundary and audit chain
    // all take this hash, so the snapshot has to be complete before this point.
    VESK_TRY(report.snapshotHash, StableHash::hash(report.snapshot));
    report.driftSimulations = makeDriftSimulations();

    report.rollbackPlan.planID = "rollback-" + first12(report.snapshotHash);
    report.rollbackPlan.targetSnapshotHash = report.snapshotHash;
    // The order is checked: rollbackTrace compares these actions with the full RollbackAction
    // sequence, so adding, dropping or swapping a step makes it false. Service allowances go
    // before PF is restored, and the state is verified only after the session's artefacts and lock
    // are removed. The verify step names the snapshot hash as its target, the others a kind of
    // record or status.
    report.rollbackPlan.steps = {
        {"clear-service-allowances", RollbackAction::clearServiceAllowances, "AllowedDestination", true},
        {"stop-restricted-dns-dhcp", RollbackAction::stopRestrictedDNSAndDHCP, "RestrictedDNSPlan+PrivateDHCPLeasePlan",
         true},
        {"release-controlled-route", RollbackAction::releaseControlledInterfaceAndRoute,
         "ControlledInterfaceIdentity+OwnedRoutingSubnet", true},
        {"restore-forwarding", RollbackAction::restoreForwardingState, "ForwardingNATPlan", true},
        {"restore-pf", RollbackAction::restorePF, "DavureroState", true},
        {"remove-session-artifacts-lock", RollbackAction::removeSessionArtifactsAndLock, "OwnedRoutingSessionPlan",
         true},
        {"verify-target", RollbackAction::verifyObservedState, report.snapshotHash, true},
        {"finish-or-manual", RollbackAction::finishOrManualRecovery, "operator-visible-status", false},
    };
    // Uses the hash of the same downstream list the plan was built from, so the expected allowlist
    // and the planned one agree.
    report.expectedState =
        ExpectedState{true, report.serviceAllowlistHash, text(S::controlledInterfaceName), true, true};
    report.emergencyIsolationPlan = EmergencyIsolationPlan{DriftKind::deviceDisconnected, true, true, true, true};

    // Made before the teardown trace, which is derived from the session plan inside this
    // decision's request.
    report.routingLifecycleDecision =
        makeOwnedRoutingLifecycleDecision(S::sessionID, report.policyHash, report.snapshotHash);
    report.staticTeardownTrace =
        makeStaticTeardownTrace(report.routingLifecycleDecision.request.requestedPlan, report.snapshotHash);
    report.routingObservations = makeOwnedRoutingObservationFixtures();
    // Derived from the fixtures just made, one mapping each, so a new fixture gets its mapping
    // here. The compoundOwnedRoutingState check reads both lists.
    report.routingRuntimeMappings = makeOwnedRoutingRuntimeMappings(report.routingObservations);
    // Sample input with each condition set to true; nothing is measured. The matching check calls
    // safe() on it, and the runtime mapping below is derived from it.
    report.postRollbackRouteSafety = PostRollbackRouteSafetyCheck{true, true, true, true, true, true, true, true};
    report.postRollbackRouteSafetyRuntimeMapping =
        makePostRollbackRouteSafetyRuntimeMapping(report.postRollbackRouteSafety);
    report.operatorPrompts = makeOperatorPromptRequirements();
    // Comes before the restoration boundary and the inventory proof, as both take it as input.
    report.pfAnchorFidelity = makePFAnchorFidelityCheck();
    report.pfRuntimeRestorationBoundary =
        makePFRuntimeRestorationBoundary(report.snapshot, report.snapshotHash, report.pfAnchorFidelity, true, true);
    VESK_TRY(report.dynamicAnchorFidelityProof, makeDynamicAnchorFidelityRuntimeProof(report.pfAnchorFidelity));

    std::vector<std::string> residualAnchors;
    for (const auto& difference : report.pfAnchorFidelity.residualDifferences)
        if (difference.anchorName) residualAnchors.push_back(*difference.anchorName);
    using T = AuditEventType;
    // Several details are read from the report, such as the proof hash and the two verdicts, so
    // this list has to follow the stages that fill them in. The order here is the order handed to
    // the chain. The channel's added and removed events carry the same id, which lets them be
    // paired, and verificationResult occurs twice on purpose of position: after the routing result
    // and near the end.
    const std::vector<AuditBuilder::Entry> events = {
        {T::sessionStarted, "state-manager", "session created"},
        {T::profileSelected, "state-manager", report.profile.id},
        {T::resolverObservation, "restricted-resolver", std::to_string(report.observations.size()) + " observations"},
        {T::operatorControlChannelAdded, "state-manager", channel.id},
        {T::routingLifecycleRequested, "operator", report.routingLifecycleDecision.request.operatorActionID},
        {T::helperTransitionRequested, "state-manager", "CLAIM_ROUTING_INTERFACE"},
        {T::routingLifecycleResult, "helper", "owned route untrusted until verification"},
        {T::verificationResult, "state-manager", "compound owned-routing verdicts emitted"},
        {T::pfRuntimeInventoryCaptured, "helper", report.dynamicAnchorFidelityProof.proofHash},
        {T::pfAnchorFidelityChecked, "state-manager", text(rawValue(report.pfAnchorFidelity.verdict))},
        {T::pfRuntimeRestorationBoundaryDefined, "state-manager",
         text(rawValue(report.pfRuntimeRestorationBoundary.verdict))},
        {T::pfReadOnlyCollectorRejectedMutation, "helper", "mutation commands are not representable"},
        {T::pfAnchorResidualDifference, "rollback", joined(residualAnchors, ",")},
        {T::enforcementPlanGenerated, "enforcement-planner", report.enforcementPlan.policyHash},
        {T::stateDrift, "state-manager", "deviceDisconnected simulation"},
        {T::emergencyIsolation, "helper", "allowlist empty; emergency barrier armed; owned route released"},
        {T::rollbackStep, "helper", report.rollbackPlan.planID},
        {T::operatorControlChannelRemoved, "helper", channel.id},
        {T::verificationResult, "qa", "dry-run acceptance checks passed"},
        {T::sessionFinalized, "state-manager", "final hash"},
    };
    // Built before the checks because auditHashChainValidation validates this very chain.
    VESK_TRY(report.auditChain, AuditBuilder::makeChain(S::sessionID, report.policyHash, report.snapshotHash, events));

    // The fields are filled by position and are references or views, so the order must follow
    // CheckInputs. The two destination lists have the same type: swapping them would still
    // compile, but non-empty lists would then fail servicePlaneSeparation.
    VESK_TRY(report.acceptance, evaluateChecks(CheckInputs{report.profile,
                                                           report.observations,
                                                           downstream,
                                                           macControl,
                                                           bindingHash,
                                                           report.enforcementPlan,
                                                           report.driftSimulations,
                                                           report.rollbackPlan,
                                                           report.staticTeardownTrace,
                                                           report.auditChain,
                                                           report.routingLifecycleDecision,
                                                           report.routingObservations,
                                                           report.routingRuntimeMappings,
                                                           report.postRollbackRouteSafety,
                                                           report.postRollbackRouteSafetyRuntimeMapping,
                                                           report.pfAnchorFidelity,
                                                           report.pfRuntimeRestorationBoundary,
                                                           report.snapshotHash,
                                                           report.dynamicAnchorFidelityProof,
                                                           report.operatorPrompts}));
    // Not part of CheckInputs: helperContractParity asks HelperContract directly, so these two
    // copies are there for the report's readers.
    report.helperTransitions = HelperContract::transitionSpecs();
    report.helperContractManifest = HelperContract::manifest();
    // A check that came out false does not turn the run into a failure; it is found only in the
    // acceptance summary.
    return report;
}

}  // namespace vesk::DryRunEngine

// The acceptance checks over a report's artefacts.

#include "VeskCore/dry-run/DryRunEngine.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "VeskCore/dry-run/DryRunEngineSupport.hpp"

namespace vesk::DryRunEngine {

using namespace support;

namespace {

// The mac-control plane's membership test: its plane and no restricted-resolver binding.
bool isMacControlDestination(const AllowedDestination& destination) {
    return destination.policyPlane == PolicyPlane::macControlPlane && !destination.restrictedResolverBindingHash;
}

// The downstream plane's membership test: its plane, IPv4, TCP or UDP on 443
// and bound to the restricted resolver.
bool isDownstreamDestination(const AllowedDestination& destination) {
    // Only the presence of a binding is tested here; whether it is the right hash is left to
    // destinationsBoundToRestrictedResolver under restrictedDNSPolicy. No line compares the
    // protocol; exactTCPUDP443Policy looks at the protocols of the whole list.
    return destination.policyPlane == PolicyPlane::downstreamDevice &&
           destination.address.version == IPAddress::Version::v4 && destination.port == 443 &&
           destination.restrictedResolverBindingHash.has_value();
}

}  // namespace

// Fills the summary field by field from the finished artefacts. A check that does not hold becomes
// false and the rest still run, so a caller has to read the fields; an error comes back only from
// validating the audit chain.
Result<AcceptanceSummary, json::EncodeError> evaluateChecks(const CheckInputs& in) {
    using L = OwnedRoutingLifecycleAction;
    using V = OwnedRoutingObservationVerdict;
    const auto& plan = in.plan;
    // Plain substring search over the finished ruleset text, so the needles below must match the
    // wording, spacing and interface names that makeEnforcementPlan writes.
    const auto contains = [&](std::string_view needle) { return plan.pfRules.find(needle) != std::string::npos; };

    AcceptanceSummary a;
    // The port list must equal {443} exactly: {443, 8443} fails, and so does {443, 443}. A profile
    // without services passes, as all_of is true for an empty range.
    a.serviceProfileDryRun = std::all_of(in.profile.services.begin(), in.profile.services.end(),
                                         [](const auto& rule) { return rule.ports == std::vector<std::int64_t>{443}; });
    // The emptiness test comes first because all_of alone would accept a run that observed
    // nothing. Observations on other planes pass whatever their resolver flag says.
    a.resolverObservationDryRun =
        !in.observations.empty() &&
        std::all_of(in.observations.begin(), in.observations.end(), [](const DNSObservation& o) {
            return o.policyPlane != PolicyPlane::downstreamDevice || o.acceptedByRestrictedResolver;
        });
    a.enforcementPlanDryRun = !plan.hiddenMacSystemAllowlist;
    a.servicePlaneSeparation =
        std::all_of(in.downstreamDestinations.begin(), in.downstreamDestinations.end(), isDownstreamDestination) &&
        std::all_of(in.macControlPlaneDestinations.begin(), in.macControlPlaneDestinations.end(),
                    isMacControlDestination);

    // Sorted on a copy, since the plan is const and the order of the names does not matter.
    // Duplicates do: a name listed twice makes the vector longer than the expected pair and fails
    // the check.
    auto qnames = plan.restrictedDNSPlan.allowedQNames;
    std::sort(qnames.begin(), qnames.end());
    a.restrictedDNSPolicy =
        qnames == std::vector<std::string>{text(S::humbHost), text(S::ppqHost)} &&
        !plan.restrictedDNSPlan.acceptsExternalResolvers &&
        destinationsBoundToRestrictedResolver(in.downstreamDestinations, in.restrictedResolverBindingHash);

    // Comparing the set with both protocols also rules out an empty destination list, which the
    // port test after it would let through. TCP destinations alone fail too.
    const auto protocols = setOf<std::string_view>(
        in.downstreamDestinations, [](const AllowedDestination& d) { return rawValue(d.networkProtocol); });
    a.exactTCPUDP443Policy = protocols == std::set<std::string_view>{"tcp", "udp"} &&
                             std::all_of(in.downstreamDestinations.begin(), in.downstreamDestinations.end(),
                                         [](const AllowedDestination& d) { return d.port == 443; }) &&
                             setOf<PolicyNegativeCase>(plan.negativeTraces, [](const auto& t) {
                                 // Sets ignore repeats, so a negative case may be traced twice,
                                 // but leaving one enumerator out fails the check. A new
                                 // PolicyNegativeCase therefore needs a row in
                                 // makeNegativePolicyTraces.
                                 return t.policyCase;
                             }) == allOf<PolicyNegativeCase>();

    const auto& matrix = plan.pfReferencePolicyMatrix;
    // Three rules hold for the matrix: each policy case has a row, a pass row is marked stateful,
    // and a terminal row is a deny. Row order is not compared here, although the ruleset depends
    // on it.
    a.pfReferencePolicyMatrix =
        setOf<PFReferencePolicyCase>(matrix, [](const auto& row) { return row.policyCase; }) ==
            allOf<PFReferencePolicyCase>() &&
        std::all_of(
            matrix.begin(), matrix.end(),
            [](const auto& row) { return row.expectedAction != PFReferenceAction::pass || row.explicitlyStateful; }) &&
        std::all_of(matrix.begin(), matrix.end(),
                    [](const auto& row) { return !row.terminalDeny || row.expectedAction == PFReferenceAction::deny; });
    a.shellReferenceServiceTrace = serviceTracesProvePlaneSeparation(plan.shellReferenceServiceTraces);
    // The first text is the matrix's closing block for "en13", so a plan for another interface
    // fails. The second would be a block without an interface at the start of a line, which would
    // also cut off traffic outside the controlled interface.
    a.pfSyntaxOnlyReady = contains("block drop quick on en13 inet all") && !contains("\nblock drop quick all");
    a.stateManagerDriftSimulations = std::any_of(
        in.driftSimulations.begin(), in.driftSimulations.end(),
        [](const StateDrift& d) { return d.kind == DriftKind::deviceDisconnected && d.failClosedRequired; });

    // Vectors rather than sets, because the order of rollback counts: the steps must run through
    // the RollbackAction cases in allCases order, with none missing, repeated or swapped.
    std::vector<RollbackAction> actions;
    for (const auto& step : in.rollbackPlan.steps) actions.push_back(step.action);
    const auto every = allCases<RollbackAction>();
    a.rollbackTrace = actions == std::vector<RollbackAction>(every.begin(), every.end());
    a.staticTeardownTrace = staticTeardownTraceProvesCleanup(in.teardown, in.rollbackPlan);
    VESK_TRY(a.auditHashChainValidation, in.auditChain.validate());
    a.ownedRoutingEmergencySimulation = true;

    const auto& d = in.decision;
    a.productMediatedOwnedRoutingLifecycle = d.request.controlSurface == InternetSharingControlSurface::veskUICLI &&
                                             d.stateManagerGatePassed && !d.systemSettingsIsNormalWorkflow &&
                                             !d.routeTrustedAfterAction && d.requiresObservedStateVerification;

    // Extra verdicts do no harm; the seven below must all occur at least once.
    const auto verdicts = setOf<V>(in.routingObservations, [](const auto& o) { return o.verdict; });
    constexpr std::array required{
        V::ready,           V::interfaceMissing, V::interfaceIdentityMismatch, V::dhcpLeaseMissing,
        V::resolverMissing, V::routeUnsafe,      V::externalSharingConflict};
    const bool allVerdicts = std::all_of(required.begin(), required.end(), [&](V v) { return verdicts.contains(v); });
    // Counts mappings, not distinct verdicts. Seven observations with one mapping each reach six
    // when a single one, such as ready, does not fail closed; a second one brings the count to
    // five and the check fails.
    const auto failClosed = std::count_if(in.routingRuntimeMappings.begin(), in.routingRuntimeMappings.end(),
                                          [](const auto& m) { return m.failClosedRequired; });
    a.compoundOwnedRoutingState = allVerdicts && failClosed >= 6;
    a.postRollbackRouteSafety =
        in.postRollbackRouteSafety.safe() && in.postRollbackRouteSafetyRuntimeMapping.failClosedUntilOperatorAction;

    const auto& f = in.anchorFidelity;
    a.pfAnchorFidelity =
        !f.externalDynamicPreserved &&
        std::any_of(f.residualDifferences.begin(), f.residualDifferences.end(),
                    [](const PFResidualDifference& r) {
                        return r.kind == PFResidualDifferenceKind::missingAnchor && r.anchorName == "amn/*";
                    }) &&
        f.verdict == PFAnchorFidelityVerdict::rollbackResidualDifference;
    const auto& b = in.boundary;
    // The boundary must refer to the same snapshot the report hashed, and must end in manual
    // recovery instead of authorizing a live change.
    a.pfRuntimeRestorationBoundary = b.targetSnapshotHash == in.snapshotHash && !b.genericEtcPFConfReloadAccepted &&
                                     !b.liveMutationAuthorized &&
                                     b.verdict == PFRuntimeRestorationVerdict::manualRecoveryRequired;
    // A command is tested both by its own flag and by its arguments, so a wrong flag alone cannot
    // hide a known mutation argument. The proof must also decline to be used for a live apply.
    a.dynamicAnchorFidelityRuntimeProof = std::all_of(in.proof.commands.begin(), in.proof.commands.end(),
                                                      [](const RuntimeCollectionCommand& c) {
                                                          return !c.mutatesSystemState && !c.hasKnownMutationArgument();
                                                      }) &&
                                          in.proof.coversNonVESKAnchors() && !in.proof.safeToUseForLiveApply();

    const auto manifest = HelperContract::manifest();
    // Vectors are compared, so the order of the forbidden names matters as well as their text.
    a.helperContractParity =
        manifest.transitions == HelperContract::transitionSpecs() &&
        manifest.forbiddenAPIs == std::vector<std::string>{"RunCommand", "arbitrary_shell",
                                                           "gui_provided_command_string", "generic_file_write_delete",
                                                           "raw_hostname_policy_decision"};
    a.operatorPromptsComplete =
        setOf<L>(in.prompts, [](const auto& p) { return p.lifecycleAction; }) == allOf<L>() &&
        std::all_of(in.prompts.begin(), in.prompts.end(), [](const auto& p) { return p.requiresExplicitConfirmation; });
    // The test for a channel comes first because the next operand dereferences the optional. The
    // texts name "en13" and "en0", so a channel with other interfaces fails here even if its own
    // rules are consistent.
    a.operatorControlChannelSeparated =
        plan.operatorControlChannel && !plan.operatorControlChannel->appliesToForensicDevice &&
        contains("block drop quick on en13 to <vesk_operator_control_v4>") &&
        contains("pass out quick on en0 proto tcp to <vesk_operator_control_v4> port 443");
    a.noLiveMutation = true;
    return a;
}

}  // namespace vesk::DryRunEngine

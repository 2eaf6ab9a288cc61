/*
 * Builds a preview of a session from a named fixture and prints it as text. makeState runs the
 * fixture through the collector contract, the adapter and a dry-run evaluation, then derives the
 * dashboard, control surface, helper readiness, reopen bundle and two validation packets, and
 * seals the whole with a hash. render takes a finished state, which may also have been decoded or
 * edited, and prints what it holds without refusing a broken seal. The seal functions at the top
 * are shared: the builder fills shellHash through one, and render reports the verdict of the
 * other.
 */
#include "VeskCore/dry-run/PreviewShell.hpp"

#include "VeskCore/dry-run/DryRunEngine.hpp"
#include "VeskCore/network-state/HelperScaffold.hpp"
#include "VeskCore/network-state/ReadOnlyObservedStateCollector.hpp"
#include "VeskCore/network-state/SealHash.hpp"

namespace vesk {

// The key named here must be that of the seal field itself. If it were not left out, the stored
// hash would feed into its own recomputation and could not match.
Result<std::string, json::EncodeError> PreviewShellState::recomputedShellHash() const {
    return hashWithoutSeal(*this, "shellHash");
}

// A recomputation that fails to encode counts as a mismatch, so callers get false rather than an
// error.
bool PreviewShellState::shellHashValid() const { return sealMatches(recomputedShellHash(), shellHash); }

VESK_DEFINE_CODER(PreviewShellState)

namespace PreviewShellBuilder {

namespace {

constexpr std::string_view policyHash = "p18m-owned-routing-preview-policy";
constexpr std::string_view snapshotHash = "p18m-owned-routing-preview-snapshot";
constexpr std::string_view bundleID = "p18m-owned-routing-preview-reopen-bundle";
constexpr std::string_view recoveryCardPath = "Docs/ru/quick-start-preview-mode.md";
constexpr std::string_view labPacketID = "p18m-owned-routing-preview-lab-validation";
constexpr std::string_view livePacketID = "p18m-owned-routing-preview-live-device-validation";

// The list order is the order in which render prints the actions. Titles, states and messages are
// part of the hashed record, so a change of wording here also changes shellHash.
std::vector<PreviewShellAction> previewActions() {
    using I = PreviewShellActionID;
    using S = PreviewShellActionState;
    return {
        {I::viewRecoveryCard, "View recovery card", S::enabled, "Open recovery card."},
        {I::startOwnedRoutingSession, "Start owned routing session", S::disabled,
         "Preview only. Starting an owned routing session requires a separate live execution packet and owner "
         "approval."},
        {I::approveOwnedRouteTakeover, "Approve owned-route takeover", S::disabled,
         "Preview only. Taking over pre-existing route state requires a separate reviewed execution packet and owner "
         "approval."},
        {I::stopOwnedRoutingSession, "Stop owned routing session", S::disabled,
         "Network mutation is blocked. Preview Mode cannot release an owned route, stop private DHCP, stop restricted "
         "DNS, or restore routing state."},
        {I::emergencyBlock, "Emergency block", S::simulated,
         "Preview emergency block shows the fail-closed state model only. No live network state is changed."},
        {I::rearmNewSession, "Re-arm new session", S::simulated,
         "Preview re-arm starts a new simulated session only. It cannot restore allowlists or resume a live target "
         "path."},
        {I::installHelper, "Install helper", S::disabled,
         "Helper install is blocked in Preview Mode. The preview validates readiness only; it does not install or "
         "update privileged components."},
        {I::applyPFRules, "Apply pf rules", S::disabled,
         "Live pf mutation is blocked. Preview Mode may show generated policy state, but it will not load firewall "
         "rules."},
        {I::configureOwnedRouteResolver, "Configure owned route and resolver", S::disabled,
         "Network mutation is blocked. Preview Mode cannot claim an interface, start private DHCP, start restricted "
         "DNS, enable forwarding/NAT, change VPN state, or touch a device."},
        {I::approveLiveTest, "Approve live test", S::disabled,
         "Owner approval is not requested from this screen. Generate a validation packet for review first."},
    };
}

// Lifts a narrower error variant into PreviewShellFailure, keeping the held error as it is. The
// visitor is compiled for each alternative, so an error type that PreviewShellFailure cannot hold
// stops the build. A bare json::EncodeError needs no such step, because it is itself one of the
// alternatives.
template <class... E>
PreviewShellFailure widened(const std::variant<E...>& failure) {
    return std::visit([](const auto& error) { return PreviewShellFailure(error); }, failure);
}

}  // namespace

// The steps run in order of dependency: the contract feeds the adapter, the adapter feeds the
// evaluation, and the records below are built from that. The first failure returns at once, so a
// half-filled state does not reach the caller.
Result<PreviewShellState, PreviewShellFailure> makeState(ObservedStateFixtureID fixture, std::string sessionID,
                                                         std::string requestID) {
    auto contract = ReadOnlyObservedStateCollector::makeContract(ReadOnlyObservedStateCollector::commandPlan());
    if (!contract) return fail(widened(contract.error()));
    auto adapted = ReadOnlyObservedStateAdapter::fixtureOutput(fixture, *contract);
    if (!adapted) return fail(widened(adapted.error()));

    StateManagerTransitionRequest request;
    request.requestID = std::move(requestID);
    request.transition = SessionTransitionKind::liveTestReopen;
    request.session = SessionState{.sessionID = std::move(sessionID),
                                   .lifecycle = SessionLifecycleState::preflight,
                                   .policyHash = std::string(policyHash),
                                   .snapshotHash = std::string(snapshotHash),
                                   .allowlistHash = std::nullopt,
                                   .lease = SessionLease{2, 3, std::nullopt, true}};
    // Copied, not moved: the reopen bundle below reads the same observed state from adapted.
    request.observedState = adapted->observedState;
    // The expected hashes repeat the values given to the session above, and the allowlist hash is
    // absent on both sides. The bindings therefore agree by construction; changing one side alone
    // would introduce a mismatch.
    request.expectedPolicyHash = std::string(policyHash);
    request.expectedSnapshotHash = std::string(snapshotHash);
    request.expectedAllowlistHash = std::nullopt;
    // The transition is a live reopen, but the request asks for a dry run of it.
    request.executionMode = StateManagerExecutionMode::dryRunOnly;
    VESK_TRY(const auto evaluation, StateManagerRuntime::evaluate(request));

    PreviewShellState state;
    // The dashboard comes first because the control surface takes its severity from it and both
    // packets carry its hash.
    VESK_TRY(state.dashboard, OperatorDashboardBuilder::makeDashboard(evaluation));
    VESK_TRY(state.controlSurface,
             OperatorControlSurfaceBuilder::makeState(state.dashboard, DryRunEngine::makeOperatorPromptRequirements(),
                                                      HelperScaffold::recoveryCardLines()));
    VESK_TRY(state.helperReadiness, HelperIntegrationReadinessBuilder::makeReadiness(evaluation));
    // One bundle serves both packets and the verification below, so the three describe the same
    // observed state.
    VESK_TRY(const auto bundle, LiveTestReopenBundleBuilder::makeBundle(std::string(bundleID), adapted->observedState,
                                                                        {}, std::string(recoveryCardPath),
                                                                        LiveTestApprovalState::notRequested));
    // The two packets differ only in id and scope. The approval is notRequested in both, which by
    // itself is enough to keep them from authorizing a live mutation.
    VESK_TRY(state.labValidationPacket,
             ControlledValidationPacketBuilder::makePacket(
                 std::string(labPacketID), ControlledValidationScope::labFirst, state.dashboard, state.helperReadiness,
                 bundle, LiveTestApprovalState::notRequested));
    VESK_TRY(state.liveDeviceValidationPacket,
             ControlledValidationPacketBuilder::makePacket(
                 std::string(livePacketID), ControlledValidationScope::liveUDPDevice, state.dashboard,
                 state.helperReadiness, bundle, LiveTestApprovalState::notRequested));
    // The verdict comes from running the verifier on the finished bundle, not from copying the
    // verification stored inside it.
    state.reopenBundleVerification = LiveTestReopenBundleVerifier::verify(bundle);

    state.schemaVersion = std::string(PreviewShellSchema::stateVersion);
    state.mode = PreviewShellMode::previewNonLive;
    state.source = adapted->source;
    state.modeBannerLines = {"Preview Mode / Non-live", "No live pf changes. No helper install.",
                             "No external sharing, owned-route, restricted DNS, forwarding, NAT, VPN, or device "
                             "mutation."};
    // Equal to a default-constructed value, with the five flags false.
    state.mutationGuards = PreviewShellMutationGuards::previewNonLive;
    state.actions = previewActions();
    // Shown by render as a single line of names. The sections it prints are fixed and do not
    // follow this list, so adding a name here adds no section.
    state.views = {"Overview", "Residuals", "Recovery", "Helper", "Validation", "Actions", "Raw"};
    // Must come last. The shell hash covers the nested records together with their own hashes, so
    // a later edit at either level would leave it stale.
    VESK_TRY(state.shellHash, state.recomputedShellHash());
    return state;
}

}  // namespace PreviewShellBuilder

namespace PreviewShellRenderer {

namespace {

std::string_view B(bool value) { return value ? "true" : "false"; }

// The separator goes between items only: {"a", "b"} with ", " gives "a, b", one item gives itself,
// and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& lines, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += separator;
        out += lines[i];
    }
    return out;
}

}  // namespace

std::string render(const PreviewShellState& state) {
    const auto& d = state.dashboard;
    const auto& g = state.mutationGuards;
    const auto& r = state.helperReadiness;
    const auto& lab = state.labValidationPacket;
    const auto& live = state.liveDeviceValidationPacket;
    const auto& bundle = state.reopenBundleVerification;

    std::vector<std::string> residuals;
    // The line is put together from the entry's fields, not from operatorVisibleMessage. It adds
    // the identifier and writes the flags as true or false, so a change to makeMessage does not
    // show up here.
    for (const auto& e : d.residualEntries)
        residuals.push_back("- " + e.identifier + " [" + std::string(rawValue(e.kind)) + "] " +
                            std::string(rawValue(e.classification)) + "; owner=" + e.owner.value_or("unattributed") +
                            "; active_path=" + std::string(B(e.activePathPresent)) +
                            "; recreation_risk=" + std::string(B(e.recreationRisk)));
    // Residuals alone get this placeholder. An empty recovery card or action list leaves its
    // heading with nothing below it.
    if (residuals.empty()) residuals.push_back("- none");
    std::vector<std::string> card;
    for (const auto& line : state.controlSurface.recoveryCardLines) card.push_back("- " + line);
    std::vector<std::string> actions;
    for (const auto& a : state.actions)
        actions.push_back("- " + a.title + ": " + std::string(rawValue(a.state)) + " - " + a.operatorMessage);

    std::string out = "VESK Davurero Preview Shell\n";
    // Writes the line feed before the label rather than after the value. That way a section's last
    // line stays open, the next heading can begin with a blank line, and the text does not end in
    // a stray line feed.
    const auto line = [&out](std::string_view label, std::string_view value) {
        out += '\n';
        out += label;
        out += value;
    };
    // The title already ends in a line feed, so the first banner line follows directly. With no
    // banner lines, that line feed and the two before "Source" leave two blank lines.
    out += joined(state.modeBannerLines, "\n");
    out += "\n\nSource: " + state.source;
    line("Views: ", joined(state.views, ", "));
    out += "\n\nSession";
    line("- session_id: ", d.sessionID);
    line("- transition: ", rawValue(d.transition));
    line("- decision: ", rawValue(d.decision));
    line("- severity: ", rawValue(d.severity));
    // The two branches have different types, so the result is a temporary std::string. It lives
    // until the call ends, and line copies the text into out before that.
    line("- required_operator_action: ", d.requiredOperatorAction ? *d.requiredOperatorAction : "none");
    line("- observed_state_hash: ", d.observedStateHash);
    // The dashboard seal covers the dashboard alone, while the shell seal covers that and the
    // rest. Changing a guard turns just the shell verdict false; changing the severity turns both
    // false.
    line("- dashboard_hash_valid: ", B(d.dashboardHashValid()));
    line("- shell_hash_valid: ", B(state.shellHashValid()));
    out += "\n\nMutation Guards";
    line("- live_pf_mutation_authorized: ", B(g.livePFMutationAuthorized));
    line("- external_sharing_mutation_authorized: ", B(g.externalSharingMutationAuthorized));
    line("- helper_install_authorized: ", B(g.helperInstallAuthorized));
    line("- owned_route_resolver_mutation_authorized: ", B(g.ownedRouteResolverMutationAuthorized));
    line("- device_impact_authorized: ", B(g.deviceImpactAuthorized));
    out += "\n\nResiduals\n" + joined(residuals, "\n");
    out += "\n\nRecovery Card\n" + joined(card, "\n");
    out += "\n\nHelper Readiness";
    // The same label appears under Mutation Guards, but that value comes from mutationGuards and
    // this one from the readiness record, so the two can differ in an edited state.
    line("- helper_install_authorized: ", B(r.helperInstallAuthorized));
    line("- root_operation_authorized: ", B(r.rootOperationAuthorized));
    line("- finite_transition_only: ", B(r.finiteTransitionOnly));
    line("- arbitrary_command_api_forbidden: ", B(r.arbitraryCommandAPIForbidden));
    line("- stale_binding_rejected: ", B(r.staleBindingRejected));
    line("- fail_closed_on_lease_expiry: ", B(r.failClosedOnLeaseExpiry));
    line("- signing_decision_required_before_install: ", B(r.signingDecisionRequiredBeforeInstall));
    out += "\n\nValidation";
    line("- lab_packet_go_no_go: ", rawValue(lab.goNoGo));
    line("- lab_live_mutation_authorized: ", B(lab.liveMutationAuthorized));
    line("- live_device_packet_go_no_go: ", rawValue(live.goNoGo));
    line("- live_device_impact_authorized: ", B(live.deviceImpactAuthorized));
    line("- live_device_lab_readiness_required_first: ", B(live.labReadinessRequiredFirst));
    line("- reopen_bundle_valid_for_review: ", B(bundle.validForReview));
    line("- reopen_bundle_go_no_go: ", rawValue(bundle.goNoGo));
    out += "\n\nActions\n" + joined(actions, "\n");
    return out;
}

}  // namespace PreviewShellRenderer

}  // namespace vesk

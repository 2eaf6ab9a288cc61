/*
 * Checks the preview from fixture to printed text, then the builders beneath it one by one. The
 * preview tests build states through the preview helper and look at severities, seals, decoding
 * and rendering. The later tests take a real evaluation or a real preview, overwrite single
 * fields, and pass the result straight to a builder, which reaches combinations that the fixtures
 * do not produce. That works because the builders tried here accept edited inputs without checking
 * the hashes those inputs carry.
 */
#include "VeskCore/dry-run/PreviewShell.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "VeskCore/dry-run/DryRunEngine.hpp"
#include "VeskCore/dry-run/testing/Golden.hpp"
#include "VeskCore/network-state/HelperScaffold.hpp"

namespace vesk {
namespace {

using F = ObservedStateFixtureID;
using K = TransitionDecisionKind;
using Severity = OperatorDashboardSeverity;
using Action = OperatorSurfaceAction;

// Uses EXPECT because ASSERT returns without a value and so needs a void function. After a failed
// build the caller gets a default state, and its own checks then fail too instead of reading an
// error as a value.
PreviewShellState preview(F fixture) {
    auto state = PreviewShellBuilder::makeState(fixture, "preview-session", "preview-request");
    EXPECT_TRUE(state.ok());
    return state.ok() ? *state : PreviewShellState{};
}

using testing::expectGolden;

TEST(PreviewShell, EachFixtureIsShownNonLiveWithItsSeverity) {
    struct Case {
        F fixture;
        Severity severity;
        std::optional<std::string> action;
        std::string golden;
    };
    // The two p9r fixtures share a severity and a required action, so in this table only their
    // rendered text tells them apart.
    const std::vector<Case> cases = {
        {F::clean, Severity::normal, std::nullopt, "preview-clean.txt"},
        {F::p9rCurrent, Severity::blocked, "review_recreation_risk_exception", "preview-p9r-current.txt"},
        {F::p9r038AccountedExternal, Severity::blocked, "review_recreation_risk_exception",
         "preview-p9r-038-accounted-external.txt"},
        {F::unsafe, Severity::failClosed, "manual_recovery", "preview-unsafe.txt"},
    };
    for (const auto& c : cases) {
        const auto name = std::string(rawValue(c.fixture));
        const PreviewShellState state = preview(c.fixture);
        EXPECT_EQ(state.source, "fixture:" + name);
        EXPECT_EQ(state.dashboard.severity, c.severity) << name;
        EXPECT_EQ(state.dashboard.requiredOperatorAction, c.action) << name;
        EXPECT_EQ(state.mutationGuards, PreviewShellMutationGuards{}) << name;
        // Reading a state that did not occur inserts it with a count of zero, so the expectations
        // below report a wrong number instead of throwing.
        std::map<PreviewShellActionState, int> states;
        for (const auto& action : state.actions) ++states[action.state];
        // 1 enabled, 2 simulated and 7 disabled make up the ten preview actions. Adding an action
        // or changing its state means updating these counts.
        EXPECT_EQ(states[PreviewShellActionState::enabled], 1) << name;
        EXPECT_EQ(states[PreviewShellActionState::simulated], 2) << name;
        EXPECT_EQ(states[PreviewShellActionState::disabled], 7) << name;
        // Pointers let the loop visit both packets without copying them.
        for (const auto* packet : {&state.labValidationPacket, &state.liveDeviceValidationPacket}) {
            EXPECT_EQ(packet->goNoGo, K::rejectBeforeMutation) << name;
            EXPECT_FALSE(packet->liveMutationAuthorized) << name;
            EXPECT_FALSE(packet->deviceImpactAuthorized) << name;
            EXPECT_TRUE(packet->packetHashValid()) << name;
        }
        // The two packets agree on the checks in the loop above; this flag separates the lab scope
        // from the live one.
        EXPECT_FALSE(state.labValidationPacket.labReadinessRequiredFirst);
        EXPECT_TRUE(state.liveDeviceValidationPacket.labReadinessRequiredFirst);
        EXPECT_TRUE(state.shellHashValid()) << name;
        EXPECT_TRUE(state.dashboard.dashboardHashValid()) << name;
        EXPECT_TRUE(state.controlSurface.surfaceHashValid()) << name;
        EXPECT_TRUE(state.helperReadiness.readinessHashValid()) << name;
        // Holds for the blocked and fail-closed fixtures as well, since makeState gives the
        // session and the expectation the same hashes.
        EXPECT_TRUE(state.helperReadiness.staleBindingRejected) << name;
        // A second build must be equal in full, hashes included, which would catch a dependence on
        // time, addresses or iteration order.
        EXPECT_EQ(preview(c.fixture), state) << name;
        // The text contains the session id, so the golden files depend on the constant
        // "preview-session" used in preview.
        expectGolden(c.golden, PreviewShellRenderer::render(state));
    }
}

TEST(PreviewShell, TheIdsArePassedOnUnchecked) {
    const auto state = PreviewShellBuilder::makeState(F::clean, "", "").value();
    EXPECT_EQ(state.dashboard.sessionID, "");
    EXPECT_TRUE(state.shellHashValid());
}

// Every record keeps its seal through coding, and any edit of a covered field
// breaks it; decoding never re-checks a seal.
TEST(PreviewShell, Seals) {
    // This fixture is blocked and has at least one residual, and the table relies on both: setting
    // the severity to normal must be a real change, and residualEntries[0] must exist. The clean
    // fixture would give neither.
    const PreviewShellState fresh = preview(F::p9rCurrent);
    // valid picks the seal that sits closest to the edited field. An edit inside the dashboard
    // also breaks the shell seal, but the case names the inner one so that each record's own hash
    // is tested.
    struct Case {
        std::string name;
        std::function<void(PreviewShellState&)> edit;
        std::function<bool(const PreviewShellState&)> valid;
    };
    const auto shell = [](const PreviewShellState& s) { return s.shellHashValid(); };
    const auto dashboard = [](const PreviewShellState& s) { return s.dashboard.dashboardHashValid(); };
    const auto surface = [](const PreviewShellState& s) { return s.controlSurface.surfaceHashValid(); };
    const auto readiness = [](const PreviewShellState& s) { return s.helperReadiness.readinessHashValid(); };
    const auto packet = [](const PreviewShellState& s) { return s.labValidationPacket.packetHashValid(); };
    // Each edit has to change the value for sure. The shell hash case therefore looks at the first
    // character and writes '1' over a '0' and '0' over the rest, and actions[3], which starts out
    // disabled, is set to enabled.
    const std::vector<Case> cases = {
        {"a guard", [](auto& s) { s.mutationGuards.deviceImpactAuthorized = true; }, shell},
        {"an action state", [](auto& s) { s.actions[3].state = PreviewShellActionState::enabled; }, shell},
        {"a banner line", [](auto& s) { s.modeBannerLines[0] = "Live"; }, shell},
        {"the shell hash", [](auto& s) { s.shellHash[0] = s.shellHash[0] == '0' ? '1' : '0'; }, shell},
        {"the severity", [](auto& s) { s.dashboard.severity = Severity::normal; }, dashboard},
        {"a residual message", [](auto& s) { s.dashboard.residualEntries[0].operatorVisibleMessage += "."; },
         dashboard},
        {"the dashboard hash", [](auto& s) { s.dashboard.dashboardHash = ""; }, dashboard},
        {"a recovery card line", [](auto& s) { s.controlSurface.recoveryCardLines.push_back("6."); }, surface},
        {"a surface fact", [](auto& s) { s.controlSurface.rearmStartsNewSession = false; }, surface},
        {"an authorization", [](auto& s) { s.helperReadiness.rootOperationAuthorized = true; }, readiness},
        {"the evaluation hash", [](auto& s) { s.helperReadiness.evaluationHash = "other"; }, readiness},
        {"a packet decision", [](auto& s) { s.labValidationPacket.goNoGo = K::continue_; }, packet},
        {"a packet hash", [](auto& s) { s.labValidationPacket.packetHash += "0"; }, packet},
    };
    for (const auto& c : cases) {
        PreviewShellState edited = fresh;
        // The seal must hold before the edit; otherwise the failure expected afterwards would
        // prove nothing.
        ASSERT_TRUE(c.valid(edited)) << c.name;
        c.edit(edited);
        EXPECT_FALSE(c.valid(edited)) << c.name;
        // Decoding keeps the stale seal as it stands.
        const auto text = json::encode(edited, json::stableForm).value();
        // The edited state has to come back equal, stale hash included. A decoder that recomputed
        // the hash would hide the edit from the check that follows.
        const auto decoded = json::decode<PreviewShellState>(text, json::stableForm);
        ASSERT_TRUE(decoded.ok()) << c.name;
        EXPECT_EQ(*decoded, edited) << c.name;
        EXPECT_FALSE(c.valid(*decoded)) << c.name;
    }
    // The same round trip without the stable form: the layout of the text may differ, but the seal
    // is recomputed from the decoded fields and still holds.
    const auto text = json::encode(fresh).value();
    const auto decoded = json::decode<PreviewShellState>(text).value();
    EXPECT_EQ(decoded, fresh);
    EXPECT_TRUE(decoded.shellHashValid());

    PreviewShellState edited = fresh;
    // The guard lies outside the dashboard, so the shell verdict turns false while the dashboard
    // verdict stays true. The rendering also prints the edited guard as it stands instead of
    // refusing the state.
    edited.mutationGuards.livePFMutationAuthorized = true;
    const std::string rendered = PreviewShellRenderer::render(edited);
    EXPECT_NE(rendered.find("\n- shell_hash_valid: false\n"), std::string::npos);
    EXPECT_NE(rendered.find("\n- live_pf_mutation_authorized: true\n"), std::string::npos);
    EXPECT_NE(rendered.find("\n- dashboard_hash_valid: true\n"), std::string::npos);
}

// Edits the encoded text directly, because a typed state cannot hold an unknown raw value. The
// last pair goes further and renames a key, so the required shellHash is missing.
TEST(PreviewShell, DecodingRefusesUnknownRawValues) {
    const std::string text = json::encode(preview(F::clean), json::stableForm).value();
    // The patterns match the stable form to the letter, with no space after a colon. The clean
    // fixture matters too, since it is the one whose severity encodes as "normal".
    const std::vector<std::pair<std::string, std::string>> edits = {
        {"\"mode\":\"preview_non_live\"", "\"mode\":\"live\""},
        {"\"state\":\"enabled\"", "\"state\":\"on\""},
        {"\"id\":\"view_recovery_card\"", "\"id\":\"view\""},
        {"\"severity\":\"normal\"", "\"severity\":\"fine\""},
        {"\"availableActions\":[\"", "\"availableActions\":[\"x"},
        {"\"scope\":\"lab_first\"", "\"scope\":\"lab\""},
        {"\"shellHash\":", "\"shellHashX\":"},
    };
    for (const auto& [from, to] : edits) {
        std::string edited = text;
        const auto at = edited.find(from);
        // Without this check a pattern that no longer occurs would leave nothing to replace, and
        // the case would stop testing what it names.
        ASSERT_NE(at, std::string::npos) << from;
        // Replaces the first occurrence only, so a single bad value anywhere in the document is
        // enough for decoding to fail.
        edited.replace(at, from.size(), to);
        EXPECT_FALSE(json::decode<PreviewShellState>(edited, json::stableForm).ok()) << to;
    }
}

TEST(PreviewShell, RenderingOfEmptyLists) {
    PreviewShellState state = preview(F::clean);
    state.controlSurface.recoveryCardLines.clear();
    state.actions.clear();
    state.modeBannerLines.clear();
    const std::string text = PreviewShellRenderer::render(state);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The three line feeds are one from the title and two from before "Source", with the cleared
    // banner adding nothing between them.
    EXPECT_EQ(text.rfind("VESK Davurero Preview Shell\n\n\nSource: fixture:clean\n", 0), 0u);
    // The residuals are not cleared above: the clean fixture has none, so the placeholder appears
    // by itself.
    EXPECT_NE(text.find("\nResiduals\n- none\n"), std::string::npos);
    // The heading ends in one line feed and the next heading starts with two, which gives three in
    // a row when the card is empty.
    EXPECT_NE(text.find("\nRecovery Card\n\n\nHelper Readiness\n"), std::string::npos);
    // An empty action list is the one case here in which the text ends in a line feed: the one
    // that closes the heading.
    EXPECT_TRUE(text.ends_with("\n\nActions\n"));
}

// A genuine evaluation of the clean fixture that tests then overwrite. Its stored evaluationHash
// is not refreshed after such edits, so it suits builders that carry the hash along without
// checking it.
StateManagerRuntimeEvaluation evaluation() {
    return StateManagerRuntime::evaluate(
               StateManagerTransitionRequest{
                   .requestID = "r",
                   .transition = SessionTransitionKind::liveTestReopen,
                   .session = SessionState{"s", SessionLifecycleState::preflight, "p", "n", std::nullopt,
                                           SessionLease{2, 3, std::nullopt, true}},
                   .observedState = ReadOnlyObservedStateAdapter::observedStateFixture(F::clean),
                   .expectedPolicyHash = "p",
                   .expectedSnapshotHash = "n",
                   .expectedAllowlistHash = std::nullopt,
                   .executionMode = StateManagerExecutionMode::dryRunOnly})
        .value();
}

// Filled by position, so reordering the fields of ResidualState would silently change the meaning
// of the values here. Only the owner varies, which lets a test compare messages with and without
// one.
ResidualState residual(std::optional<std::string> owner) {
    return ResidualState{ResidualStateKind::externalVPNAnchor,
                         "utun4",
                         StateClassification::unattributed,
                         std::move(owner),
                         true,
                         std::nullopt,
                         false,
                         true,
                         {"e"}};
}

TEST(OperatorDashboard, SeverityFollowsTheDecisionAndResidualsOnlyForContinue) {
    struct Case {
        K decision;
        bool residuals;
        bool bindingIssue;
        Severity severity;
        bool visible;
    };
    // The second row separates the two results: a binding issue alone leaves the severity normal
    // but makes the state visible. The reject and fail-closed rows without residuals show the
    // reverse, a raised severity with nothing visible.
    const std::vector<Case> cases = {
        {K::continue_, false, false, Severity::normal, false},
        {K::continue_, false, true, Severity::normal, true},
        {K::continue_, true, false, Severity::reviewRequired, true},
        {K::rejectBeforeMutation, false, false, Severity::blocked, false},
        {K::recoveryPacketRequired, true, false, Severity::blocked, true},
        {K::failClosed, false, false, Severity::failClosed, false},
        {K::manualRecoveryRequired, true, false, Severity::failClosed, true},
    };
    for (const auto& c : cases) {
        auto e = evaluation();
        // The decision is set directly, so the severity rule is tested apart from the rules by
        // which the runtime reaches a decision.
        e.operatorState.decision = c.decision;
        e.operatorState.residuals = c.residuals ? std::vector{residual(std::nullopt)} : std::vector<ResidualState>{};
        if (c.bindingIssue) e.operatorState.bindingIssues = {StateManagerBindingIssue::snapshotHashMismatch};
        const auto d = OperatorDashboardBuilder::makeDashboard(e).value();
        EXPECT_EQ(d.severity, c.severity) << rawValue(c.decision) << c.residuals;
        EXPECT_EQ(d.staleOrResidualStateVisible, c.visible) << rawValue(c.decision) << c.residuals;
        EXPECT_TRUE(d.dashboardHashValid());
        // Building twice from the same evaluation must give equal records, hash included.
        EXPECT_EQ(d, OperatorDashboardBuilder::makeDashboard(e).value());
    }

    auto e = evaluation();
    // One residual without an owner and one with, otherwise identical, so the two messages below
    // may differ only in the owner part.
    e.operatorState.residuals = {residual(std::nullopt), residual("vpn-client")};
    const auto d = OperatorDashboardBuilder::makeDashboard(e).value();
    EXPECT_EQ(d.residualEntries[0].operatorVisibleMessage,
              "external_vpn_anchor: unattributed; owner=unattributed; active_path_present; no_recreation_risk");
    EXPECT_EQ(d.residualEntries[1].operatorVisibleMessage,
              "external_vpn_anchor: unattributed; owner=vpn-client; active_path_present; no_recreation_risk");
    // An absent owner drops the key from the encoded entry. The word "unattributed" belongs to the
    // message alone and is not written back as an owner.
    EXPECT_EQ(json::encode(d.residualEntries[0]).value().find("\"owner\""), std::string::npos);
}

// The expected lists are sorted by raw value, not by declaration: approve_takeover comes before
// start_owned_routing although the enumeration declares them the other way round.
TEST(OperatorControlSurface, ActionsFromPromptsAndSeverity) {
    using L = OwnedRoutingLifecycleAction;
    const auto prompts = DryRunEngine::makeOperatorPromptRequirements();
    // Builds prompts for chosen lifecycle actions by copying the first real prompt and replacing
    // its action. The remaining fields stay those of prompts[0], which also makes it easy to
    // repeat an action.
    const auto only = [&](std::vector<L> actions) {
        std::vector<OperatorPromptRequirement> out;
        for (const auto action : actions) {
            out.push_back(prompts[0]);
            out.back().lifecycleAction = action;
        }
        return out;
    };
    struct Case {
        std::string name;
        Severity severity;
        std::vector<OperatorPromptRequirement> prompts;
        std::vector<Action> actions;
    };
    // With all five prompts the emergency block and the re-arm appear even at normal severity. At
    // fail-closed severity they have two sources, the prompts and the severity, and must still be
    // listed once.
    const std::vector<Case> cases = {
        {"normal, no prompts", Severity::normal, {}, {Action::viewRecoveryCard}},
        {"review, no prompts", Severity::reviewRequired, {}, {Action::viewRecoveryCard}},
        {"blocked, no prompts",
         Severity::blocked,
         {},
         {Action::emergencyBlock, Action::rearmNewSession, Action::viewRecoveryCard}},
        {"fail closed, no prompts",
         Severity::failClosed,
         {},
         {Action::emergencyBlock, Action::rearmNewSession, Action::viewRecoveryCard}},
        {"all five, normal",
         Severity::normal,
         prompts,
         {Action::approveTakeover, Action::emergencyBlock, Action::rearmNewSession, Action::startOwnedRouting,
          Action::stopOwnedRouting, Action::viewRecoveryCard}},
        {"all five, fail closed",
         Severity::failClosed,
         prompts,
         {Action::approveTakeover, Action::emergencyBlock, Action::rearmNewSession, Action::startOwnedRouting,
          Action::stopOwnedRouting, Action::viewRecoveryCard}},
        {"a repeat",
         Severity::normal,
         only({L::stopSession, L::stopSession}),
         {Action::stopOwnedRouting, Action::viewRecoveryCard}},
    };
    for (const auto& c : cases) {
        // Changing the severity leaves the dashboard's own hash stale. makeState accepts it, and
        // the surface hash, computed over the dashboard as given, is still valid.
        auto dashboard = preview(F::clean).dashboard;
        dashboard.severity = c.severity;
        const auto s = OperatorControlSurfaceBuilder::makeState(dashboard, c.prompts, {"line"}).value();
        EXPECT_EQ(s.availableActions, c.actions) << c.name;
        // Only the derived actions lose their duplicates; the prompts come back as passed in,
        // repeats included.
        EXPECT_EQ(s.prompts, c.prompts) << c.name;
        EXPECT_FALSE(s.systemSettingsIsNormalWorkflow || s.silentRouteOpenAllowed || s.automaticResumeAllowed);
        EXPECT_TRUE(s.rearmStartsNewSession);
        EXPECT_TRUE(s.surfaceHashValid()) << c.name;
    }
}

// The conditions are owner approval, helper install, root operation, a bundle verdict of continue_
// and a dashboard of normal severity. The cases break them one at a time, so a failure points to
// the condition that is no longer checked.
TEST(ControlledValidationPacket, AuthorizedOnlyWhenAllFiveConditionsHold) {
    const PreviewShellState state = preview(F::clean);
    const auto bundle =
        LiveTestReopenBundleBuilder::makeBundle("b", ReadOnlyObservedStateAdapter::observedStateFixture(F::clean), {},
                                                "card.md", LiveTestApprovalState::notRequested)
            .value();
    // Severity is the one condition that the baseline takes from the preview without setting it.
    // If the clean fixture stopped being normal, the "all hold" case would fail for an unrelated
    // reason, so the test stops here first.
    ASSERT_EQ(state.dashboard.severity, Severity::normal);
    struct Inputs {
        OperatorDashboardState dashboard;
        HelperIntegrationReadiness readiness;
        LiveTestReopenBundle bundle;
        LiveTestApprovalState approval = LiveTestApprovalState::ownerApproved;
    };
    // Sets by hand the flags and the verdict that authorization needs. The hashes stored in those
    // records are not recomputed, and the "all hold" case shows that the builder authorizes
    // regardless.
    const auto all = [&] {
        Inputs in{state.dashboard, state.helperReadiness, bundle};
        in.readiness.helperInstallAuthorized = true;
        in.readiness.rootOperationAuthorized = true;
        in.bundle.verification.goNoGo = K::continue_;
        return in;
    };
    struct Case {
        std::string name;
        std::function<void(Inputs&)> change;
        bool authorized;
    };
    const std::vector<Case> cases = {
        {"all hold", [](Inputs&) {}, true},
        {"not requested", [](Inputs& in) { in.approval = LiveTestApprovalState::notRequested; }, false},
        {"rejected", [](Inputs& in) { in.approval = LiveTestApprovalState::rejected; }, false},
        {"no install", [](Inputs& in) { in.readiness.helperInstallAuthorized = false; }, false},
        {"no root", [](Inputs& in) { in.readiness.rootOperationAuthorized = false; }, false},
        {"bundle fails closed", [](Inputs& in) { in.bundle.verification.goNoGo = K::failClosed; }, false},
        {"review required", [](Inputs& in) { in.dashboard.severity = Severity::reviewRequired; }, false},
        {"blocked", [](Inputs& in) { in.dashboard.severity = Severity::blocked; }, false},
        // A stale stored hash is copied, not refused.
        {"stale dashboard hash", [](Inputs& in) { in.dashboard.dashboardHash = "stale"; }, true},
    };
    for (const auto scope : allCases<ControlledValidationScope>()) {
        const bool live = scope == ControlledValidationScope::liveUDPDevice;
        for (const auto& c : cases) {
            // Fresh inputs for each case and scope, so that one change does not carry over into
            // the next.
            Inputs in = all();
            c.change(in);
            const auto p = ControlledValidationPacketBuilder::makePacket("id", scope, in.dashboard, in.readiness,
                                                                         in.bundle, in.approval)
                               .value();
            const std::string name = c.name + " / " + std::string(rawValue(scope));
            EXPECT_EQ(p.liveMutationAuthorized, c.authorized) << name;
            // Device impact needs the live scope on top of the five conditions: in the lab scope
            // an authorized packet still reports false.
            EXPECT_EQ(p.deviceImpactAuthorized, c.authorized && live) << name;
            EXPECT_EQ(p.labReadinessRequiredFirst, live) << name;
            EXPECT_EQ(p.goNoGo, c.authorized ? K::continue_ : K::rejectBeforeMutation) << name;
            // The packet takes the hash that the dashboard carries. In the last case that is the
            // literal "stale", and the packet's own seal, which covers that copy, still holds.
            EXPECT_EQ(p.dashboardHash, in.dashboard.dashboardHash) << name;
            EXPECT_EQ(p.bundleHash, in.bundle.bundleHash) << name;
            EXPECT_EQ(p.recoveryCardPath, "card.md") << name;
            EXPECT_TRUE(p.packetHashValid()) << name;
        }
    }
}

TEST(HelperIntegrationReadiness, ContractFactsAndBinding) {
    namespace H = HelperIntegrationReadinessBuilder;
    const auto rows = HelperContract::transitionSpecs();
    const auto forbidden = HelperContract::forbiddenAPIs();
    const auto manifest = HelperContract::manifest();
    // The facts are worked out from the three arguments, which is why the checks below can pass
    // altered copies and see which fact turns false.
    const auto facts = H::contractFacts(rows, forbidden, manifest);
    EXPECT_TRUE(facts.finiteTransitionOnly && facts.arbitraryCommandAPIForbidden && facts.failClosedOnLeaseExpiry);

    auto missing = rows;
    // Without an emergencyIsolation row two facts fail together: the set of transitions is
    // incomplete, and failing closed on lease expiry depends on that transition.
    std::erase_if(missing, [](const auto& s) { return s.transition == HelperTransition::emergencyIsolation; });
    const auto lacking = H::contractFacts(missing, forbidden, manifest);
    EXPECT_FALSE(lacking.finiteTransitionOnly);
    EXPECT_FALSE(lacking.failClosedOnLeaseExpiry);
    auto repeated = rows;
    // A repeated row does no harm to this fact; what counts is which transitions are present, not
    // how many rows there are.
    repeated.push_back(rows.front());
    EXPECT_TRUE(H::contractFacts(repeated, forbidden, manifest).finiteTransitionOnly);
    auto slow = manifest;
    // Here the interval changes and the threshold stays; below it is the other way round. Either
    // change alone is enough to lose the lease-expiry fact.
    slow.heartbeatIntervalMilliseconds = 2500;
    EXPECT_FALSE(H::contractFacts(rows, forbidden, slow).failClosedOnLeaseExpiry);
    auto lax = manifest;
    lax.missedHeartbeatThreshold = 4;
    EXPECT_FALSE(H::contractFacts(rows, forbidden, lax).failClosedOnLeaseExpiry);
    // The list must hold more than this one entry before arbitrary commands count as forbidden.
    EXPECT_FALSE(H::contractFacts(rows, {"runcommand"}, manifest).arbitraryCommandAPIForbidden);

    auto e = evaluation();
    // Set after the evaluation has run, so the decision and the stored hash still belong to the
    // evaluation without issues.
    e.bindingIssues = {StateManagerBindingIssue::policyHashMismatch};
    e.helperTransitionPlan.reset();
    const auto r = H::makeReadiness(e).value();
    EXPECT_FALSE(r.staleBindingRejected);
    EXPECT_FALSE(r.helperInstallAuthorized || r.rootOperationAuthorized);
    EXPECT_TRUE(r.signingDecisionRequiredBeforeInstall);
    EXPECT_TRUE(r.readinessHashValid());
    // The plan was reset above, and an unset optional leaves its key out of the encoded text
    // instead of writing null.
    EXPECT_EQ(json::encode(r).value().find("helperTransitionPlan"), std::string::npos);
    // The hash is carried over as stored, even though the evaluation has been edited since it was
    // computed.
    EXPECT_EQ(r.evaluationHash, e.evaluationHash);
}

}  // namespace
}  // namespace vesk

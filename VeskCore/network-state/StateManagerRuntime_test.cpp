/*
 * Checks evaluate against answers obtained separately: the controller called directly, hashes
 * taken over payloads built by hand, and literal strings. The requests start from boundRequest,
 * which passes the binding check, and each test changes what it needs; evaluated then runs the
 * request and unwraps the result. The tests go from a bound request to failed bindings, then to
 * controller verdicts that stand, the seal with its JSON round trip, and the responsibility table.
 */
#include "VeskCore/network-state/StateManagerRuntime.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {
namespace {

using Issue = StateManagerBindingIssue;
using Mode = StateManagerExecutionMode;
using T = SessionTransitionKind;

// A session bound to policy "p" with no snapshot or allowlist, asked for
// exactly that, in dry-run mode, with nothing observed.
StateManagerTransitionRequest boundRequest(T transition = T::preflight) {
    // The policy "p" here has to equal the expected "p" below, and the two absent hashes match two
    // absent expectations. A test that sets only one side of a pair therefore creates a mismatch.
    SessionState session{"vesk-1",
                         SessionLifecycleState::preflight,
                         "p",
                         std::nullopt,
                         std::nullopt,
                         SessionLease{SessionLease::mvpDefaultHeartbeatIntervalSeconds,
                                      SessionLease::mvpDefaultMissedHeartbeatThreshold, std::nullopt, true}};
    return StateManagerTransitionRequest{"req-1", transition, session, ObservedStateVector{}, "p",
                                         std::nullopt, std::nullopt, Mode::dryRunOnly};
}

StateManagerRuntimeEvaluation evaluated(const StateManagerTransitionRequest& request) {
    auto evaluation = StateManagerRuntime::evaluate(request);
    // EXPECT and not ASSERT, since ASSERT needs a function that returns void. After an error the
    // test is marked as failed and goes on with a default evaluation, which has no plan.
    EXPECT_TRUE(evaluation.ok());
    return evaluation.ok() ? *evaluation : StateManagerRuntimeEvaluation{};
}

TEST(StateManagerRuntime, ABoundDryRunRequestGetsThePlanOfTheDecision) {
    const StateManagerTransitionRequest request = boundRequest();
    const StateManagerRuntimeEvaluation evaluation = evaluated(request);
    const std::string observedHash = *StableHash::hash(request.observedState);

    EXPECT_EQ(evaluation.schemaVersion, "vesk.state-manager-runtime.evaluation.v1");
    EXPECT_EQ(evaluation.requestID, "req-1");
    EXPECT_EQ(evaluation.sessionID, "vesk-1");
    EXPECT_EQ(evaluation.observedStateHash, observedHash);
    EXPECT_TRUE(evaluation.bindingIssues.empty());
    // With no binding issue the controller's decision must come through unchanged.
    EXPECT_EQ(evaluation.divezeravaDecision, SessionStateDivezerava::decide(T::preflight, request.observedState));
    ASSERT_TRUE(evaluation.helperTransitionPlan.has_value());
    const StateManagerHelperTransitionPlan& plan = *evaluation.helperTransitionPlan;
    EXPECT_EQ(plan.transition, HelperTransition::verify);
    EXPECT_EQ(plan.executionMode, Mode::dryRunOnly);
    EXPECT_TRUE(plan.deterministicExecutorOnly);
    EXPECT_TRUE(plan.requiresOwnerApprovalBeforeLiveMutation);
    // The plan is bound to the session's own hashes.
    EXPECT_EQ(plan.requestBindingHash,
              *StableHash::hash(StateManagerRuntime::BindingHashPayload{"req-1", "vesk-1", T::preflight, "p", std::nullopt,
                                                                        std::nullopt, observedHash, Mode::dryRunOnly}));
    EXPECT_EQ(evaluation.operatorState,
              (StateManagerOperatorRuntimeState{T::preflight, TransitionDecisionKind::continue_,
                                                {StateClassification::expected}, {}, std::nullopt, observedHash, {}}));
    EXPECT_EQ(evaluation.boundary, StateManagerRuntime::boundary());
    EXPECT_TRUE(evaluation.evaluationHashValid());
    // A second run must give an equal record, hashes included, so nothing that varies between
    // runs, such as a time or a random value, may enter it.
    EXPECT_EQ(evaluated(request), evaluation);

    // Now the optional hashes are present and equal on both sides. They must pass just as the
    // absent pairs did, and their values must reach the binding hash.
    StateManagerTransitionRequest bound = request;
    bound.session.snapshotHash = bound.expectedSnapshotHash = "s";
    bound.session.allowlistHash = bound.expectedAllowlistHash = "a";
    const StateManagerRuntimeEvaluation boundToAll = evaluated(bound);
    EXPECT_TRUE(boundToAll.bindingIssues.empty());
    ASSERT_TRUE(boundToAll.helperTransitionPlan.has_value());
    EXPECT_EQ(boundToAll.helperTransitionPlan->requestBindingHash,
              *StableHash::hash(StateManagerRuntime::BindingHashPayload{"req-1", "vesk-1", T::preflight, "p", "s", "a",
                                                                        observedHash, Mode::dryRunOnly}));
}

TEST(StateManagerRuntime, BindingIssuesReplaceTheDecisionInTheirFixedOrder) {
    struct Case {
        const char* name;
        std::function<void(StateManagerTransitionRequest&)> change;
        std::vector<Issue> issues;
    };
    // Mismatches are made from either side, by changing the session or the expectation. The case
    // of an empty string against an absent value keeps the two from being treated as the same.
    const Case cases[] = {
        {"live", [](auto& r) { r.executionMode = Mode::ownerApprovedLive; }, {Issue::liveMutationNotAuthorized}},
        {"policy", [](auto& r) { r.expectedPolicyHash = "q"; }, {Issue::policyHashMismatch}},
        {"snapshot bound, none expected", [](auto& r) { r.session.snapshotHash = "s"; }, {Issue::snapshotHashMismatch}},
        {"snapshot expected, none bound", [](auto& r) { r.expectedSnapshotHash = "s"; }, {Issue::snapshotHashMismatch}},
        {"snapshot empty vs absent", [](auto& r) { r.session.snapshotHash = ""; }, {Issue::snapshotHashMismatch}},
        {"allowlist", [](auto& r) { r.session.allowlistHash = "a"; r.expectedAllowlistHash = "b"; },
         {Issue::allowlistHashMismatch}},
        {"all",
         [](auto& r) {
             // The edits run in the reverse of the order expected below, so the order of the
             // issues can only come from the checks in evaluate.
             r.executionMode = Mode::ownerApprovedLive;
             r.expectedAllowlistHash = "a";
             r.session.snapshotHash = "s";
             r.session.policyHash = "q";
         },
         {Issue::policyHashMismatch, Issue::snapshotHashMismatch, Issue::allowlistHashMismatch,
          Issue::liveMutationNotAuthorized}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateManagerTransitionRequest request = boundRequest(T::activeSession);
        // Lists an anchor, so the classifications and residuals compared below come from an
        // observation that is not the default one.
        request.observedState.accountedExternalAnchors = {"amn"};
        c.change(request);
        const StateManagerRuntimeEvaluation evaluation = evaluated(request);
        // The controller's own answer, without the binding check, is the reference for the two
        // lists a rejection must keep. Its action is not compared, because the rejection sets its
        // own.
        const TransitionDecision controller = SessionStateDivezerava::decide(request.transition, request.observedState);

        EXPECT_EQ(evaluation.bindingIssues, c.issues);
        const TransitionDecision& decision = evaluation.divezeravaDecision;
        EXPECT_EQ(decision.kind, TransitionDecisionKind::rejectBeforeMutation);
        EXPECT_EQ(decision.transition, T::activeSession);
        EXPECT_EQ(decision.classifications, controller.classifications);
        EXPECT_EQ(decision.residuals, controller.residuals);
        EXPECT_EQ(decision.requiredOperatorAction, "review_state_manager_binding");
        EXPECT_EQ(decision.helperTransition, std::nullopt);
        EXPECT_EQ(decision.reason,
                  "State Manager rejected a stale or unauthorized transition binding before helper execution.");
        // Rebuilds the audit text with a comma before each issue but the first. In the policy case
        // it is req-1|binding_rejected|policy_hash_mismatch.
        std::string auditText = "req-1|binding_rejected|";
        for (std::size_t i = 0; i < c.issues.size(); ++i) auditText += (i ? "," : "") + std::string(rawValue(c.issues[i]));
        EXPECT_EQ(decision.auditPayloadHash, StableHash::hashString(auditText));
        EXPECT_EQ(evaluation.helperTransitionPlan, std::nullopt);
        // The operator view must show the rejection that replaced the controller's decision,
        // together with the reasons for it.
        EXPECT_EQ(evaluation.operatorState.bindingIssues, c.issues);
        EXPECT_EQ(evaluation.operatorState.decision, TransitionDecisionKind::rejectBeforeMutation);
        EXPECT_EQ(evaluation.operatorState.requiredOperatorAction, "review_state_manager_binding");
        EXPECT_TRUE(evaluation.evaluationHashValid());
    }
    // Spelled out instead of built with rawValue, so a changed raw value fails here even though
    // the loop above would still pass. This request also has a different transition from those in
    // the loop, which the audit text leaves out.
    EXPECT_EQ(StableHash::hashString("req-1|binding_rejected|policy_hash_mismatch,snapshot_hash_mismatch,"
                                     "allowlist_hash_mismatch,live_mutation_not_authorized"),
              evaluated([] {
                  StateManagerTransitionRequest r = boundRequest();
                  r.expectedPolicyHash = "q";
                  r.expectedSnapshotHash = "s";
                  r.expectedAllowlistHash = "a";
                  r.executionMode = Mode::ownerApprovedLive;
                  return r;
              }()).divezeravaDecision.auditPayloadHash);
}

TEST(StateManagerRuntime, ABoundRequestKeepsTheControllersVerdict) {
    StateManagerTransitionRequest unsafe = boundRequest(T::activeSession);
    unsafe.observedState.targetAdjacentInterfaceActive = true;
    const StateManagerRuntimeEvaluation isolated = evaluated(unsafe);
    EXPECT_EQ(isolated.divezeravaDecision, SessionStateDivezerava::decide(T::activeSession, unsafe.observedState));
    // A failClosed decision still gets a plan, because it names a helper transition, here
    // emergencyIsolation.
    ASSERT_TRUE(isolated.helperTransitionPlan.has_value());
    EXPECT_EQ(isolated.helperTransitionPlan->transition, HelperTransition::emergencyIsolation);
    EXPECT_EQ(isolated.operatorState.decision, TransitionDecisionKind::failClosed);
    EXPECT_EQ(isolated.operatorState.requiredOperatorAction, "manual_recovery");

    StateManagerTransitionRequest unattributed = boundRequest(T::stopRoutingSession);
    unattributed.observedState.unattributedAnchors = {"x"};
    const StateManagerRuntimeEvaluation rejected = evaluated(unattributed);
    // The kind is the same as for a failed binding, but bindingIssues is empty: that list, not the
    // kind, shows that the controller itself refused.
    EXPECT_EQ(rejected.divezeravaDecision.kind, TransitionDecisionKind::rejectBeforeMutation);
    EXPECT_TRUE(rejected.bindingIssues.empty());
    EXPECT_EQ(rejected.helperTransitionPlan, std::nullopt);
}

TEST(StateManagerRuntime, TheEvaluationHashSealsFieldsOneToNine) {
    // This request has to produce a plan whose transition is not verify. One of the changes below
    // writes verify into the plan and would otherwise alter nothing.
    StateManagerTransitionRequest request = boundRequest(T::armEmergencyBarrier);
    request.observedState.recursiveAnchorProofComplete = true;
    const StateManagerRuntimeEvaluation sealed = evaluated(request);
    ASSERT_TRUE(sealed.evaluationHashValid());

    // Sealed over a payload without the hash field, not with it set empty.
    StateManagerRuntimeEvaluation emptied = sealed;
    emptied.evaluationHash.clear();
    EXPECT_NE(sealed.evaluationHash, *StableHash::hash(emptied));

    using Change = std::function<void(StateManagerRuntimeEvaluation&)>;
    // One entry for each of the nine sealed fields, plus one for a value inside the plan. Each
    // entry has to alter the record really; boundary[2], for example, is the privilegedHelper row,
    // whose last flag starts as false.
    const std::pair<const char*, Change> changes[] = {
        {"schemaVersion", [](auto& e) { e.schemaVersion += "x"; }},
        {"requestID", [](auto& e) { e.requestID = "req-2"; }},
        {"sessionID", [](auto& e) { e.sessionID = "vesk-2"; }},
        {"observedStateHash", [](auto& e) { e.observedStateHash = std::string(64, '0'); }},
        {"boundary", [](auto& e) { e.boundary[2].exposesArbitraryCommandAPI = true; }},
        {"bindingIssues", [](auto& e) { e.bindingIssues.push_back(Issue::policyHashMismatch); }},
        {"divezeravaDecision", [](auto& e) { e.divezeravaDecision.reason += "."; }},
        {"helperTransitionPlan", [](auto& e) { e.helperTransitionPlan.reset(); }},
        {"plan transition", [](auto& e) { e.helperTransitionPlan->transition = HelperTransition::verify; }},
        {"operatorState", [](auto& e) { e.operatorState.residuals.push_back({}); }},
    };
    for (const auto& [name, change] : changes) {
        // A fresh copy each time, so changes do not add up. Without it the entry that resets the
        // plan would leave the next one dereferencing an absent plan.
        StateManagerRuntimeEvaluation changed = sealed;
        change(changed);
        EXPECT_FALSE(changed.evaluationHashValid()) << name;
        // Hashing the changed fields again makes the record valid, which shows that the check
        // compares the hash with the present contents and with nothing else.
        changed.evaluationHash = *changed.recomputedEvaluationHash();
        EXPECT_TRUE(changed.evaluationHashValid()) << name;
    }
    StateManagerRuntimeEvaluation forged = sealed;
    forged.evaluationHash = "";
    EXPECT_FALSE(forged.evaluationHashValid());

    // Each form must decode to an equal record. The hash is then recalculated from the decoded
    // fields, so the seal holds whichever of the two forms carried the record.
    for (const json::Form& form : {json::standardForm, json::stableForm}) {
        auto decoded = json::decode<StateManagerRuntimeEvaluation>(*json::encode(sealed, form), form);
        ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
        EXPECT_EQ(*decoded, sealed);
        EXPECT_TRUE(decoded->evaluationHashValid());
    }
}

TEST(StateManagerRuntime, TheResponsibilityTableHasItsThreeRoles) {
    using Role = StateManagerRuntimeRole;
    using Duty = StateManagerRuntimeResponsibility;
    // The comparison covers the order of rows and of duties as well as their values; code that
    // picks a row by index relies on that order.
    EXPECT_EQ(StateManagerRuntime::boundary(),
              (std::vector<StateManagerRuntimeBoundary>{
                  {Role::stateManager,
                   {Duty::sessionSourceOfTruth, Duty::policySnapshotBinding, Duty::observedStateIngestion,
                    Duty::helperTransitionPlanning},
                   true, false, false},
                  {Role::sessionStateDivezerava, {Duty::transitionGate, Duty::residualClassification}, false, false,
                   false},
                  {Role::privilegedHelper, {Duty::deterministicHelperExecution}, false, true, false}}));
    // Row 1 is sessionStateDivezerava. Keys follow the order in VESK_FIELDS, and enums appear as
    // their raw values instead of their C++ names.
    EXPECT_EQ(*json::encode(StateManagerRuntime::boundary()[1]),
              R"({"role":"session_state_divezerava","responsibilities":["transition_gate","residual_classification"],)"
              R"("ownsBusinessPolicy":false,"mayExecuteLiveMutation":false,"exposesArbitraryCommandAPI":false})");
    // boundary() returns by value, so emptying the result must leave the shared table with its
    // three rows.
    std::vector<StateManagerRuntimeBoundary> copy = StateManagerRuntime::boundary();
    copy.clear();
    EXPECT_EQ(StateManagerRuntime::boundary().size(), 3u);
}

}  // namespace
}  // namespace vesk

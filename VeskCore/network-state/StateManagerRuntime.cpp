/*
 * Turns a transition request into a self-hashed evaluation. evaluate hashes the observed state,
 * compares the request with its session, asks the controller for a decision and replaces that
 * decision if the comparison found an issue. The plan, the operator view and the record are built
 * from whichever decision stands, so the replacement has to come before them. The seal comes last
 * because it covers the other nine fields, and evaluationHashValid later repeats the same
 * calculation.
 */
#include "VeskCore/network-state/StateManagerRuntime.hpp"

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/network-state/SealHash.hpp"

namespace vesk {

Result<std::string, json::EncodeError> StateManagerRuntimeEvaluation::recomputedEvaluationHash() const {
    // Fields 1 to 9 under their own keys.
    return hashWithoutSeal(*this, "evaluationHash");
}

bool StateManagerRuntimeEvaluation::evaluationHashValid() const {
    return sealMatches(recomputedEvaluationHash(), evaluationHash);
}

namespace StateManagerRuntime {

namespace {

using Issue = StateManagerBindingIssue;

const std::vector<StateManagerRuntimeBoundary>& boundaryTable() {
    using Role = StateManagerRuntimeRole;
    using Duty = StateManagerRuntimeResponsibility;
    // Built once and shared by reference; boundary() and evaluate hand out copies. The rows go
    // into every evaluation, so changing one, or their order, changes the evaluationHash of new
    // evaluations.
    static const std::vector<StateManagerRuntimeBoundary> table{
        {Role::stateManager,
         {Duty::sessionSourceOfTruth, Duty::policySnapshotBinding, Duty::observedStateIngestion,
          Duty::helperTransitionPlanning},
         true, false, false},
        {Role::sessionStateDivezerava, {Duty::transitionGate, Duty::residualClassification}, false, false, false},
        {Role::privilegedHelper, {Duty::deterministicHelperExecution}, false, true, false},
    };
    return table;
}

// Collects every issue instead of stopping at the first. The order of the checks is the order of
// the result, and the audit hash in bindingRejection depends on it.
std::vector<Issue> bindingIssues(const StateManagerTransitionRequest& request) {
    std::vector<Issue> issues;
    const SessionState& session = request.session;
    if (session.policyHash != request.expectedPolicyHash) issues.push_back(Issue::policyHashMismatch);
    // Two absent values match, but an absent value never matches a string, not even an empty one.
    if (session.snapshotHash != request.expectedSnapshotHash) issues.push_back(Issue::snapshotHashMismatch);
    if (session.allowlistHash != request.expectedAllowlistHash) issues.push_back(Issue::allowlistHashMismatch);
    if (request.executionMode != StateManagerExecutionMode::dryRunOnly) issues.push_back(Issue::liveMutationNotAuthorized);
    return issues;
}

// A stale or unauthorized binding withdraws whatever the controller decided;
// its classifications and residuals stay for the operator.
TransitionDecision bindingRejection(const StateManagerTransitionRequest& request, TransitionDecision decided,
                                    const std::vector<Issue>& issues) {
    // For req-1 with a policy and a snapshot mismatch the text is
    // req-1|binding_rejected|policy_hash_mismatch,snapshot_hash_mismatch.
    std::string auditText = request.requestID + "|binding_rejected|";
    for (std::size_t i = 0; i < issues.size(); ++i) {
        if (i != 0) auditText += ',';
        auditText += rawValue(issues[i]);
    }
    // The nullopt is the helper transition; without one, evaluate builds no plan for a rejected
    // request.
    return TransitionDecision{TransitionDecisionKind::rejectBeforeMutation,
                              request.transition,
                              std::move(decided.classifications),
                              std::move(decided.residuals),
                              "review_state_manager_binding",
                              std::nullopt,
                              StableHash::hashString(auditText),
                              "State Manager rejected a stale or unauthorized transition binding before helper execution."};
}

}  // namespace

std::vector<StateManagerRuntimeBoundary> boundary() { return boundaryTable(); }

Result<StateManagerRuntimeEvaluation, json::EncodeError> evaluate(const StateManagerTransitionRequest& request) {
    const SessionState& session = request.session;
    VESK_TRY(std::string observedStateHash, StableHash::hash(request.observedState));
    std::vector<Issue> issues = bindingIssues(request);

    // The controller is asked even when the binding has failed, because the rejection takes over
    // its classifications and residuals.
    TransitionDecision decision = SessionStateDivezerava::decide(request.transition, request.observedState);
    if (!issues.empty()) decision = bindingRejection(request, std::move(decision), issues);

    // Calculated whether or not a plan follows, so a failure here fails evaluate for rejected
    // requests too.
    VESK_TRY(std::string requestBindingHash,
             StableHash::hash(BindingHashPayload{request.requestID, session.sessionID, request.transition,
                                                 session.policyHash, session.snapshotHash, session.allowlistHash,
                                                 observedStateHash, request.executionMode}));

    std::optional<StateManagerHelperTransitionPlan> plan;
    // A plan depends on the named helper transition, not on the decision's kind. Any mode but
    // dryRunOnly has raised an issue and lost its helper transition by now, so the last flag is
    // true in every plan built here.
    if (decision.helperTransition)
        plan = StateManagerHelperTransitionPlan{*decision.helperTransition, request.executionMode,
                                                std::move(requestBindingHash), true,
                                                request.executionMode == StateManagerExecutionMode::dryRunOnly};

    // Takes copies of the decision, the hash and the issues. It must stay ahead of the evaluation
    // below, which moves from all three.
    StateManagerOperatorRuntimeState operatorState{request.transition,         decision.kind,     decision.classifications,
                                                   decision.residuals,         decision.requiredOperatorAction,
                                                   observedStateHash,          issues};

    StateManagerRuntimeEvaluation evaluation{StateManagerRuntimeSchema::evaluationVersion,
                                             request.requestID,
                                             session.sessionID,
                                             std::move(observedStateHash),
                                             boundaryTable(),
                                             std::move(issues),
                                             std::move(decision),
                                             std::move(plan),
                                             std::move(operatorState),
                                             {}};
    VESK_TRY(evaluation.evaluationHash, evaluation.recomputedEvaluationHash());
    return evaluation;
}

}  // namespace StateManagerRuntime

}  // namespace vesk

namespace vesk {

VESK_DEFINE_CODER(StateManagerTransitionRequest)
VESK_DEFINE_CODER(StateManagerRuntimeBoundary)
VESK_DEFINE_CODER(StateManagerHelperTransitionPlan)
VESK_DEFINE_CODER(StateManagerOperatorRuntimeState)
VESK_DEFINE_CODER(StateManagerRuntimeEvaluation)

}  // namespace vesk

namespace vesk::StateManagerRuntime {

// Defined in the nested namespace because the header declares BindingHashPayload there.
VESK_DEFINE_CODER(BindingHashPayload)

}  // namespace vesk::StateManagerRuntime

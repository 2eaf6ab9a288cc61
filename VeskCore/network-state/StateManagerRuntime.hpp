#pragma once
// The gate between a requested session transition and the deterministic
// helper executor. It checks that a request is still bound to its session
// and asks for no live mutation, lets the session state controller decide,
// and returns one self-hashed evaluation: binding issues, the decision, at
// most one helper transition plan bound to the request, an operator view and
// the fixed responsibility table. It executes nothing.

#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/network-state/HelperTransition.hpp"
#include "VeskCore/network-state/SessionState.hpp"
#include "VeskCore/network-state/SessionStateDivezerava.hpp"

namespace vesk {

VESK_ENUM_RAW(StateManagerRuntimeRole,
              (stateManager, "state_manager"),
              (sessionStateDivezerava, "session_state_divezerava"),
              (privilegedHelper, "privileged_helper"))

VESK_ENUM_RAW(StateManagerRuntimeResponsibility,
              (sessionSourceOfTruth, "session_source_of_truth"),
              (policySnapshotBinding, "policy_snapshot_binding"),
              (observedStateIngestion, "observed_state_ingestion"),
              (transitionGate, "transition_gate"),
              (residualClassification, "residual_classification"),
              (helperTransitionPlanning, "helper_transition_planning"),
              (deterministicHelperExecution, "deterministic_helper_execution"))

VESK_ENUM_RAW(StateManagerBindingIssue,
              (policyHashMismatch, "policy_hash_mismatch"),
              (snapshotHashMismatch, "snapshot_hash_mismatch"),
              (allowlistHashMismatch, "allowlist_hash_mismatch"),
              (liveMutationNotAuthorized, "live_mutation_not_authorized"))

VESK_ENUM_RAW(StateManagerExecutionMode, (dryRunOnly, "dry_run_only"), (ownerApprovedLive, "owner_approved_live"))

namespace StateManagerRuntimeSchema {
inline constexpr const char* evaluationVersion = "vesk.state-manager-runtime.evaluation.v1";
}  // namespace StateManagerRuntimeSchema

struct StateManagerTransitionRequest {
    std::string requestID;
    SessionTransitionKind transition = SessionTransitionKind::preflight;
    SessionState session;  // as the state manager holds it
    ObservedStateVector observedState;
    std::string expectedPolicyHash;
    std::optional<std::string> expectedSnapshotHash;   // absent: the caller expects none
    std::optional<std::string> expectedAllowlistHash;  // absent: the caller expects none
    StateManagerExecutionMode executionMode = StateManagerExecutionMode::dryRunOnly;

    bool operator==(const StateManagerTransitionRequest&) const = default;
};
VESK_FIELDS(StateManagerTransitionRequest, requestID, transition, session, observedState, expectedPolicyHash,
            expectedSnapshotHash, expectedAllowlistHash, executionMode)
VESK_DECLARE_CODER(StateManagerTransitionRequest)

// One row of the responsibility table.
struct StateManagerRuntimeBoundary {
    StateManagerRuntimeRole role = StateManagerRuntimeRole::stateManager;
    std::vector<StateManagerRuntimeResponsibility> responsibilities;
    bool ownsBusinessPolicy = false;
    bool mayExecuteLiveMutation = false;
    bool exposesArbitraryCommandAPI = false;

    bool operator==(const StateManagerRuntimeBoundary&) const = default;
};
VESK_FIELDS(StateManagerRuntimeBoundary, role, responsibilities, ownsBusinessPolicy, mayExecuteLiveMutation,
            exposesArbitraryCommandAPI)
VESK_DECLARE_CODER(StateManagerRuntimeBoundary)

// What the deterministic executor may run.
struct StateManagerHelperTransitionPlan {
    HelperTransition transition = HelperTransition::verify;
    StateManagerExecutionMode executionMode = StateManagerExecutionMode::dryRunOnly;
    std::string requestBindingHash;  // stable hash of the request's binding payload
    bool deterministicExecutorOnly = true;
    bool requiresOwnerApprovalBeforeLiveMutation = true;  // exactly when the mode is dryRunOnly

    bool operator==(const StateManagerHelperTransitionPlan&) const = default;
};
VESK_FIELDS(StateManagerHelperTransitionPlan, transition, executionMode, requestBindingHash, deterministicExecutorOnly,
            requiresOwnerApprovalBeforeLiveMutation)
VESK_DECLARE_CODER(StateManagerHelperTransitionPlan)

// The compact view for the operator.
struct StateManagerOperatorRuntimeState {
    SessionTransitionKind transition = SessionTransitionKind::preflight;
    TransitionDecisionKind decision = TransitionDecisionKind::rejectBeforeMutation;
    std::vector<StateClassification> classifications;
    std::vector<ResidualState> residuals;
    std::optional<std::string> requiredOperatorAction;
    std::string observedStateHash;
    std::vector<StateManagerBindingIssue> bindingIssues;

    bool operator==(const StateManagerOperatorRuntimeState&) const = default;
};
VESK_FIELDS(StateManagerOperatorRuntimeState, transition, decision, classifications, residuals, requiredOperatorAction,
            observedStateHash, bindingIssues)
VESK_DECLARE_CODER(StateManagerOperatorRuntimeState)

// The sealed output of evaluate. evaluationHash is the stable hash of the
// other nine fields written without it (not of this record with an empty
// hash field).
struct StateManagerRuntimeEvaluation {
    std::string schemaVersion;
    std::string requestID;
    std::string sessionID;
    std::string observedStateHash;
    std::vector<StateManagerRuntimeBoundary> boundary;
    std::vector<StateManagerBindingIssue> bindingIssues;
    TransitionDecision divezeravaDecision;  // replaced when the binding fails
    std::optional<StateManagerHelperTransitionPlan> helperTransitionPlan;  // absent when no helper transition is named
    StateManagerOperatorRuntimeState operatorState;
    std::string evaluationHash;

    // The stable hash of fields 1 to 9 as they now stand.
    Result<std::string, json::EncodeError> recomputedEvaluationHash() const;
    // True when the recomputed hash succeeds and equals evaluationHash.
    bool evaluationHashValid() const;

    bool operator==(const StateManagerRuntimeEvaluation&) const = default;
};
VESK_FIELDS(StateManagerRuntimeEvaluation, schemaVersion, requestID, sessionID, observedStateHash, boundary, bindingIssues,
            divezeravaDecision, helperTransitionPlan, operatorState, evaluationHash)
VESK_DECLARE_CODER(StateManagerRuntimeEvaluation)

namespace StateManagerRuntime {

// What requestBindingHash covers: the session's own hashes, not the expected ones.
struct BindingHashPayload {
    std::string requestID;
    std::string sessionID;
    SessionTransitionKind transition = SessionTransitionKind::preflight;
    std::string policyHash;
    std::optional<std::string> snapshotHash;
    std::optional<std::string> allowlistHash;
    std::string observedStateHash;
    StateManagerExecutionMode executionMode = StateManagerExecutionMode::dryRunOnly;

    bool operator==(const BindingHashPayload&) const = default;
};
VESK_FIELDS(BindingHashPayload, requestID, sessionID, transition, policyHash, snapshotHash, allowlistHash,
            observedStateHash, executionMode)
VESK_DECLARE_CODER(BindingHashPayload)

// The responsibility table: stateManager, sessionStateDivezerava, privilegedHelper.
std::vector<StateManagerRuntimeBoundary> boundary();

// The sealed evaluation of the request; fails only when a stable hash fails.
Result<StateManagerRuntimeEvaluation, json::EncodeError> evaluate(const StateManagerTransitionRequest& request);

}  // namespace StateManagerRuntime

}  // namespace vesk

#pragma once
// The operator dashboard: one state-manager evaluation condensed for the
// operator (transition, decision, severity, residuals with one-line messages,
// binding issues) and sealed by its own hash. Pure and deterministic.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/network-state/StateManagerRuntime.hpp"

namespace vesk {

namespace OperatorDashboardSchema {
inline constexpr std::string_view stateVersion = "vesk.operator-dashboard.state.v1";
}  // namespace OperatorDashboardSchema

VESK_ENUM_RAW(OperatorDashboardSeverity,
              (normal, "normal"),
              (reviewRequired, "review_required"),
              (blocked, "blocked"),
              (failClosed, "fail_closed"))

struct OperatorResidualDashboardEntry {
    std::string identifier;
    ResidualStateKind kind = ResidualStateKind::staleVESKTable;
    StateClassification classification = StateClassification::unknown;
    std::optional<std::string> owner;
    bool activePathPresent = false;
    bool recreationRisk = false;
    bool mutationRequiresRecoveryPacket = false;
    std::string operatorVisibleMessage;

    bool operator==(const OperatorResidualDashboardEntry&) const = default;
};
VESK_FIELDS(OperatorResidualDashboardEntry, identifier, kind, classification, owner, activePathPresent,
            recreationRisk, mutationRequiresRecoveryPacket, operatorVisibleMessage)

struct OperatorDashboardState {
    std::string schemaVersion;
    std::string sessionID;
    SessionTransitionKind transition = SessionTransitionKind::preflight;
    TransitionDecisionKind decision = TransitionDecisionKind::rejectBeforeMutation;
    OperatorDashboardSeverity severity = OperatorDashboardSeverity::blocked;
    std::optional<std::string> requiredOperatorAction;
    std::string observedStateHash;
    std::vector<OperatorResidualDashboardEntry> residualEntries;
    std::vector<StateManagerBindingIssue> bindingIssues;
    bool staleOrResidualStateVisible = false;
    // Stable hash of every other field, written without this key.
    std::string dashboardHash;

    Result<std::string, json::EncodeError> recomputedDashboardHash() const;
    // The recomputation succeeds and equals dashboardHash.
    bool dashboardHashValid() const;

    bool operator==(const OperatorDashboardState&) const = default;
};
VESK_FIELDS(OperatorDashboardState, schemaVersion, sessionID, transition, decision, severity, requiredOperatorAction,
            observedStateHash, residualEntries, bindingIssues, staleOrResidualStateVisible, dashboardHash)

namespace OperatorDashboardBuilder {

// Fails only when the stable hash fails. The evaluation is carried over as it
// stands: its own hash is not re-checked.
Result<OperatorDashboardState, json::EncodeError> makeDashboard(const StateManagerRuntimeEvaluation& evaluation);

// "<kind>: <classification>; owner=<owner|unattributed>; <path>; <risk>".
std::string makeMessage(const ResidualState& residual);

}  // namespace OperatorDashboardBuilder

}  // namespace vesk

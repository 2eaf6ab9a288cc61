/*
 * Condenses a state-manager evaluation into the record shown to the operator and seals it.
 * makeDashboard copies the operator state, takes the residual text from makeMessage and the grade
 * from severityOf, and computes the hash last. The builder stores the result of
 * recomputedDashboardHash, and dashboardHashValid later compares a fresh result with that stored
 * value.
 */
#include "VeskCore/dry-run/OperatorDashboard.hpp"

#include "VeskCore/network-state/SealHash.hpp"

namespace vesk {

Result<std::string, json::EncodeError> OperatorDashboardState::recomputedDashboardHash() const {
    return hashWithoutSeal(*this, "dashboardHash");
}

bool OperatorDashboardState::dashboardHashValid() const {
    return sealMatches(recomputedDashboardHash(), dashboardHash);
}

namespace OperatorDashboardBuilder {

std::string makeMessage(const ResidualState& residual) {
    return std::string(rawValue(residual.kind)) + ": " + std::string(rawValue(residual.classification)) +
           "; owner=" + residual.owner.value_or("unattributed") + "; " +
           (residual.activePathPresent ? "active_path_present" : "no_active_path") + "; " +
           (residual.recreationRisk ? "recreation_risk" : "no_recreation_risk");
}

namespace {

// Residuals affect the grade only for continue_: one residual turns normal into reviewRequired,
// while a rejection is blocked with or without them.
OperatorDashboardSeverity severityOf(TransitionDecisionKind decision, bool residualsPresent) {
    using K = TransitionDecisionKind;
    using S = OperatorDashboardSeverity;
    switch (decision) {
        case K::continue_: return residualsPresent ? S::reviewRequired : S::normal;
        case K::rejectBeforeMutation:
        case K::recoveryPacketRequired: return S::blocked;
        case K::failClosed:
        case K::manualRecoveryRequired: return S::failClosed;
    }
    // Reached when decision matches no case above; the fallback is the fail-closed grade rather
    // than a milder one.
    return S::failClosed;
}

}  // namespace

Result<OperatorDashboardState, json::EncodeError> makeDashboard(const StateManagerRuntimeEvaluation& evaluation) {
    const auto& op = evaluation.operatorState;
    OperatorDashboardState dashboard;
    for (const auto& residual : op.residuals)
        dashboard.residualEntries.push_back(OperatorResidualDashboardEntry{
            residual.identifier, residual.kind, residual.classification, residual.owner, residual.activePathPresent,
            residual.recreationRisk, residual.mutationRequiresRecoveryPacket, makeMessage(residual)});
    dashboard.schemaVersion = std::string(OperatorDashboardSchema::stateVersion);
    dashboard.sessionID = evaluation.sessionID;
    dashboard.transition = op.transition;
    dashboard.decision = op.decision;
    dashboard.severity = severityOf(op.decision, !op.residuals.empty());
    dashboard.requiredOperatorAction = op.requiredOperatorAction;
    dashboard.observedStateHash = evaluation.observedStateHash;
    dashboard.bindingIssues = op.bindingIssues;
    // Binding issues count here but not in severityOf, so continue_ with a binding issue and no
    // residuals is graded normal and still sets this flag.
    dashboard.staleOrResidualStateVisible = !dashboard.residualEntries.empty() || !op.bindingIssues.empty();
    // Keep this after the assignments above: the hash covers those fields, and a later change to
    // one would make dashboardHashValid return false.
    VESK_TRY(dashboard.dashboardHash, dashboard.recomputedDashboardHash());
    return dashboard;
}

}  // namespace OperatorDashboardBuilder

}  // namespace vesk

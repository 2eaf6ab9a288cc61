#include "VeskCore/network-state/SessionStateDivezerava.hpp"

#include <algorithm>

#include "VeskCore/foundations/StableHash.hpp"

namespace vesk::SessionStateDivezerava {

namespace {

using Classification = StateClassification;
using Kind = TransitionDecisionKind;
using Transition = SessionTransitionKind;

// The observation carries no address of its own: old PF state always concerns
// the previous client lease.
constexpr const char* oldClientAddress = "192.168.2.6";
constexpr const char* amneziaAnchor = "amn";

const std::set<Transition>& liveTransitionSet() {
    static const std::set<Transition> transitions{Transition::targetReady, Transition::activeSession,
                                                   Transition::liveTestReopen};
    return transitions;
}

// The verdict of one rule, before the audit hash is taken.
struct Verdict {
    Kind kind;
    std::optional<std::string> requiredOperatorAction;
    std::optional<HelperTransition> helperTransition;
    std::string reason;
};

HelperTransition continuingHelperTransition(Transition transition) {
    switch (transition) {
        case Transition::armEmergencyBarrier: return HelperTransition::armEmergencyBarrier;
        case Transition::claimRoutingInterface: return HelperTransition::claimRoutingInterface;
        case Transition::stopRoutingSession: return HelperTransition::stopRoutingSession;
        default: return HelperTransition::verify;
    }
}

Verdict firstMatchingRule(Transition transition, const ObservedStateVector& observed,
                          const std::vector<ResidualState>& residuals) {
    const auto any = [&](auto predicate) { return std::any_of(residuals.begin(), residuals.end(), predicate); };
    const auto isUnsafe = [](const ResidualState& r) { return r.classification == Classification::residualUnsafe; };

    if (observed.helperLeaseExpired)
        return {Kind::failClosed, "manual_recovery_after_helper_lease_expiry", HelperTransition::emergencyIsolation,
                "Helper lease expired; emergency isolation is required without automatic rollback."};
    const bool mutatesPF = transition == Transition::gateBRecovery || transition == Transition::armEmergencyBarrier;
    if (mutatesPF && !observed.recursiveAnchorProofComplete)
        return {Kind::rejectBeforeMutation, "complete_recursive_anchor_proof", std::nullopt,
                "Recursive anchor/table proof is incomplete."};
    if (transition == Transition::gateBRecovery && observed.veskTableReferencedByLoadedRules)
        return {Kind::rejectBeforeMutation, "review_loaded_rule_references", std::nullopt,
                "Loaded rules still reference VESK tables."};
    if (any(isUnsafe)) {
        const bool onlyStaleTables = std::all_of(residuals.begin(), residuals.end(), [&](const ResidualState& r) {
            return !isUnsafe(r) || r.kind == ResidualStateKind::staleVESKTable;
        });
        if (transition == Transition::gateBRecovery && onlyStaleTables)
            return {Kind::recoveryPacketRequired, "approve_bounded_recovery_packet", std::nullopt,
                    "Stale VESK tables require bounded cleanup approval."};
        return {Kind::failClosed, "manual_recovery", HelperTransition::emergencyIsolation,
                "Unsafe residual or active target/downstream path detected."};
    }
    const bool unresolved = any([](const ResidualState& r) {
        return r.classification == Classification::unknown || r.classification == Classification::unattributed;
    });
    if (unresolved && transition != Transition::preflight)
        return {Kind::rejectBeforeMutation, "review_unknown_state", std::nullopt,
                "Unknown or unattributed state blocks live progression."};
    if (liveTransitionSet().count(transition) != 0 && any([](const ResidualState& r) { return r.recreationRisk; }))
        return {Kind::rejectBeforeMutation, "review_recreation_risk_exception", std::nullopt,
                "Accounted residual state with recreation risk cannot pass a live downstream transition without "
                "reviewed exception."};
    return {Kind::continue_, std::nullopt, continuingHelperTransition(transition),
            "Observed state is allowed for transition."};
}

}  // namespace

std::vector<ResidualState> classify(const ObservedStateVector& observed) {
    std::vector<ResidualState> residuals;
    if (observed.staleVESKTablesPresent)
        residuals.push_back({ResidualStateKind::staleVESKTable, "vesk_tables", Classification::residualUnsafe, "VESK",
                             false, std::nullopt, false, true, {"stale_vesk_tables_present"}});
    if (observed.oldPFStatePresent) {
        const bool unsafe = observed.routeToOldClientUsesDownstream || observed.oldPFStateCountersMoving;
        residuals.push_back({ResidualStateKind::oldPFState, oldClientAddress,
                             unsafe ? Classification::residualUnsafe : Classification::residualAccounted,
                             "pf_state_history", observed.routeToOldClientUsesDownstream,
                             observed.oldPFStateCountersMoving, false, true,
                             {unsafe ? "pf_state_counter_moving_or_downstream_route" : "pf_state_counter_stable"}});
    }
    if (observed.appleBridgeRulesResident)
        residuals.push_back({ResidualStateKind::appleInternetSharingBridgeRule, "com.apple.internet-sharing/bridge100",
                             observed.bridge100Present ? Classification::residualUnsafe
                                                       : Classification::residualAccounted,
                             "apple_system", observed.bridge100Present, std::nullopt, true, false,
                             {"apple_bridge100_rules_resident"}});
    if (observed.targetAdjacentInterfaceActive)
        residuals.push_back({ResidualStateKind::targetAdjacentInterface, "target_adjacent_network_interface",
                             Classification::residualUnsafe, "target_adjacent", true, std::nullopt, false, false,
                             {"target_adjacent_interface_active"}});
    for (const std::string& anchor : observed.unattributedAnchors)
        residuals.push_back({ResidualStateKind::unattributedAnchor, anchor, Classification::unattributed, std::nullopt,
                             false, std::nullopt, false, false, {"anchor_unattributed"}});
    for (const std::string& anchor : observed.accountedExternalAnchors)
        residuals.push_back({ResidualStateKind::externalVPNAnchor, anchor, Classification::residualAccounted,
                             anchor == amneziaAnchor ? "AmneziaVPN/WireGuard" : "external_vpn_policy_engine", false,
                             std::nullopt, true, false,
                             {"external_anchor_attributed", "owner_approved_external_residual_exception_required"}});
    return residuals;
}

TransitionDecision decide(SessionTransitionKind transition, const ObservedStateVector& observed) {
    std::vector<ResidualState> residuals = classify(observed);
    std::vector<StateClassification> classifications;
    for (const ResidualState& residual : residuals) classifications.push_back(residual.classification);
    if (classifications.empty()) classifications.push_back(Classification::expected);

    Verdict verdict = firstMatchingRule(transition, observed, residuals);

    std::string auditText(rawValue(transition));
    auditText += '|';
    for (std::size_t i = 0; i < classifications.size(); ++i) {
        if (i != 0) auditText += ',';
        auditText += rawValue(classifications[i]);
    }
    auditText += '|';
    auditText += verdict.reason;

    return TransitionDecision{verdict.kind,
                              transition,
                              std::move(classifications),
                              std::move(residuals),
                              std::move(verdict.requiredOperatorAction),
                              verdict.helperTransition,
                              StableHash::hashString(auditText),
                              std::move(verdict.reason)};
}

std::set<SessionTransitionKind> downstreamLiveTransitions() { return liveTransitionSet(); }

}  // namespace vesk::SessionStateDivezerava

namespace vesk {

VESK_DEFINE_CODER(ResidualState)
VESK_DEFINE_CODER(TransitionDecision)

}  // namespace vesk

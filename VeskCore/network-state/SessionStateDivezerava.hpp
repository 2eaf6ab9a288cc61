#pragma once
// The session state controller: classifies the residual state in a compact
// observation and decides, fail-closed, whether a requested session
// transition may continue. Every decision carries an audit hash over its
// transition, classifications and reason, so the same observation always
// yields the same checkable decision.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/network-state/HelperTransition.hpp"

namespace vesk {

// The session transitions a caller may request; raw values are the case names.
VESK_ENUM(SessionTransitionKind, preflight, gateBRecovery, armEmergencyBarrier, claimRoutingInterface, targetReady,
          activeSession, liveTestReopen, stopRoutingSession)

// How a residual is judged. classify yields only residualAccounted,
// residualUnsafe and unattributed; the others serve other users.
VESK_ENUM_RAW(StateClassification,
              (expected, "expected"),
              (residualAccounted, "residual_accounted"),
              (residualUnsafe, "residual_unsafe"),
              (unknown, "unknown"),
              (unattributed, "unattributed"),
              (driftUnsafe, "drift_unsafe"),
              (recovered, "recovered"))

VESK_ENUM_RAW(ResidualStateKind,
              (staleVESKTable, "stale_vesk_table"),
              (oldPFState, "old_pf_state"),
              (appleInternetSharingBridgeRule, "apple_internet_sharing_bridge_rule"),
              (externalVPNAnchor, "external_vpn_anchor"),
              (unattributedAnchor, "unattributed_anchor"),
              (targetAdjacentInterface, "target_adjacent_interface"))

// The verdict of decide. manualRecoveryRequired is never decided here; it
// exists for consumers of the vocabulary.
VESK_ENUM_RAW(TransitionDecisionKind,
              (continue_, "continue"),
              (rejectBeforeMutation, "reject_before_mutation"),
              (failClosed, "fail_closed"),
              (manualRecoveryRequired, "manual_recovery_required"),
              (recoveryPacketRequired, "recovery_packet_required"))

// The observed facts both functions read. internetSharingRunning, natEnabled
// and sharingDevicesEmpty are carried (compared, written, hashed) but read by
// neither function. Older evidence lacks the lease flag and the two anchor
// lists, so those read as false and empty when missing; every other flag is
// required.
struct ObservedStateVector {
    bool targetAdjacentInterfaceActive = false;
    bool helperLeaseExpired = false;
    bool bridge100Present = false;
    bool internetSharingRunning = false;
    bool natEnabled = false;
    bool sharingDevicesEmpty = false;
    bool routeToOldClientUsesDownstream = false;
    bool oldPFStatePresent = false;
    bool oldPFStateCountersMoving = false;
    bool staleVESKTablesPresent = false;
    bool appleBridgeRulesResident = false;
    bool recursiveAnchorProofComplete = false;
    bool veskTableReferencedByLoadedRules = false;
    std::vector<std::string> unattributedAnchors;       // PF anchors with no known owner
    std::vector<std::string> accountedExternalAnchors;  // PF anchors attributed to an outside owner

    bool operator==(const ObservedStateVector&) const = default;
};

inline auto jsonFields(json::Tag<ObservedStateVector>) {
    using R = ObservedStateVector;
    using json::field;
    return json::fields(field("targetAdjacentInterfaceActive", &R::targetAdjacentInterfaceActive),
                        field("helperLeaseExpired", &R::helperLeaseExpired).orDefault(false),
                        field("bridge100Present", &R::bridge100Present),
                        field("internetSharingRunning", &R::internetSharingRunning),
                        field("natEnabled", &R::natEnabled), field("sharingDevicesEmpty", &R::sharingDevicesEmpty),
                        field("routeToOldClientUsesDownstream", &R::routeToOldClientUsesDownstream),
                        field("oldPFStatePresent", &R::oldPFStatePresent),
                        field("oldPFStateCountersMoving", &R::oldPFStateCountersMoving),
                        field("staleVESKTablesPresent", &R::staleVESKTablesPresent),
                        field("appleBridgeRulesResident", &R::appleBridgeRulesResident),
                        field("recursiveAnchorProofComplete", &R::recursiveAnchorProofComplete),
                        field("veskTableReferencedByLoadedRules", &R::veskTableReferencedByLoadedRules),
                        field("unattributedAnchors", &R::unattributedAnchors).orDefault({}),
                        field("accountedExternalAnchors", &R::accountedExternalAnchors).orDefault({}));
}

// One classified residual.
struct ResidualState {
    ResidualStateKind kind = ResidualStateKind::staleVESKTable;
    std::string identifier;  // an address, a PF anchor or table name, an interface description
    StateClassification classification = StateClassification::unknown;
    std::optional<std::string> owner;
    bool activePathPresent = false;     // a live traffic path runs through it
    std::optional<bool> countersMoving;  // absent when not measured
    bool recreationRisk = false;         // its owner may recreate it if removed
    bool mutationRequiresRecoveryPacket = false;
    std::vector<std::string> evidence;  // short codes behind the classification

    bool operator==(const ResidualState&) const = default;
};
VESK_FIELDS(ResidualState, kind, identifier, classification, owner, activePathPresent, countersMoving, recreationRisk,
            mutationRequiresRecoveryPacket, evidence)
VESK_DECLARE_CODER(ResidualState)

struct TransitionDecision {
    TransitionDecisionKind kind = TransitionDecisionKind::rejectBeforeMutation;
    SessionTransitionKind transition = SessionTransitionKind::preflight;
    // One per residual in residual order; the single value `expected` when there is none.
    std::vector<StateClassification> classifications;
    std::vector<ResidualState> residuals;
    std::optional<std::string> requiredOperatorAction;  // absent when the transition continues
    std::optional<HelperTransition> helperTransition;
    std::string auditPayloadHash;  // SHA-256 of the audit text, 64 lowercase hex digits
    std::string reason;

    bool operator==(const TransitionDecision&) const = default;
};
VESK_FIELDS(TransitionDecision, kind, transition, classifications, residuals, requiredOperatorAction, helperTransition,
            auditPayloadHash, reason)
VESK_DECLARE_CODER(TransitionDecision)

namespace SessionStateDivezerava {

// The residuals of the observation, in the controller's fixed row order.
std::vector<ResidualState> classify(const ObservedStateVector& observed);

// The verdict for the transition under the observation; the first matching
// rule decides. Cannot fail.
TransitionDecision decide(SessionTransitionKind transition, const ObservedStateVector& observed);

// The transitions that put a live downstream path in reach: targetReady,
// activeSession and liveTestReopen.
std::set<SessionTransitionKind> downstreamLiveTransitions();

}  // namespace SessionStateDivezerava

}  // namespace vesk

/*
 * Builds, encodes and verifies the packet that decides whether a live test may reopen.
 * Constructing a packet computes its go/no-go from the other fields, and decoding goes through the
 * same constructor, so the result is derived and not read from a document. makePacket asks
 * SessionStateDivezerava for a decision, hashes the observed state, constructs the packet and
 * seals it last. The verifier then lists what is wrong and separates being fit for review from
 * being cleared to go.
 */
#include "VeskCore/acceptance-gates/LiveTestReopenPacket.hpp"

#include <algorithm>
#include <array>

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/network-state/SealHash.hpp"

namespace vesk {
namespace {

using Kind = TransitionDecisionKind;
constexpr std::string_view recreationReviewAction = "review_recreation_risk_exception";

// Both the kind and the exact action text must match; this is the one rejection that reviewed
// exceptions can lift.
bool isRecreationReview(const TransitionDecision& decision) {
    return decision.kind == Kind::rejectBeforeMutation && decision.requiredOperatorAction == recreationReviewAction;
}

// The order decides which kind is returned: missing approval gives rejectBeforeMutation whatever
// the decision says, then a blocking decision returns its own kind, and last the evidence is
// tested.
Kind computedGoNoGo(const LiveTestReopenPacket& p) {
    using LiveTestReopenPacketRules::residualExceptionsSatisfyRecreationRisk;
    if (p.approvalState != LiveTestApprovalState::ownerApproved) return Kind::rejectBeforeMutation;
    const bool released =
        isRecreationReview(p.decision) && residualExceptionsSatisfyRecreationRisk(p.decision, p.reviewedExceptions);
    // A decision other than continue_ keeps its kind unless it is a recreation review whose risky
    // residuals are covered. A released review goes on to the same evidence tests as continue_.
    if (p.decision.kind != Kind::continue_ && !released) return p.decision.kind;
    const FailClosedBarrierEvidence& barrier = p.failClosedBarrierEvidence;
    if (p.observedStateHash.empty() || !p.helperLeaseValid || !barrier.globalDavureroBarrierConfirmed ||
        !barrier.downstreamDisabledOrBlocked || barrier.evidenceHash.empty() ||
        !LiveTestReopenPacketRules::isAcceptedDownstreamState(p.internetSharingDownstreamState) ||
        !p.operatorControlChannelSeparated || p.recoveryCardPath.empty())
        return Kind::rejectBeforeMutation;
    // A continue_ decision skipped the exception test above, and it may still list residuals with
    // recreation risk, so they are checked here too.
    return residualExceptionsSatisfyRecreationRisk(p.decision, p.reviewedExceptions) ? Kind::continue_
                                                                                     : Kind::rejectBeforeMutation;
}

}  // namespace

namespace LiveTestReopenPacketRules {

// The comparison is exact and case-sensitive: "blocked" passes, while "Blocked", "running" and an
// empty text do not.
bool isAcceptedDownstreamState(std::string_view state) {
    static constexpr std::array<std::string_view, 4> accepted{"disabled", "disabled_or_absent", "blocked",
                                                              "disabled_or_blocked"};
    return std::find(accepted.begin(), accepted.end(), state) != accepted.end();
}

// With no residuals, or none marked with recreation risk, the result is true even without
// exceptions. Two risky residuals with different identifiers and an exception for just one of them
// give false. Exceptions that match no residual are ignored.
bool residualExceptionsSatisfyRecreationRisk(const TransitionDecision& decision,
                                             const std::vector<ReviewedResidualException>& exceptions) {
    for (const ResidualState& residual : decision.residuals) {
        if (!residual.recreationRisk) continue;
        // One exception must meet the whole condition by itself; a rationale in one and an
        // evidence hash in another do not add up. The same exception may cover several residuals
        // that share its identifier and kind.
        const bool covered = std::any_of(exceptions.begin(), exceptions.end(), [&residual](const auto& exception) {
            return exception.residualIdentifier == residual.identifier && exception.residualKind == residual.kind &&
                   !exception.reviewerRole.empty() && !exception.rationale.empty() && !exception.evidenceHash.empty();
        });
        if (!covered) return false;
    }
    return true;
}

}  // namespace LiveTestReopenPacketRules

// The base class is initialised before goNoGo_, so computedGoNoGo reads complete fields through
// *this. It must not read goNoGo_, which has no value yet at that point.
LiveTestReopenPacket::LiveTestReopenPacket(LiveTestReopenPacketFields fields)
    : LiveTestReopenPacketFields(std::move(fields)), goNoGo_(computedGoNoGo(*this)) {}

Result<std::string, json::EncodeError> LiveTestReopenPacket::recomputedPacketHash() const {
    return hashWithoutSeal(*this, "packetHash");
}

bool LiveTestReopenPacket::packetHashValid() const { return sealMatches(recomputedPacketHash(), packetHash); }

namespace json {

Result<Value, EncodeError> Coder<LiveTestReopenPacket>::encode(const LiveTestReopenPacket& packet, const Form& form,
                                                               const PathNode* path) {
    VESK_TRY(Value value, Coder<LiveTestReopenPacketFields>::encode(packet, form, path));
    Object& object = *value.asObject();
    // The derived key goes in just before the last stored key, which needs a field list that is
    // not empty.
    object.insert(object.end() - 1, {"goNoGo", Value(std::string(rawValue(packet.goNoGo())))});
    return value;
}

Result<LiveTestReopenPacket, DecodeError> Coder<LiveTestReopenPacket>::decode(const Value& value, const Form& form,
                                                                              const PathNode* path) {
    VESK_TRY(LiveTestReopenPacketFields fields, Coder<LiveTestReopenPacketFields>::decode(value, form, path));
    // The constructor works out goNoGo again, so a value written in the document has no effect.
    return LiveTestReopenPacket(std::move(fields));
}

}  // namespace json

namespace LiveTestReopenPacketBuilder {

Result<LiveTestReopenPacket, json::EncodeError> makePacket(
    std::string packetID, const ObservedStateVector& observed, std::vector<ReviewedResidualException> reviewedExceptions,
    bool helperLeaseValid, FailClosedBarrierEvidence failClosedBarrierEvidence,
    std::string internetSharingDownstreamState, bool operatorControlChannelSeparated, std::string recoveryCardPath,
    LiveTestApprovalState approvalState) {
    TransitionDecision decision = SessionStateDivezerava::decide(SessionTransitionKind::liveTestReopen, observed);
    VESK_TRY(std::string observedStateHash, StableHash::hash(observed));
    // Construction already fixes goNoGo, so the decision, the state hash and the evidence must be
    // in place here. The packet hash may follow later because the go/no-go does not depend on it.
    LiveTestReopenPacket packet({
        .schemaVersion = std::string(LiveTestReopenSchema::packetVersion),
        .packetID = std::move(packetID),
        .decision = std::move(decision),
        .observedStateHash = std::move(observedStateHash),
        .reviewedExceptions = std::move(reviewedExceptions),
        .helperLeaseValid = helperLeaseValid,
        .failClosedBarrierEvidence = std::move(failClosedBarrierEvidence),
        .internetSharingDownstreamState = std::move(internetSharingDownstreamState),
        .operatorControlChannelSeparated = operatorControlChannelSeparated,
        .recoveryCardPath = std::move(recoveryCardPath),
        .approvalState = approvalState,
        .packetHash = std::string(),
    });
    // The hash is taken once the other fields are final and leaves out "packetHash" itself, so the
    // empty placeholder does not affect it.
    VESK_TRY(packet.packetHash, packet.recomputedPacketHash());
    return packet;
}

}  // namespace LiveTestReopenPacketBuilder

namespace LiveTestReopenPacketVerifier {

// Issues are collected without stopping at the first, in the order of the checks, so the caller
// sees the whole list at once.
LiveTestReopenPacketVerification verify(const LiveTestReopenPacket& p) {
    using Issue = LiveTestReopenPacketIssue;
    std::vector<Issue> issues;
    const auto check = [&issues](bool failed, Issue issue) {
        if (failed) issues.push_back(issue);
    };
    const bool hashValid = p.packetHashValid();
    check(!hashValid, Issue::packetHashInvalid);
    check(p.approvalState != LiveTestApprovalState::ownerApproved, Issue::missingOwnerApproval);
    // A continue_ decision adds no issue here. A recreation review asks for reviewed exceptions
    // while goNoGo is still rejectBeforeMutation, which is also the case when owner approval is
    // missing, and adds nothing once goNoGo is continue_. Other decisions are reported as
    // blocking.
    if (p.decision.kind != Kind::continue_) {
        const bool recreationReview = isRecreationReview(p.decision);
        if (recreationReview && p.goNoGo() == Kind::rejectBeforeMutation) {
            issues.push_back(Issue::reviewedRecreationExceptionRequired);
        } else if (!(recreationReview && p.goNoGo() == Kind::continue_)) {
            issues.push_back(Issue::divezeravaDecisionBlocksReopen);
        }
    }
    check(!p.helperLeaseValid, Issue::helperLeaseInvalid);
    check(!p.failClosedBarrierEvidence.complete(), Issue::failClosedBarrierEvidenceIncomplete);
    check(!LiveTestReopenPacketRules::isAcceptedDownstreamState(p.internetSharingDownstreamState),
          Issue::downstreamStateInconsistent);
    check(!p.operatorControlChannelSeparated, Issue::operatorControlChannelNotSeparated);
    check(p.recoveryCardPath.empty(), Issue::recoveryCardPathMissing);

    // Missing approval and a required exception are the two issues that leave a packet open to
    // review; one more of another sort, such as an empty recovery card path, makes this false. An
    // empty list passes. This must be computed before the issues are moved into the result.
    const bool validForReview =
        hashValid && std::all_of(issues.begin(), issues.end(), [](Issue issue) {
            return issue == Issue::missingOwnerApproval || issue == Issue::reviewedRecreationExceptionRequired;
        });
    return {
        .schemaVersion = std::string(LiveTestReopenSchema::packetVerificationVersion),
        .packetID = p.packetID,
        .goNoGo = p.goNoGo(),
        .packetHashValid = hashValid,
        .validForReview = validForReview,
        .issues = std::move(issues),
    };
}

}  // namespace LiveTestReopenPacketVerifier

}  // namespace vesk

namespace vesk {

// LiveTestReopenPacket is not listed because its coder is written by hand above, on top of the one
// for LiveTestReopenPacketFields.
VESK_DEFINE_CODER(ReviewedResidualException)
VESK_DEFINE_CODER(FailClosedBarrierEvidence)
VESK_DEFINE_CODER(LiveTestReopenPacketFields)
VESK_DEFINE_CODER(LiveTestReopenPacketVerification)

}  // namespace vesk

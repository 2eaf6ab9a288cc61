#pragma once
// The sealed go/no-go record of a live-test reopen: the session state
// controller's decision for the reopen, the hash of the observed state it was
// taken on, and what a reopen needs besides (owner approval, a valid helper
// lease, a fail-closed barrier, a quiet Internet Sharing downstream, a
// separated operator control channel, a recovery card, and reviewed
// exceptions for residuals that could recreate a risky path).
//
// The go/no-go kind is derived from the other fields whenever a packet is
// constructed or decoded, never taken from a caller or a document, and cannot
// be assigned. The other fields may change; a change re-derives nothing, so
// the packet no longer verifies until the change is undone.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/network-state/SessionStateDivezerava.hpp"

namespace vesk {

namespace LiveTestReopenSchema {
inline constexpr std::string_view packetVersion = "vesk.live-test-reopen.v1";
inline constexpr std::string_view packetVerificationVersion = "vesk.live-test-reopen.verification.v1";
}  // namespace LiveTestReopenSchema

VESK_ENUM_RAW(LiveTestApprovalState,
              (notRequested, "not_requested"),
              (ownerApproved, "owner_approved"),
              (rejected, "rejected"))

struct ReviewedResidualException {
    std::string residualIdentifier;
    ResidualStateKind residualKind = ResidualStateKind::staleVESKTable;
    std::string reviewerRole;
    std::string rationale;
    std::string evidenceHash;
    bool operator==(const ReviewedResidualException&) const = default;
};
VESK_FIELDS(ReviewedResidualException, residualIdentifier, residualKind, reviewerRole, rationale, evidenceHash)
VESK_DECLARE_CODER(ReviewedResidualException)

struct FailClosedBarrierEvidence {
    bool globalDavureroBarrierConfirmed = false;
    bool downstreamDisabledOrBlocked = false;
    std::string evidenceHash;

    // Both flags set and an evidence hash given.
    bool complete() const { return globalDavureroBarrierConfirmed && downstreamDisabledOrBlocked && !evidenceHash.empty(); }
    bool operator==(const FailClosedBarrierEvidence&) const = default;
};
VESK_FIELDS(FailClosedBarrierEvidence, globalDavureroBarrierConfirmed, downstreamDisabledOrBlocked, evidenceHash)
VESK_DECLARE_CODER(FailClosedBarrierEvidence)

// The stored fields of a packet: all but the derived go/no-go kind.
struct LiveTestReopenPacketFields {
    std::string schemaVersion;
    std::string packetID;
    TransitionDecision decision;
    std::string observedStateHash;
    std::vector<ReviewedResidualException> reviewedExceptions;
    bool helperLeaseValid = false;
    FailClosedBarrierEvidence failClosedBarrierEvidence;
    std::string internetSharingDownstreamState;
    bool operatorControlChannelSeparated = false;
    std::string recoveryCardPath;
    LiveTestApprovalState approvalState = LiveTestApprovalState::notRequested;
    std::string packetHash;
    bool operator==(const LiveTestReopenPacketFields&) const = default;
};
VESK_FIELDS(LiveTestReopenPacketFields, schemaVersion, packetID, decision, observedStateHash, reviewedExceptions,
            helperLeaseValid, failClosedBarrierEvidence, internetSharingDownstreamState,
            operatorControlChannelSeparated, recoveryCardPath, approvalState, packetHash)
VESK_DECLARE_CODER(LiveTestReopenPacketFields)

class LiveTestReopenPacket : public LiveTestReopenPacketFields {
public:
    // Every field as given, the packet hash included; the go/no-go kind derived from them.
    explicit LiveTestReopenPacket(LiveTestReopenPacketFields fields);
    LiveTestReopenPacket() : LiveTestReopenPacket(LiveTestReopenPacketFields{}) {}

    // Derived when the packet was constructed or decoded.
    TransitionDecisionKind goNoGo() const { return goNoGo_; }

    // The stable hash of the packet's JSON without "packetHash" (the stored
    // go/no-go included); fails only with the encoder's error.
    Result<std::string, json::EncodeError> recomputedPacketHash() const;
    // The recomputed hash equals the stored one; a hash that cannot be computed is invalid.
    bool packetHashValid() const;

    bool operator==(const LiveTestReopenPacket&) const = default;

private:
    TransitionDecisionKind goNoGo_;
};

namespace json {
// All thirteen keys are written, "goNoGo" just before "packetHash"; "goNoGo"
// is never read, and the kind is derived anew.
template <>
struct Coder<LiveTestReopenPacket> {
    static Result<Value, EncodeError> encode(const LiveTestReopenPacket& packet, const Form& form, const PathNode* path);
    static Result<LiveTestReopenPacket, DecodeError> decode(const Value& value, const Form& form, const PathNode* path);
};
}  // namespace json

// In the order the verifier appends them.
VESK_ENUM_RAW(LiveTestReopenPacketIssue,
              (packetHashInvalid, "packet_hash_invalid"),
              (missingOwnerApproval, "missing_owner_approval"),
              (reviewedRecreationExceptionRequired, "reviewed_recreation_exception_required"),
              (divezeravaDecisionBlocksReopen, "divezerava_decision_blocks_reopen"),
              (helperLeaseInvalid, "helper_lease_invalid"),
              (failClosedBarrierEvidenceIncomplete, "fail_closed_barrier_evidence_incomplete"),
              (downstreamStateInconsistent, "downstream_state_inconsistent"),
              (operatorControlChannelNotSeparated, "operator_control_channel_not_separated"),
              (recoveryCardPathMissing, "recovery_card_path_missing"))

struct LiveTestReopenPacketVerification {
    std::string schemaVersion;
    std::string packetID;
    TransitionDecisionKind goNoGo = TransitionDecisionKind::rejectBeforeMutation;
    bool packetHashValid = false;
    // A valid hash and no issue but a missing owner approval or a required
    // recreation exception review.
    bool validForReview = false;
    std::vector<LiveTestReopenPacketIssue> issues;
    bool operator==(const LiveTestReopenPacketVerification&) const = default;
};
VESK_FIELDS(LiveTestReopenPacketVerification, schemaVersion, packetID, goNoGo, packetHashValid, validForReview, issues)
VESK_DECLARE_CODER(LiveTestReopenPacketVerification)

namespace LiveTestReopenPacketRules {

// The four accepted texts, compared exactly.
bool isAcceptedDownstreamState(std::string_view state);

// Every residual at recreation risk is covered by an exception with its
// identifier and kind and a reviewer role, rationale and evidence hash.
bool residualExceptionsSatisfyRecreationRisk(const TransitionDecision& decision,
                                             const std::vector<ReviewedResidualException>& exceptions);

}  // namespace LiveTestReopenPacketRules

namespace LiveTestReopenPacketBuilder {

// The controller's reopen decision on `observed`, the observed state's hash,
// the other inputs as given, the derived go/no-go and the packet hash. Fails
// only when a stable hash cannot be computed.
Result<LiveTestReopenPacket, json::EncodeError> makePacket(
    std::string packetID, const ObservedStateVector& observed, std::vector<ReviewedResidualException> reviewedExceptions,
    bool helperLeaseValid, FailClosedBarrierEvidence failClosedBarrierEvidence,
    std::string internetSharingDownstreamState, bool operatorControlChannelSeparated, std::string recoveryCardPath,
    LiveTestApprovalState approvalState);

}  // namespace LiveTestReopenPacketBuilder

namespace LiveTestReopenPacketVerifier {

// Reports on the packet as stored; never fails.
LiveTestReopenPacketVerification verify(const LiveTestReopenPacket& packet);

}  // namespace LiveTestReopenPacketVerifier

}  // namespace vesk

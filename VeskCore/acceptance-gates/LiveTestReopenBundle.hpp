#pragma once
// Everything a live-test reopen review needs, in one sealed record: the
// observed state, its hash, the reopen packet built on it, that packet's
// verification, the recovery card path, a one-line summary and a bundle hash
// over all of it. The builder derives the packet's lease, barrier, downstream
// and control-channel fields from the observed state and the bundle id; the
// verifier recomputes the hashes and the packet verification. Nothing is
// re-derived when a field changes: a changed bundle no longer verifies.

#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/acceptance-gates/LiveTestReopenPacket.hpp"
#include "VeskCore/network-state/ObservedStateAdapter.hpp"

namespace vesk {

namespace LiveTestReopenSchema {
inline constexpr std::string_view bundleVersion = "vesk.live-test-reopen.bundle.v1";
inline constexpr std::string_view bundleVerificationVersion = "vesk.live-test-reopen.bundle.verification.v1";
}  // namespace LiveTestReopenSchema

struct LiveTestReopenBundle {
    std::string schemaVersion;
    std::string bundleID;
    ObservedStateVector observedState;
    std::string observedStateHash;
    LiveTestReopenPacket packet;
    LiveTestReopenPacketVerification verification;
    std::string recoveryCardPath;
    std::string humanSummary;
    std::string bundleHash;

    // The stable hash of the bundle's JSON without "bundleHash"; fails only with the encoder's error.
    Result<std::string, json::EncodeError> recomputedBundleHash() const;
    // The recomputed hash equals the stored one; a hash that cannot be computed is invalid.
    bool bundleHashValid() const;

    bool operator==(const LiveTestReopenBundle&) const = default;
};
VESK_FIELDS(LiveTestReopenBundle, schemaVersion, bundleID, observedState, observedStateHash, packet, verification,
            recoveryCardPath, humanSummary, bundleHash)
VESK_DECLARE_CODER(LiveTestReopenBundle)

// In the order the verifier appends them.
VESK_ENUM_RAW(LiveTestReopenBundleIssue,
              (bundleHashInvalid, "bundle_hash_invalid"),
              (observedStateHashMismatch, "observed_state_hash_mismatch"),
              (packetObservedStateHashMismatch, "packet_observed_state_hash_mismatch"),
              (packetVerificationMismatch, "packet_verification_mismatch"),
              (recoveryCardPathMismatch, "recovery_card_path_mismatch"),
              (packetNotValidForReview, "packet_not_valid_for_review"))

struct LiveTestReopenBundleVerification {
    std::string schemaVersion;
    std::string bundleID;
    bool bundleHashValid = false;
    bool observedStateHashValid = false;
    bool packetHashValid = false;  // from a fresh verification of the packet
    bool validForReview = false;   // no bundle issue
    TransitionDecisionKind goNoGo = TransitionDecisionKind::rejectBeforeMutation;
    std::vector<LiveTestReopenBundleIssue> issues;
    std::vector<LiveTestReopenPacketIssue> packetIssues;
    bool operator==(const LiveTestReopenBundleVerification&) const = default;
};
VESK_FIELDS(LiveTestReopenBundleVerification, schemaVersion, bundleID, bundleHashValid, observedStateHashValid,
            packetHashValid, validForReview, goNoGo, issues, packetIssues)
VESK_DECLARE_CODER(LiveTestReopenBundleVerification)

namespace LiveTestReopenBundleBuilder {

// The barrier evidence hash of a bundle: it depends on the bundle id alone.
std::string barrierEvidenceHash(std::string_view bundleID);

// Builds and seals the packet and the bundle; fails only when a stable hash
// cannot be computed.
Result<LiveTestReopenBundle, json::EncodeError> makeBundle(std::string bundleID, const ObservedStateVector& observed,
                                                           std::vector<ReviewedResidualException> reviewedExceptions,
                                                           std::string recoveryCardPath,
                                                           LiveTestApprovalState approvalState);

// The same, on the adapter output's observed state; nothing else of it is read.
Result<LiveTestReopenBundle, json::EncodeError> makeBundle(std::string bundleID,
                                                           const ObservedStateAdapterOutput& adapterOutput,
                                                           std::vector<ReviewedResidualException> reviewedExceptions,
                                                           std::string recoveryCardPath,
                                                           LiveTestApprovalState approvalState);

}  // namespace LiveTestReopenBundleBuilder

namespace LiveTestReopenBundleVerifier {

// Never fails: hashes that cannot be computed count as invalid.
LiveTestReopenBundleVerification verify(const LiveTestReopenBundle& bundle);

}  // namespace LiveTestReopenBundleVerifier

}  // namespace vesk

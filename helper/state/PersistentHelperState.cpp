/*
 * Builds the helper's persisted state, decides how a request changes its replay ledger, and
 * computes the digests that chain its audit records. Nothing here touches storage: the functions
 * work from their arguments and return new values. A ledger decision yields a successor state, the
 * disposition stored for a repeat, or a sealed manual recovery, and the caller has to act on
 * whichever it gets. Each digest begins with its own versioned tag, so changing a tag, a field or
 * the field order gives other digests than those already stored.
 */
#include "helper/state/PersistentHelperState.hpp"

#include <algorithm>
#include <limits>

#include "VeskCore/foundations/LengthFraming.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {

// The five hashes are joined with bars and no lengths, so the text is unambiguous only while no
// part contains a bar. Hex digests meet that condition.
std::string AuditSegmentReference::auditScopeHash(std::string_view sessionHash, std::string_view policyHash,
                                             std::string_view snapshotHash, std::string_view helperEpochHash,
                                             std::string_view barrierHash) {
    std::string text = "vesk.helper.audit-segment-scope.v1|";
    text.append(sessionHash).append("|").append(policyHash).append("|").append(snapshotHash);
    text.append("|").append(helperEpochHash).append("|").append(barrierHash);
    return StableHash::hashString(text);
}

PersistentHelperState PersistentHelperState::make(EpochBinding epoch, std::vector<ReplayLedgerEntry> replayLedger,
                                                  std::optional<LeaseReceiptEvidence> lease, AuditChainHead audit,
                                                  ManualRecoveryState manualRecovery) {
    PersistentHelperState state;
    // The phase is derived rather than passed in, so it cannot disagree with the epoch: with a
    // session hash the state is snapshotBound, without one quiescent.
    state.phase = epoch.sessionHash ? PersistentHelperPhase::snapshotBound : PersistentHelperPhase::quiescent;
    state.epoch = std::move(epoch);
    state.replayLedger = std::move(replayLedger);
    state.lease = lease;
    state.audit = std::move(audit);
    state.manualRecovery = manualRecovery;
    return state;
}

// Built once, on first use, and then shared by reference. C++ makes that initialisation safe
// across threads.
const PersistentHelperState& canonicalQuiescentState() {
    static const PersistentHelperState canonical = [] {
        EpochBinding epoch;
        // Digests of fixed texts, so every process arrives at the same state.
        epoch.helperEpochHash = StableHash::hashString("vesk.helper.bootstrap.quiescent.v1.helper-epoch");
        // The first request recorded on this state must carry sequence 1.
        epoch.nextSequence = 1;
        return PersistentHelperState::make(
            std::move(epoch), {}, std::nullopt,
            AuditChainHead{0, StableHash::hashString("vesk.helper.bootstrap.quiescent.v1.audit")},
            ManualRecoveryState::clear());
    }();
    return canonical;
}

namespace ReplayLedger {

// Decides on one request in a fixed order: form of the hashes, repeat, sequence, room. The given
// state is left unchanged, so a refusal costs the caller nothing but the sealed result it returns.
ReplayLedgerResult recording(std::uint64_t sequence, std::string_view keyHash, std::string_view requestHash,
                             ReplayDisposition disposition, const PersistentHelperState& state) {
    const auto seal = [](ManualRecoveryReason reason) {
        return ReplayLedgerResult{ManualRecoveryState::sealed(reason, true)};
    };
    if (!StableHash::isHexDigest(keyHash) || !StableHash::isHexDigest(requestHash))
        return seal(ManualRecoveryReason::replayMismatch);
    // A repeat is recognised before its sequence number is looked at.
    const auto stored = std::find_if(state.replayLedger.begin(), state.replayLedger.end(),
                                     [&](const ReplayLedgerEntry& entry) { return entry.idempotencyKeyHash == keyHash; });
    // The same key with the same request returns the disposition stored back then, and the one
    // passed in is ignored. The same key with another request seals.
    if (stored != state.replayLedger.end()) {
        if (stored->requestHash == requestHash) return ReplayLedgerResult{stored->disposition};
        return seal(ManualRecoveryReason::replayMismatch);
    }
    // Only the exact next number is accepted: when 7 is due, a new key with 6 or 8 seals.
    if (sequence != state.epoch.nextSequence) return seal(ManualRecoveryReason::replayMismatch);
    // Adding one to the largest value would wrap to zero, so the last sequence that can be
    // recorded is one below it.
    if (sequence == std::numeric_limits<std::uint64_t>::max()) return seal(ManualRecoveryReason::sequenceExhausted);
    // Checked after the search for repeats, so a full ledger still answers requests it already
    // holds.
    if (state.replayLedger.size() >= static_cast<std::size_t>(PersistentHelperState::maximumReplayEntries))
        return seal(ManualRecoveryReason::replayCapacity);

    PersistentHelperState next = state;
    next.replayLedger.push_back(
        ReplayLedgerEntry{std::string(keyHash), std::string(requestHash), disposition, std::nullopt});
    // Stored in the same new state as the entry, so the ledger and the counter advance together.
    next.epoch.nextSequence = sequence + 1;
    // The checkpoint described the audit as of the old state; it is rebuilt
    // by the next heartbeat.
    next.auditCheckpoint.reset();
    return ReplayLedgerResult{std::move(next)};
}

}  // namespace ReplayLedger

// Because the previous hash is an input, changing one heartbeat changes the digest of each later
// one.
std::string HelperHeartbeatAudit::hash(std::string_view previous, std::string_view requestHash, std::uint64_t sequence,
                                       std::uint64_t receiptMilliseconds, std::uint64_t deadlineMilliseconds) {
    LengthFraming framing;
    framing.raw("vesk.helper.heartbeat.v2").field(previous).field(requestHash).decimal(sequence);
    framing.decimal(receiptMilliseconds).decimal(deadlineMilliseconds);
    return framing.sha256Hex();
}

// Covers the time of observation along with the lease's own times, and binds the record to its
// session, policy, epoch and barrier.
std::string HelperLeaseExpiryAudit::hash(std::string_view previous, std::uint64_t observedMilliseconds,
                                         std::uint64_t heartbeatSequence, std::uint64_t leaseReceiptMilliseconds,
                                         std::uint64_t deadlineMilliseconds, std::string_view sessionHash,
                                         std::string_view policyHash, std::string_view helperEpochHash,
                                         std::string_view barrierHash) {
    LengthFraming framing;
    framing.raw("vesk.helper.lease.expired.v1").field(previous).decimal(observedMilliseconds);
    framing.decimal(heartbeatSequence).decimal(leaseReceiptMilliseconds).decimal(deadlineMilliseconds);
    framing.field(sessionHash).field(policyHash).field(helperEpochHash).field(barrierHash);
    return framing.sha256Hex();
}

// The snapshot hash goes in twice, once as passed and once from the evidence reference. They are
// not compared here, but a difference in either changes the digest.
std::string HelperSnapshotBindingAudit::hash(std::string_view previous, std::string_view requestHash,
                                             std::string_view snapshotHash,
                                             const SnapshotEvidenceReference& evidenceReference,
                                             std::uint64_t transitionSequence, std::uint64_t heartbeatSequence,
                                             std::string_view sessionHash, std::string_view policyHash,
                                             std::string_view helperEpochHash, std::string_view barrierHash) {
    LengthFraming framing;
    framing.raw("vesk.helper.snapshot.binding.v2").field(previous).field(requestHash).field(snapshotHash);
    framing.field(evidenceReference.schema).field(evidenceReference.evidenceID);
    framing.field(evidenceReference.snapshotHash).field(evidenceReference.payloadHash);
    framing.decimal(evidenceReference.payloadByteCount).decimal(transitionSequence).decimal(heartbeatSequence);
    framing.field(sessionHash).field(policyHash).field(helperEpochHash).field(barrierHash);
    return framing.sha256Hex();
}

}  // namespace vesk

namespace vesk {

VESK_DEFINE_CODER(ManualRecoveryState)
VESK_DEFINE_CODER(EpochBinding)
VESK_DEFINE_CODER(LeaseReceiptEvidence)
VESK_DEFINE_CODER(AuditChainHead)
VESK_DEFINE_CODER(HeartbeatCursor)
VESK_DEFINE_CODER(LeaseExpiryEvidence)
VESK_DEFINE_CODER(PersistedBeginSessionReceipt)
VESK_DEFINE_CODER(PersistedSnapshotBindingReceipt)
VESK_DEFINE_CODER(ReplayLedgerEntry)
VESK_DEFINE_CODER(PersistentHelperState)

}  // namespace vesk

// The acceptance rules of a persisted helper state. Each rule is a pure check
// of the state's own fields and of digests recomputed from them; the first
// broken rule refuses the state, with no word on which.

#include <limits>

#include "VeskCore/contract/OperatorHelperRequest.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "helper/state/AuditSegmentFiles.hpp"
#include "helper/state/StateEnvelope.hpp"

namespace vesk {
namespace {

// Sequences are compared with this value before one is added to them, since an unsigned sum past
// it wraps to 0.
constexpr std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
// With 64 records per segment, heartbeats 1 to 64 fall in segment 0 and heartbeat 65 opens segment
// 1.
constexpr std::uint64_t perSegment = AuditSegmentFiles::maximumRecordsPerSegment;

bool isDigest(const std::string& text) { return StableHash::isHexDigest(text); }
// An absent text is refused like a malformed one, so callers with an optional need no presence
// check of their own.
bool isDigest(const std::optional<std::string>& text) { return text && StableHash::isHexDigest(*text); }
bool isToken(std::string_view text) { return OperatorHelperRequest::isSafeToken(text); }

// Where the heartbeat checks compare: before the expiry's own link when a
// lease ran out, else the current head.
const AuditChainHead& effectiveAuditHead(const PersistentHelperState& s) {
    // An expired state's `audit` is one link past the head that the heartbeat checks need: with
    // that head at sequence 9 the expiry is 10, and comparing with 10 would refuse the state. The
    // evidence is used here before it is checked; `manualRecoveryRulesHold` checks it later in the
    // same validation.
    return s.expiryEvidence ? s.expiryEvidence->priorAudit : s.audit;
}

// `epochScopeHash` dereferences all four of these, so this must hold before it is called.
bool hasAllEpochHashes(const EpochBinding& e) { return e.sessionHash && e.policyHash && e.snapshotHash && e.barrierHash; }

std::string epochScopeHash(const EpochBinding& e) {
    return AuditSegmentReference::auditScopeHash(*e.sessionHash, *e.policyHash, *e.snapshotHash, e.helperEpochHash,
                                            *e.barrierHash);
}

// The request hash is present exactly when a heartbeat has been counted: sequence 0 with a hash
// and sequence 1 without one are both refused.
bool heartbeatRequestRuleHolds(const HeartbeatCursor& heartbeat) {
    if (heartbeat.sequence != 0) return isDigest(heartbeat.requestHash);
    return !heartbeat.requestHash;
}

// Session, policy, epoch and barrier are kept here as tokens, while the epoch binding holds their
// hashes. So `policyHash` is checked as a token and not as a digest, and
// `receiptMatchesPreSnapshotState` hashes it once more before comparing.
bool receiptIsWellFormed(const PersistedBeginSessionReceipt& r) {
    return r.nextTransitionSequence >= 1 &&
           r.nextTransitionSequence <= PersistedBeginSessionReceipt::maximumTransitionSequence &&
           r.lease.receiptMilliseconds < r.lease.deadlineMilliseconds && r.finalAuditSequence != 0 &&
           isToken(r.sessionID) && isToken(r.policyHash) && isToken(r.helperIssuedSessionEpoch) &&
           isToken(r.barrierHash) && isDigest(r.idempotencyKeyHash) && isDigest(r.requestHash) &&
           isDigest(r.transportContextDigest) && isDigest(r.resultAuditHash);
}

// Ties the receipt to the lease, audit head, first ledger entry and epoch hashes of the state. The
// snapshot binding check calls it before `ledgerRulesHold` has looked at the receipt, so it tests
// the optionals it dereferences and cannot assume that the receipt's ranges hold.
bool receiptMatchesPreSnapshotState(const PersistedBeginSessionReceipt& r, const PersistentHelperState& s) {
    const EpochBinding& e = s.epoch;
    if (!s.beginLease || !s.beginAudit || !e.sessionHash || !e.policyHash || !e.barrierHash ||
        s.phase == PersistentHelperPhase::quiescent || s.replayLedger.empty())
        return false;
    // Binding a snapshot uses up one sequence: a receipt with 2 needs the epoch at 2 before the
    // snapshot and at 3 after it. The largest value is refused before the increment, which would
    // wrap to 0.
    std::uint64_t expectedNext = r.nextTransitionSequence;
    if (s.phase == PersistentHelperPhase::snapshotBound) {
        if (expectedNext == last) return false;
        ++expectedNext;
    }
    return r.lease == *s.beginLease && r.idempotencyKeyHash == s.replayLedger.front().idempotencyKeyHash &&
           r.requestHash == s.replayLedger.front().requestHash && expectedNext == e.nextSequence &&
           r.finalAuditSequence == s.beginAudit->sequence && r.resultAuditHash == s.beginAudit->hash &&
           StableHash::hashString(r.sessionID) == *e.sessionHash && StableHash::hashString(r.policyHash) == *e.policyHash &&
           StableHash::hashString(r.helperIssuedSessionEpoch) == e.helperEpochHash &&
           StableHash::hashString(r.barrierHash) == *e.barrierHash;
}

bool evidenceReferenceIsWellFormed(const SnapshotEvidenceReference& v) {
    return v.schema == SnapshotEvidenceReference::schemaIdentifier && isDigest(v.evidenceID) &&
           isDigest(v.snapshotHash) && isDigest(v.payloadHash) && v.payloadByteCount >= 1 &&
           v.payloadByteCount <= SnapshotEvidenceReference::maximumPayloadByteCount;
}

// Works outward from the begin-session receipt. Once that matches the epoch, the binding must
// consume the receipt's sequence, add one audit link and repeat the receipt's session facts.
bool snapshotBindingIsWellFormed(const PersistedSnapshotBindingReceipt& b, const PersistentHelperState& s) {
    const EpochBinding& e = s.epoch;
    // The ledger's own rules run later, so an empty ledger or a first entry without a receipt has
    // to be caught here before the dereference.
    if (s.replayLedger.empty() || !s.replayLedger.front().terminalReceipt) return false;
    const PersistedBeginSessionReceipt& r = *s.replayLedger.front().terminalReceipt;
    if (!e.sessionHash || !e.policyHash || !e.barrierHash || !receiptMatchesPreSnapshotState(r, s)) return false;
    // With a receipt at 2, the binding must consume 2 and name 3, and the epoch must stand at 3.
    if (b.consumedTransitionSequence != r.nextTransitionSequence || b.nextTransitionSequence != e.nextSequence ||
        r.nextTransitionSequence == last || e.nextSequence != r.nextTransitionSequence + 1)
        return false;
    // A cursor behind the binding is refused here; `hasValidHeartbeatTopology` later narrows this
    // to a binding made at heartbeat 0.
    if (s.heartbeat ? s.heartbeat->sequence < b.heartbeatSequence : b.heartbeatSequence != 0) return false;
    if (b.priorAudit.sequence == last || b.terminalAudit.sequence != b.priorAudit.sequence + 1) return false;
    // The hash is recomputed from the fields it covers, so a changed request, snapshot or evidence
    // reference no longer fits the stored terminal audit.
    if (b.terminalAudit.hash != HelperSnapshotBindingAudit::hash(b.priorAudit.hash, b.requestHash, b.snapshotHash,
                                                                 b.evidenceReference, r.nextTransitionSequence,
                                                                 b.heartbeatSequence, *e.sessionHash, *e.policyHash,
                                                                 e.helperEpochHash, *e.barrierHash))
        return false;
    if (!isDigest(b.idempotencyKeyHash) || !isDigest(b.requestHash) || !isDigest(b.snapshotHash) ||
        !isDigest(b.transportContextDigest) || !evidenceReferenceIsWellFormed(b.evidenceReference))
        return false;
    if (!isToken(b.sessionID) || !isToken(b.policyHash) || !isToken(b.helperIssuedSessionEpoch) || !isToken(b.barrierHash))
        return false;
    // The receipt's tokens already hash to the epoch's values, so equality with them ties the
    // binding's tokens to the epoch as well.
    if (b.sessionID != r.sessionID || b.policyHash != r.policyHash ||
        b.helperIssuedSessionEpoch != r.helperIssuedSessionEpoch || b.barrierHash != r.barrierHash ||
        b.transportContextDigest != r.transportContextDigest)
        return false;
    return e.snapshotHash && *e.snapshotHash == b.snapshotHash && b.evidenceReference.snapshotHash == b.snapshotHash &&
           b.evidenceReference.evidenceID ==
               SnapshotEvidenceReference::deriveEvidenceID(*e.sessionHash, e.helperEpochHash, b.snapshotHash);
}

// Checks a partial segment's newest entry by itself; whether a partial segment may exist at this
// heartbeat count is left to `hasValidHeartbeatTopology`.
bool auditSegmentReferenceIsWellFormed(const AuditSegmentReference& ref, const PersistentHelperState& s) {
    if (!s.heartbeatHistory.empty() || !hasAllEpochHashes(s.epoch) || !s.heartbeat || s.heartbeat->sequence == 0)
        return false;
    if (!isDigest(ref.scopeHash) || !isDigest(ref.entryHash) || !isDigest(ref.priorAudit.hash)) return false;
    if (ref.heartbeatSequence != s.heartbeat->sequence || ref.recordCount != ref.entryIndex + 1 ||
        ref.entryIndex >= perSegment || ref.priorAudit.sequence == last)
        return false;
    if (ref.terminalAudit != effectiveAuditHead(s) || ref.scopeHash != epochScopeHash(s.epoch)) return false;
    // Heartbeats count from 1 and positions from 0, hence the minus one: heartbeat 127 gives 126,
    // which is segment 1, entry 62. Sequence 0 was refused above, so the subtraction cannot wrap.
    return (ref.heartbeatSequence - 1) / perSegment == ref.segmentIndex &&
           (ref.heartbeatSequence - 1) % perSegment == ref.entryIndex && isDigest(ref.terminalAudit.hash);
}

bool auditCheckpointIsWellFormed(const AuditCheckpoint& c, const PersistentHelperState& s) {
    const EpochBinding& e = s.epoch;
    if (!hasAllEpochHashes(e) || !s.heartbeat) return false;
    if (c.scopeHash != epochScopeHash(e) || !isDigest(c.scopeHash)) return false;
    if (const auto& summary = c.latestSealedSummary) {
        // The bound keeps `span` below from overflowing: the index plus one is at most 2^58 - 1,
        // and 64 times that is 2^64 - 64.
        if (summary->segmentIndex >= (std::uint64_t{1} << 58) - 1 || !s.snapshotBinding || summary->recordCount != perSegment)
            return false;
        if (!isDigest(summary->orderedRecordSetDigest) || !isDigest(summary->summaryHead) ||
            !isDigest(summary->terminalAudit.hash))
            return false;
        const std::uint64_t base = s.snapshotBinding->terminalAudit.sequence;
        const std::uint64_t span = (summary->segmentIndex + 1) * perSegment;
        // Each record adds one audit link after the binding: with the binding's terminal audit at
        // 10, segment 0 ends at 74 and segment 1 at 138. Testing `base` against `last - span`
        // first keeps the sum from wrapping.
        if (summary->terminalAudit.sequence == 0 || base > last - span || summary->terminalAudit.sequence != base + span)
            return false;
        // Segment 0 has no predecessor and must not name one; from segment 1 on the link to the
        // summary before it is required.
        if (summary->segmentIndex > 0 ? !isDigest(summary->priorSummaryHead) : summary->priorSummaryHead.has_value())
            return false;
        const HelperAuditSegmentScope scope{*e.sessionHash, *e.policyHash, *e.snapshotHash, e.helperEpochHash,
                                            *e.barrierHash};
        const auto head = AuditSegmentFiles::canonicalSummaryHead(scope, summary->segmentIndex, perSegment,
                                                                  summary->orderedRecordSetDigest,
                                                                  summary->priorSummaryHead, summary->terminalAudit);
        // A head that could not be computed refuses the state just as a different one does.
        if (!head || *head != summary->summaryHead) return false;
    }
    if (c.partialSegment && !auditSegmentReferenceIsWellFormed(*c.partialSegment, s)) return false;
    return s.heartbeat->sequence == 0 || c.latestSealedSummary || c.partialSegment;
}

// The heartbeat count alone decides which parts the checkpoint must hold. At 0 there is neither
// part, from 1 to 63 a partial segment, at 64 the summary of segment 0, at 65 that summary and
// entry 0 of segment 1, at 128 the summary of segment 1.
bool hasValidHeartbeatTopology(const HeartbeatCursor& heartbeat, const PersistentHelperState& s,
                               const LeaseReceiptEvidence& lease, const LeaseReceiptEvidence& beginLease,
                               const PersistedSnapshotBindingReceipt& binding) {
    if (!s.auditCheckpoint || !s.heartbeatHistory.empty() || s.auditSegmentReference || binding.heartbeatSequence != 0)
        return false;
    const auto& summary = s.auditCheckpoint->latestSealedSummary;
    const auto& partial = s.auditCheckpoint->partialSegment;
    const AuditChainHead& head = effectiveAuditHead(s);
    const std::uint64_t h = heartbeat.sequence;
    if (h == 0) return !summary && !partial && !heartbeat.requestHash && head == binding.terminalAudit;
    // Once a heartbeat counts, both times of the lease must lie strictly after those of the begin
    // lease; a later deadline alone is not enough.
    if (beginLease.receiptMilliseconds >= lease.receiptMilliseconds ||
        beginLease.deadlineMilliseconds >= lease.deadlineMilliseconds || !heartbeat.requestHash)
        return false;
    const std::uint64_t g = h / perSegment;
    const std::uint64_t e = h % perSegment;
    // A full segment leaves no partial one: 64 gives g 1 and e 0, so the summary must be that of
    // segment 0 and end at the head. As h is not 0, g is at least 1 here and g - 1 cannot wrap.
    if (e == 0) return summary && !partial && summary->segmentIndex == g - 1 && summary->terminalAudit == head;
    if (!partial || partial->segmentIndex != g || partial->entryIndex != e - 1 || partial->recordCount != e ||
        partial->heartbeatSequence != h || partial->terminalAudit != head || partial->priorAudit.sequence == last ||
        partial->terminalAudit.sequence != partial->priorAudit.sequence + 1)
        return false;
    // The newest record is rebuilt from the cursor, the current lease and the partial segment's
    // two audit heads. Comparing its hash ties that lease and request to the stored entry.
    const HeartbeatAuditEvidence record{h, *heartbeat.requestHash, lease, partial->priorAudit, partial->terminalAudit};
    if (partial->entryHash != AuditSegmentFiles::canonicalEntryHash(record)) return false;
    if (h < perSegment) {
        if (summary) return false;
        // Heartbeat 1 must continue the binding's head exactly. From 2 to 63 the record before the
        // newest is not in the state, so only the order of the sequences can be checked.
        return h == 1 ? partial->priorAudit == binding.terminalAudit
                      : binding.terminalAudit.sequence < partial->priorAudit.sequence;
    }
    if (!summary || summary->segmentIndex + 1 != partial->segmentIndex) return false;
    // Heartbeat 65 must continue the summary's head exactly; from 66 on the prior link merely has
    // to come after it.
    return e == 1 ? partial->priorAudit == summary->terminalAudit
                  : summary->terminalAudit.sequence < partial->priorAudit.sequence;
}

// Before a snapshot is bound the history is empty and no heartbeat counts yet.
bool hasVerifiableHeartbeatHistory(const HeartbeatCursor& heartbeat, const LeaseReceiptEvidence& lease,
                                   const AuditChainHead& audit, const LeaseReceiptEvidence& beginLease,
                                   const AuditChainHead& beginAudit) {
    return heartbeat.sequence == 0 && lease == beginLease && audit == beginAudit;
}

bool expiryEvidenceIsWellFormed(const LeaseExpiryEvidence& x, const PersistentHelperState& s) {
    const EpochBinding& e = s.epoch;
    if (!s.heartbeat || !s.lease || !e.sessionHash || !e.policyHash || !e.barrierHash) return false;
    // An observation exactly at the deadline counts as expired; one millisecond earlier does not.
    if (x.lease != *s.lease || x.observedMilliseconds < x.lease.deadlineMilliseconds ||
        x.heartbeatSequence != s.heartbeat->sequence)
        return false;
    if (x.sessionHash != *e.sessionHash || x.policyHash != *e.policyHash || x.helperEpochHash != e.helperEpochHash ||
        x.barrierHash != *e.barrierHash)
        return false;
    // The expiry is the single link after `priorAudit` and must itself be the state's current
    // head, so no later audit link can follow it in an accepted state.
    if (x.priorAudit.sequence == last || x.terminalAudit.sequence != x.priorAudit.sequence + 1 ||
        x.terminalAudit.sequence != s.audit.sequence || x.terminalAudit.hash != s.audit.hash)
        return false;
    if (!isDigest(x.priorAudit.hash) || !isDigest(x.terminalAudit.hash) || x.priorAudit.hash == x.terminalAudit.hash)
        return false;
    return x.terminalAudit.hash == HelperLeaseExpiryAudit::hash(x.priorAudit.hash, x.observedMilliseconds,
                                                                x.heartbeatSequence, x.lease.receiptMilliseconds,
                                                                x.lease.deadlineMilliseconds, x.sessionHash,
                                                                x.policyHash, x.helperEpochHash, x.barrierHash);
}

// This leaves the helper epoch hash, next sequence, audit head, ledger and manual recovery free. A
// seal for an expired lease is still impossible here, as it needs the evidence refused below.
bool quiescentRulesHold(const PersistentHelperState& s) {
    const EpochBinding& e = s.epoch;
    return !e.sessionHash && !e.policyHash && !e.snapshotHash && !e.barrierHash && !s.beginLease && !s.beginAudit &&
           !s.heartbeat && s.heartbeatHistory.empty() && !s.snapshotBinding && !s.auditCheckpoint &&
           !s.auditSegmentReference && !s.lease && !s.expiryEvidence;
}

bool preSnapshotRulesHold(const PersistentHelperState& s) {
    const EpochBinding& e = s.epoch;
    if (!e.sessionHash || !e.policyHash || !e.barrierHash || e.snapshotHash || !s.beginLease || !s.beginAudit ||
        !s.heartbeat || !s.lease)
        return false;
    if (s.auditCheckpoint || s.snapshotBinding || s.auditSegmentReference) return false;
    if (!s.heartbeatHistory.empty() || s.lease->receiptMilliseconds >= s.lease->deadlineMilliseconds ||
        !isDigest(e.sessionHash) || !isDigest(e.policyHash) || !isDigest(e.barrierHash) ||
        s.beginLease->receiptMilliseconds >= s.beginLease->deadlineMilliseconds || !isDigest(s.beginAudit->hash))
        return false;
    // Passing the effective head lets an expired state match the begin audit although its `audit`
    // has moved on by one link.
    return heartbeatRequestRuleHolds(*s.heartbeat) &&
           hasVerifiableHeartbeatHistory(*s.heartbeat, *s.lease, effectiveAuditHead(s), *s.beginLease, *s.beginAudit);
}

bool snapshotBoundRulesHold(const PersistentHelperState& s) {
    const EpochBinding& e = s.epoch;
    if (!hasAllEpochHashes(e) || !s.beginLease || !s.beginAudit || !s.heartbeat || !s.snapshotBinding ||
        !s.auditCheckpoint)
        return false;
    if (!s.lease || !s.heartbeatHistory.empty() || s.auditSegmentReference) return false;
    if (s.lease->receiptMilliseconds >= s.lease->deadlineMilliseconds || !isDigest(e.sessionHash) ||
        !isDigest(e.policyHash) || !isDigest(e.snapshotHash) || !isDigest(e.barrierHash) ||
        s.beginLease->receiptMilliseconds >= s.beginLease->deadlineMilliseconds || !isDigest(s.beginAudit->hash))
        return false;
    // The presence tests above permit these dereferences. The binding is checked before the
    // checkpoint, which counts its summary's audit sequence from the binding's terminal audit.
    return heartbeatRequestRuleHolds(*s.heartbeat) && snapshotBindingIsWellFormed(*s.snapshotBinding, s) &&
           auditCheckpointIsWellFormed(*s.auditCheckpoint, s) &&
           hasValidHeartbeatTopology(*s.heartbeat, s, *s.lease, *s.beginLease, *s.snapshotBinding);
}

bool ledgerRulesHold(const PersistentHelperState& s) {
    if (s.lease && s.lease->deadlineMilliseconds < s.lease->receiptMilliseconds) return false;
    // This also bounds the pairwise key comparison below: 64 entries need at most 2016
    // comparisons.
    if (s.replayLedger.size() > static_cast<std::size_t>(PersistentHelperState::maximumReplayEntries)) return false;
    for (std::size_t i = 0; i < s.replayLedger.size(); ++i) {
        const ReplayLedgerEntry& entry = s.replayLedger[i];
        if (!isDigest(entry.idempotencyKeyHash) || !isDigest(entry.requestHash)) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (s.replayLedger[j].idempotencyKeyHash == entry.idempotencyKeyHash) return false;
        // No receipt goes with a rejected entry and a receipt with a completed one; both mixed
        // pairs are refused.
        if (!entry.terminalReceipt) {
            if (entry.disposition != ReplayDisposition::terminalRejected) return false;
        } else if (entry.disposition != ReplayDisposition::terminalCompleted || !receiptIsWellFormed(*entry.terminalReceipt)) {
            return false;
        }
    }
    // Outside the quiescent phase the ledger is exactly one completed entry, whose receipt must
    // match the epoch. A quiescent ledger may be empty or hold several entries, and its receipts
    // are not compared with the epoch.
    if (s.phase != PersistentHelperPhase::quiescent) {
        if (s.replayLedger.size() != 1 || !s.replayLedger.front().terminalReceipt ||
            !receiptMatchesPreSnapshotState(*s.replayLedger.front().terminalReceipt, s))
            return false;
    }
    return true;
}

// Expiry evidence and the reason leaseExpired require each other, and a state without a seal may
// carry neither a reason nor an isolation request.
bool manualRecoveryRulesHold(const PersistentHelperState& s) {
    const ManualRecoveryState& m = s.manualRecovery;
    if (!m.required) return !m.reason && !m.emergencyIsolationRequired && !s.expiryEvidence;
    if (!m.reason || !m.emergencyIsolationRequired) return false;
    if (*m.reason == ManualRecoveryReason::leaseExpired)
        return s.expiryEvidence && expiryEvidenceIsWellFormed(*s.expiryEvidence, s);
    return !s.expiryEvidence;
}

// The phase fixes which optional fields exist; the ledger and recovery rules then apply in all
// three phases.
bool stateIsAcceptable(const PersistentHelperState& s) {
    if (!isDigest(s.epoch.helperEpochHash) || s.epoch.nextSequence == 0 || !isDigest(s.audit.hash)) return false;
    switch (s.phase) {
        case PersistentHelperPhase::quiescent:
            if (!quiescentRulesHold(s)) return false;
            break;
        case PersistentHelperPhase::preSnapshot:
            if (!preSnapshotRulesHold(s)) return false;
            break;
        case PersistentHelperPhase::snapshotBound:
            if (!snapshotBoundRulesHold(s)) return false;
            break;
    }
    return ledgerRulesHold(s) && manualRecoveryRulesHold(s);
}

}  // namespace

Result<void, StoreFailure> StateEnvelope::validate(const PersistentHelperState& state) {
    if (!stateIsAcceptable(state)) return fail(StoreFailure::malformedState);
    return {};
}

// Does not validate, so it also has to answer for states that `validate` refuses, such as a seal
// without a reason.
PersistentStateBootstrapResult bootstrapVerdict(const PersistentHelperState& existing) {
    // Equality covers the whole state: a valid quiescent state with a single ledger entry is not
    // canonical and ends up sealed.
    if (existing == canonicalQuiescentState()) return PersistentStateBootstrapResult::alreadyInitialized(existing);
    const ManualRecoveryState& m = existing.manualRecovery;
    ManualRecoveryReason reason = ManualRecoveryReason::restartUncertain;
    // A required seal keeps its reason, or gets persistenceFailure if it has none. Without a seal
    // a leftover leaseExpired is kept, and other reasons give way to restartUncertain.
    if (m.required) reason = m.reason.value_or(ManualRecoveryReason::persistenceFailure);
    else if (m.reason == ManualRecoveryReason::leaseExpired) reason = ManualRecoveryReason::leaseExpired;
    return PersistentStateBootstrapResult::sealed(ManualRecoveryState::sealed(reason, true));
}

}  // namespace vesk

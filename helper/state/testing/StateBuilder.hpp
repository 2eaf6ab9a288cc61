/*
 * Derives each state from a few short strings, so builders with equal fields give equal hashes. A
 * snapshot-bound state grows in order: the begin receipt and audit head, the binding chained on
 * that head, the heartbeats chained on the binding, then a checkpoint computed from the heartbeat
 * trail. Every link takes the previous terminal head as its prior head and adds one to the
 * sequence, so an early change alters all later hashes. Methods that take a trail index it
 * directly and need it long enough for the segment or heartbeat asked for.
 */
#pragma once
// Test-only: valid helper states of every phase, with real hashes, and the
// heartbeat trail behind a snapshot-bound state of any heartbeat count.

#include <cstdint>
#include <string>
#include <vector>

#include "VeskCore/foundations/StableHash.hpp"
#include "helper/state/AuditSegmentFiles.hpp"
#include "helper/state/PersistentHelperState.hpp"

namespace vesk::testing {

inline std::string digestOf(const std::string& text) { return StableHash::hashString(text); }

// Nothing is cached: a field changed before a call reaches all parts derived from it. The static
// methods see no fields and work only from their arguments and fixed text.
struct StateBuilder {
    std::string sessionID = "session-1";
    std::string policyID = "policy-1";
    std::string epochID = "epoch-1";
    std::string barrierID = "barrier-1";
    // heartbeatAfter repeats these two numbers plus n, so heartbeat 5 has 1005 and 31005; changing
    // this field does not move the heartbeat leases.
    LeaseReceiptEvidence beginLease{1000, 31000};
    // Sequence 1 starts the chain: the binding ends at 2 and heartbeat n at n + 2.
    AuditChainHead beginAudit{1, digestOf("begin-audit")};

    std::string snapshotHash() const { return digestOf("snapshot"); }

    HelperAuditSegmentScope scope() const {
        return {digestOf(sessionID), digestOf(policyID), snapshotHash(), digestOf(epochID), digestOf(barrierID)};
    }

    // Carries the plain ids, while the epoch in preSnapshot holds their digests. Lease and audit
    // come from the same fields as the state's, so the two agree.
    PersistedBeginSessionReceipt receipt() const {
        return {sessionID, policyID, digestOf("key-1"), digestOf("request-1"), epochID, barrierID, digestOf("transport"),
                2,         beginLease, beginAudit.hash, beginAudit.sequence};
    }

    PersistentHelperState preSnapshot() const {
        PersistentHelperState s;
        s.phase = PersistentHelperPhase::preSnapshot;
        // The snapshot hash stays empty until snapshotBound fills it. The 2 is the transition
        // sequence that binding() consumes, after which snapshotBound sets 3.
        s.epoch = {digestOf(sessionID), digestOf(policyID), std::nullopt, digestOf(epochID), 2, digestOf(barrierID)};
        // The key and request digests repeat those inside receipt(), so the ledger entry and its
        // receipt describe one request; change them together.
        s.replayLedger = {{digestOf("key-1"), digestOf("request-1"), ReplayDisposition::terminalCompleted, receipt()}};
        s.beginLease = beginLease;
        s.beginAudit = beginAudit;
        s.heartbeat = HeartbeatCursor{0, std::nullopt};
        s.lease = beginLease;
        s.audit = beginAudit;
        return s;
    }

    PersistedSnapshotBindingReceipt binding() const {
        PersistedSnapshotBindingReceipt b;
        b.idempotencyKeyHash = digestOf("key-2");
        b.requestHash = digestOf("request-2");
        b.snapshotHash = snapshotHash();
        b.evidenceReference = {std::string(SnapshotEvidenceReference::schemaIdentifier),
                               SnapshotEvidenceReference::deriveEvidenceID(digestOf(sessionID), digestOf(epochID),
                                                                           snapshotHash()),
                               snapshotHash(), digestOf("payload"), 512};
        // The ids go in plain here, even into policyHash and barrierHash; the audit hash below
        // takes their digests instead.
        b.sessionID = sessionID;
        b.policyHash = policyID;
        b.helperIssuedSessionEpoch = epochID;
        b.barrierHash = barrierID;
        b.transportContextDigest = digestOf("transport");
        // This 2 and the heartbeat sequence 0 are written again as literals in the audit hash
        // below, so the places must change together.
        b.consumedTransitionSequence = 2;
        b.nextTransitionSequence = 3;
        b.heartbeatSequence = 0;
        b.priorAudit = beginAudit;
        // Reads the request hash, snapshot hash and evidence reference back from b, so those must
        // be assigned before this step.
        b.terminalAudit = {beginAudit.sequence + 1,
                           HelperSnapshotBindingAudit::hash(beginAudit.hash, b.requestHash, b.snapshotHash,
                                                            b.evidenceReference, 2, 0, digestOf(sessionID),
                                                            digestOf(policyID), digestOf(epochID), digestOf(barrierID))};
        return b;
    }

    // Heartbeats 1 ... count, chained from the snapshot binding's terminal head.
    std::vector<HeartbeatAuditEvidence> heartbeats(std::uint64_t count) const {
        std::vector<HeartbeatAuditEvidence> trail;
        AuditChainHead head = binding().terminalAudit;
        // Each call moves head on, so the order of calls is the chain. Heartbeat n lands at index
        // n - 1, and a count of 0 leaves the trail empty.
        for (std::uint64_t n = 1; n <= count; ++n) trail.push_back(heartbeatAfter(head, n));
        return trail;
    }

    // Heartbeat n after `head`, which it advances.
    static HeartbeatAuditEvidence heartbeatAfter(AuditChainHead& head, std::uint64_t n) {
        HeartbeatAuditEvidence e;
        e.sequence = n;
        e.requestHash = digestOf("heartbeat-" + std::to_string(n));
        e.lease = {1000 + n, 31000 + n};
        e.priorAudit = head;
        e.terminalAudit = {head.sequence + 1, HelperHeartbeatAudit::hash(head.hash, e.requestHash, n,
                                                                         e.lease.receiptMilliseconds,
                                                                         e.lease.deadlineMilliseconds)};
        // Must come last: the prior head and the new hash are both taken from the old head.
        head = e.terminalAudit;
        return e;
    }

    // The summary that sealing segment `segment` of `trail` writes.
    AuditSegmentSummaryReference summary(const std::vector<HeartbeatAuditEvidence>& trail, std::uint64_t segment) const {
        std::optional<std::string> prior;
        AuditSegmentSummaryReference s;
        // Starts at segment 0 whatever segment is asked for, because each summary head takes in
        // the one before it. Segment 1 therefore reads entries 0 to 127 and needs a trail of at
        // least 128.
        for (std::uint64_t k = 0; k <= segment; ++k) {
            std::vector<std::string> hashes;
            for (std::uint64_t i = 0; i < 64; ++i) hashes.push_back(AuditSegmentCodec::entryHash(trail[k * 64 + i]));
            s.segmentIndex = k;
            s.recordCount = 64;
            s.orderedRecordSetDigest = AuditSegmentSummaryCodec::recordSetDigest(k, hashes);
            s.priorSummaryHead = prior;
            // The segment's last heartbeat: for k = 0 that is index 63, heartbeat 64, with audit
            // sequence 66.
            s.terminalAudit = trail[k * 64 + 63].terminalAudit;
            s.summaryHead = AuditSegmentSummaryCodec::summaryHead(scope(), k, 64, s.orderedRecordSetDigest, prior,
                                                                  s.terminalAudit);
            prior = s.summaryHead;
        }
        return s;
    }

    HelperAuditSegmentSummaryReceipt summaryReceipt(const std::vector<HeartbeatAuditEvidence>& trail,
                                                    std::uint64_t segment) const {
        return summary(trail, segment);
    }

    // The reference to heartbeat h (h >= 1) of the trail.
    AuditSegmentReference reference(const std::vector<HeartbeatAuditEvidence>& trail, std::uint64_t h) const {
        const HeartbeatAuditEvidence& last = trail[h - 1];
        const auto scopeValue = scope();
        // Heartbeats count from 1 but positions from 0, hence h - 1. Heartbeat 64 gives segment 0,
        // position 63, count 64; heartbeat 65 gives segment 1, position 0, count 1. An h of 0
        // would wrap around.
        return {AuditSegmentReference::auditScopeHash(scopeValue.sessionHash, scopeValue.policyHash,
                                                      scopeValue.snapshotHash, scopeValue.helperEpochHash,
                                                      scopeValue.barrierHash),
                (h - 1) / 64,
                static_cast<std::uint8_t>((h - 1) % 64),
                static_cast<std::uint8_t>((h - 1) % 64 + 1),
                AuditSegmentCodec::entryHash(last),
                h,
                last.priorAudit,
                last.terminalAudit};
    }

    // The checkpoint after h heartbeats.
    AuditCheckpoint checkpoint(const std::vector<HeartbeatAuditEvidence>& trail, std::uint64_t h) const {
        const auto s = scope();
        AuditCheckpoint c;
        c.scopeHash = AuditSegmentReference::auditScopeHash(s.sessionHash, s.policyHash, s.snapshotHash,
                                                            s.helperEpochHash, s.barrierHash);
        // Without the guard, h / 64 - 1 would wrap for h below 64. With h = 130 the latest sealed
        // segment is 1, and the partial one is segment 2 with two records.
        if (h >= 64) c.latestSealedSummary = summary(trail, h / 64 - 1);
        // At an exact multiple of 64 the last segment is already covered by the summary, so no
        // partial one is set; at h = 0 neither is.
        if (h % 64 != 0) c.partialSegment = reference(trail, h);
        return c;
    }

    PersistentHelperState snapshotBound(std::uint64_t h) const {
        PersistentHelperState s = preSnapshot();
        s.phase = PersistentHelperPhase::snapshotBound;
        s.epoch.snapshotHash = snapshotHash();
        s.epoch.nextSequence = 3;
        s.snapshotBinding = binding();
        const auto trail = heartbeats(h);
        // trail.back() is undefined on an empty trail, so h = 0 is split off here and in the next
        // two lines, falling back to the begin lease and the binding's head.
        s.heartbeat = HeartbeatCursor{h, h == 0 ? std::nullopt : std::optional(trail.back().requestHash)};
        s.lease = h == 0 ? beginLease : trail.back().lease;
        s.audit = h == 0 ? s.snapshotBinding->terminalAudit : trail.back().terminalAudit;
        s.auditCheckpoint = checkpoint(trail, h);
        return s;
    }

    // A valid quiescent state that differs with `k` (k rejected requests).
    static PersistentHelperState quiescentAfter(int k) {
        PersistentHelperState state = canonicalQuiescentState();
        for (int i = 0; i < k; ++i)
            state.replayLedger.push_back({digestOf("key-" + std::to_string(i)), digestOf("request-" + std::to_string(i)),
                                          ReplayDisposition::terminalRejected, std::nullopt});
        // With k = 3 the added keys are key-0 to key-2 and the next sequence is 4.
        state.epoch.nextSequence = static_cast<std::uint64_t>(k) + 1;
        return state;
    }

    // The state sealed after its lease ran out, observed at the deadline.
    static PersistentHelperState expired(PersistentHelperState s) {
        // The lease, heartbeat, session, policy and barrier hashes are dereferenced unchecked, so
        // the state must hold them, as those from preSnapshot and snapshotBound do.
        LeaseExpiryEvidence x;
        x.observedMilliseconds = s.lease->deadlineMilliseconds;
        x.lease = *s.lease;
        x.heartbeatSequence = s.heartbeat->sequence;
        x.sessionHash = *s.epoch.sessionHash;
        x.policyHash = *s.epoch.policyHash;
        x.helperEpochHash = s.epoch.helperEpochHash;
        x.barrierHash = *s.epoch.barrierHash;
        x.priorAudit = s.audit;
        x.terminalAudit = {s.audit.sequence + 1,
                           HelperLeaseExpiryAudit::hash(s.audit.hash, x.observedMilliseconds, x.heartbeatSequence,
                                                        x.lease.receiptMilliseconds, x.lease.deadlineMilliseconds,
                                                        x.sessionHash, x.policyHash, x.helperEpochHash, x.barrierHash)};
        // Replaced only after the evidence has taken the old head as its prior; for
        // snapshotBound(2) the sequence goes from 4 to 5. Phase, lease and heartbeat stay
        // unchanged.
        s.audit = x.terminalAudit;
        s.expiryEvidence = x;
        s.manualRecovery = ManualRecoveryState::sealed(ManualRecoveryReason::leaseExpired, true);
        return s;
    }
};

}  // namespace vesk::testing

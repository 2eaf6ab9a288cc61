#pragma once
// The helper's one durable record of its own state between runs: the session
// epoch it is in, the transition requests it has answered (the replay ledger),
// lease and heartbeat evidence, the stored answers to the session-initiating
// and snapshot-binding requests, the head of its audit chain, the pointer into
// the segmented heartbeat audit, and the manual-recovery seal.
//
// The records are plain values; their constructors check nothing. Whether a
// state is acceptable is decided by StateEnvelope::validate, and the state
// file's form by StateEnvelope. Times are whole milliseconds, sequence numbers
// unsigned 64-bit; a hash text is 64 lowercase hexadecimal digits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/SnapshotEvidenceReference.hpp"

namespace vesk {

struct HelperPersistentStateSchema {
    static constexpr std::string_view value = "vesk.helper.persistent-state.v11";
};

VESK_ENUM_RAW(PersistentHelperPhase, (quiescent, "quiescent"), (preSnapshot, "pre_snapshot"),
              (snapshotBound, "snapshot_bound"))

// How a request that reached the ledger ended.
VESK_ENUM_RAW(ReplayDisposition, (terminalRejected, "terminal_rejected"), (terminalCompleted, "terminal_completed"))

VESK_ENUM_RAW(ManualRecoveryReason, (missingState, "missing_state"), (malformedState, "malformed_state"),
              (unknownSchema, "unknown_schema"), (integrityMismatch, "integrity_mismatch"),
              (staleNextCandidate, "stale_next_candidate"), (unsafePath, "unsafe_path"),
              (restartUncertain, "restart_uncertain"), (leaseExpired, "lease_expired"),
              (replayDuplicate, "replay_duplicate"), (replayMismatch, "replay_mismatch"),
              (replayCapacity, "replay_capacity"), (sequenceExhausted, "sequence_exhausted"),
              (commitUncertain, "commit_uncertain"), (persistenceFailure, "persistence_failure"),
              (sessionCollision, "session_collision"), (materialFailure, "material_failure"),
              (clockRegression, "clock_regression"), (timeOverflow, "time_overflow"),
              (auditOverflow, "audit_overflow"))

// The seal: once `required` is true the helper refuses work until an operator
// recovers it.
struct ManualRecoveryState {
    bool required = false;
    std::optional<ManualRecoveryReason> reason;  // absent when not sealed
    bool emergencyIsolationRequired = false;

    static ManualRecoveryState clear() { return {}; }
    static ManualRecoveryState sealed(ManualRecoveryReason reason, bool emergencyIsolationRequired) {
        return {true, reason, emergencyIsolationRequired};
    }
    bool operator==(const ManualRecoveryState&) const = default;
};
VESK_FIELDS(ManualRecoveryState, required, reason, emergencyIsolationRequired)
VESK_DECLARE_CODER(ManualRecoveryState)

struct EpochBinding {
    std::optional<std::string> sessionHash;
    std::optional<std::string> policyHash;
    std::optional<std::string> snapshotHash;
    std::string helperEpochHash;  // the identity of this helper epoch
    std::uint64_t nextSequence = 0;  // the sequence the next accepted request must carry
    std::optional<std::string> barrierHash;

    bool isActive() const { return sessionHash.has_value(); }
    bool operator==(const EpochBinding&) const = default;
};
VESK_FIELDS(EpochBinding, sessionHash, policyHash, snapshotHash, helperEpochHash, nextSequence, barrierHash)
VESK_DECLARE_CODER(EpochBinding)

struct LeaseReceiptEvidence {
    std::uint64_t receiptMilliseconds = 0;   // when the lease-granting request arrived
    std::uint64_t deadlineMilliseconds = 0;  // when the lease runs out
    bool operator==(const LeaseReceiptEvidence&) const = default;
};
VESK_FIELDS(LeaseReceiptEvidence, receiptMilliseconds, deadlineMilliseconds)
VESK_DECLARE_CODER(LeaseReceiptEvidence)

// One link of the audit hash chain: the latest record's number and hash.
struct AuditChainHead {
    std::uint64_t sequence = 0;
    std::string hash;
    bool operator==(const AuditChainHead&) const = default;
};
VESK_FIELDS(AuditChainHead, sequence, hash)
VESK_DECLARE_CODER(AuditChainHead)

struct HeartbeatCursor {
    std::uint64_t sequence = 0;
    std::optional<std::string> requestHash;
    bool operator==(const HeartbeatCursor&) const = default;
};
VESK_FIELDS(HeartbeatCursor, sequence, requestHash)
VESK_DECLARE_CODER(HeartbeatCursor)

// One accepted heartbeat; the audit files store it flat.
struct HeartbeatAuditEvidence {
    std::uint64_t sequence = 0;
    std::string requestHash;
    LeaseReceiptEvidence lease;
    AuditChainHead priorAudit;     // the chain head before this heartbeat
    AuditChainHead terminalAudit;  // the chain head after it
    bool operator==(const HeartbeatAuditEvidence&) const = default;
};

// What an expired lease leaves behind.
struct LeaseExpiryEvidence {
    std::uint64_t observedMilliseconds = 0;
    LeaseReceiptEvidence lease;
    std::uint64_t heartbeatSequence = 0;
    std::string sessionHash;
    std::string policyHash;
    std::string helperEpochHash;
    std::string barrierHash;
    AuditChainHead priorAudit;
    AuditChainHead terminalAudit;
    bool operator==(const LeaseExpiryEvidence&) const = default;
};
VESK_FIELDS(LeaseExpiryEvidence, observedMilliseconds, lease, heartbeatSequence, sessionHash, policyHash,
            helperEpochHash, barrierHash, priorAudit, terminalAudit)
VESK_DECLARE_CODER(LeaseExpiryEvidence)

// The stored answer to a session-initiating request. It carries the plain
// identifiers; the epoch carries their hashes.
struct PersistedBeginSessionReceipt {
    std::string sessionID;
    std::string policyHash;
    std::string idempotencyKeyHash;
    std::string requestHash;
    std::string helperIssuedSessionEpoch;
    std::string barrierHash;
    std::string transportContextDigest;
    std::uint64_t nextTransitionSequence = 0;
    LeaseReceiptEvidence lease;
    std::string resultAuditHash;
    std::uint64_t finalAuditSequence = 0;

    static constexpr std::uint64_t maximumTransitionSequence = 1'000'000'000;
    bool operator==(const PersistedBeginSessionReceipt&) const = default;
};
VESK_FIELDS(PersistedBeginSessionReceipt, sessionID, policyHash, idempotencyKeyHash, requestHash,
            helperIssuedSessionEpoch, barrierHash, transportContextDigest, nextTransitionSequence, lease,
            resultAuditHash, finalAuditSequence)
VESK_DECLARE_CODER(PersistedBeginSessionReceipt)

// The stored answer to the request that bound the session to a network snapshot.
struct PersistedSnapshotBindingReceipt {
    std::string idempotencyKeyHash;
    std::string requestHash;
    std::string snapshotHash;
    SnapshotEvidenceReference evidenceReference;
    std::string sessionID;
    std::string policyHash;
    std::string helperIssuedSessionEpoch;
    std::string barrierHash;
    std::string transportContextDigest;
    std::uint64_t consumedTransitionSequence = 0;
    std::uint64_t nextTransitionSequence = 0;
    std::uint64_t heartbeatSequence = 0;
    AuditChainHead priorAudit;
    AuditChainHead terminalAudit;
    bool operator==(const PersistedSnapshotBindingReceipt&) const = default;
};
VESK_FIELDS(PersistedSnapshotBindingReceipt, idempotencyKeyHash, requestHash, snapshotHash, evidenceReference,
            sessionID, policyHash, helperIssuedSessionEpoch, barrierHash, transportContextDigest,
            consumedTransitionSequence, nextTransitionSequence, heartbeatSequence, priorAudit, terminalAudit)
VESK_DECLARE_CODER(PersistedSnapshotBindingReceipt)

struct ReplayLedgerEntry {
    std::string idempotencyKeyHash;  // hash of the request's idempotency key
    std::string requestHash;         // hash of the whole request
    ReplayDisposition disposition = ReplayDisposition::terminalRejected;
    std::optional<PersistedBeginSessionReceipt> terminalReceipt;
    bool operator==(const ReplayLedgerEntry&) const = default;
};
VESK_FIELDS(ReplayLedgerEntry, idempotencyKeyHash, requestHash, disposition, terminalReceipt)
VESK_DECLARE_CODER(ReplayLedgerEntry)

// The latest heartbeat record in the segmented audit store.
struct AuditSegmentReference {
    std::string scopeHash;
    std::uint64_t segmentIndex = 0;
    std::uint8_t entryIndex = 0;
    std::uint8_t recordCount = 0;
    std::string entryHash;
    std::uint64_t heartbeatSequence = 0;
    AuditChainHead priorAudit;
    AuditChainHead terminalAudit;

    static constexpr std::string_view schema = "vesk.helper.audit-segment-reference.v2";
    // The hash that names one audited session in the audit store.
    static std::string auditScopeHash(std::string_view sessionHash, std::string_view policyHash,
                                 std::string_view snapshotHash, std::string_view helperEpochHash,
                                 std::string_view barrierHash);
    bool operator==(const AuditSegmentReference&) const = default;
};
inline auto jsonFields(json::Tag<AuditSegmentReference>) {
    using R = AuditSegmentReference;
    return json::fields(json::field("scopeHash", &R::scopeHash), json::field("segmentIndex", &R::segmentIndex),
                        json::field("entryIndex", &R::entryIndex), json::field("recordCount", &R::recordCount),
                        json::field("entryHash", &R::entryHash), json::field("heartbeatSequence", &R::heartbeatSequence),
                        json::field("priorAudit", &R::priorAudit), json::field("terminalAudit", &R::terminalAudit),
                        json::constant<R>("schema", R::schema));
}

// A sealed segment summary.
struct AuditSegmentSummaryReference {
    std::uint64_t segmentIndex = 0;
    std::uint8_t recordCount = 0;
    std::string orderedRecordSetDigest;
    std::optional<std::string> priorSummaryHead;
    AuditChainHead terminalAudit;
    std::string summaryHead;

    static constexpr std::string_view schema = "vesk.helper.audit-segment-summary-reference.v1";
    bool operator==(const AuditSegmentSummaryReference&) const = default;
};
inline auto jsonFields(json::Tag<AuditSegmentSummaryReference>) {
    using R = AuditSegmentSummaryReference;
    return json::fields(json::field("segmentIndex", &R::segmentIndex), json::field("recordCount", &R::recordCount),
                        json::field("orderedRecordSetDigest", &R::orderedRecordSetDigest),
                        json::field("priorSummaryHead", &R::priorSummaryHead),
                        json::field("terminalAudit", &R::terminalAudit), json::field("summaryHead", &R::summaryHead),
                        json::constant<R>("schema", R::schema));
}

// Where the heartbeat audit trail stands: the latest sealed summary and the
// last record of the open segment.
struct AuditCheckpoint {
    std::string scopeHash;
    std::optional<AuditSegmentSummaryReference> latestSealedSummary;
    std::optional<AuditSegmentReference> partialSegment;

    static constexpr std::string_view schema = "vesk.helper.audit-checkpoint.v1";
    bool operator==(const AuditCheckpoint&) const = default;
};
inline auto jsonFields(json::Tag<AuditCheckpoint>) {
    using R = AuditCheckpoint;
    return json::fields(json::field("scopeHash", &R::scopeHash),
                        json::field("latestSealedSummary", &R::latestSealedSummary),
                        json::field("partialSegment", &R::partialSegment), json::constant<R>("schema", R::schema));
}

struct PersistentHelperState {
    PersistentHelperPhase phase = PersistentHelperPhase::quiescent;
    EpochBinding epoch;
    std::vector<ReplayLedgerEntry> replayLedger;  // oldest first
    std::optional<LeaseReceiptEvidence> beginLease;
    std::optional<AuditChainHead> beginAudit;
    std::optional<HeartbeatCursor> heartbeat;
    std::vector<HeartbeatAuditEvidence> heartbeatHistory;  // never stored in the file
    std::optional<PersistedSnapshotBindingReceipt> snapshotBinding;
    std::optional<AuditCheckpoint> auditCheckpoint;
    std::optional<AuditSegmentReference> auditSegmentReference;  // never stored in the file
    std::optional<LeaseReceiptEvidence> lease;
    AuditChainHead audit;  // the current head of the audit chain
    std::optional<LeaseExpiryEvidence> expiryEvidence;
    ManualRecoveryState manualRecovery;

    static constexpr int maximumReplayEntries = 64;
    static constexpr int maximumHeartbeatHistoryEntries = 64;

    // A state in phase snapshotBound when the epoch names a session and
    // quiescent otherwise, with no session material besides the given fields.
    static PersistentHelperState make(EpochBinding epoch, std::vector<ReplayLedgerEntry> replayLedger,
                                      std::optional<LeaseReceiptEvidence> lease, AuditChainHead audit,
                                      ManualRecoveryState manualRecovery);
    bool operator==(const PersistentHelperState&) const = default;
};
// The state file's members: the history and the segment reference are not stored.
VESK_PARTIAL_FIELDS(PersistentHelperState, phase, epoch, replayLedger, beginLease, beginAudit, heartbeat, snapshotBinding,
                    auditCheckpoint, lease, audit, expiryEvidence, manualRecovery)
VESK_DECLARE_CODER(PersistentHelperState)

// The state a fresh helper starts from: quiescent, epoch sequence 1, audit
// sequence 0. Built once per process.
const PersistentHelperState& canonicalQuiescentState();

// Results with a case and its payload.
struct ReplayLedgerResult {
    // accepted: the new state; duplicate: answered before, here is how; sealed.
    std::variant<PersistentHelperState, ReplayDisposition, ManualRecoveryState> value;

    const PersistentHelperState* accepted() const { return std::get_if<PersistentHelperState>(&value); }
    const ReplayDisposition* duplicate() const { return std::get_if<ReplayDisposition>(&value); }
    const ManualRecoveryState* sealed() const { return std::get_if<ManualRecoveryState>(&value); }
    bool operator==(const ReplayLedgerResult&) const = default;
};

struct PersistentStateResult {
    enum class Kind { ready, expired, sealed };
    Kind kind = Kind::sealed;
    std::variant<PersistentHelperState, LeaseExpiryEvidence, ManualRecoveryState> payload;

    static PersistentStateResult ready(PersistentHelperState state) { return {Kind::ready, std::move(state)}; }
    static PersistentStateResult expired(LeaseExpiryEvidence evidence) { return {Kind::expired, std::move(evidence)}; }
    static PersistentStateResult sealed(ManualRecoveryState seal) { return {Kind::sealed, seal}; }
    // The state when ready, the evidence when expired, the seal when sealed.
    const PersistentHelperState* state() const { return std::get_if<PersistentHelperState>(&payload); }
    const LeaseExpiryEvidence* expiry() const { return std::get_if<LeaseExpiryEvidence>(&payload); }
    const ManualRecoveryState* seal() const { return std::get_if<ManualRecoveryState>(&payload); }
    bool operator==(const PersistentStateResult&) const = default;
};

struct PersistentStateBootstrapResult {
    enum class Kind { initialized, alreadyInitialized, sealed };
    Kind kind = Kind::sealed;
    std::variant<PersistentHelperState, ManualRecoveryState> payload;

    static PersistentStateBootstrapResult initialized(PersistentHelperState state) {
        return {Kind::initialized, std::move(state)};
    }
    static PersistentStateBootstrapResult alreadyInitialized(PersistentHelperState state) {
        return {Kind::alreadyInitialized, std::move(state)};
    }
    static PersistentStateBootstrapResult sealed(ManualRecoveryState seal) { return {Kind::sealed, seal}; }
    const PersistentHelperState* state() const { return std::get_if<PersistentHelperState>(&payload); }
    const ManualRecoveryState* seal() const { return std::get_if<ManualRecoveryState>(&payload); }
    bool operator==(const PersistentStateBootstrapResult&) const = default;
};

// The replay ledger's recording rule for one transition request.
namespace ReplayLedger {
// New (accepted, with the entry appended and the next sequence advanced), a
// repeat (duplicate, with the stored disposition), or a seal with emergency
// isolation: a malformed hash, a key reused for another request or a wrong
// sequence (replayMismatch), the last sequence (sequenceExhausted), a full
// ledger (replayCapacity; nothing is evicted). Refusing work while sealed is
// the caller's rule.
ReplayLedgerResult recording(std::uint64_t sequence, std::string_view keyHash, std::string_view requestHash,
                             ReplayDisposition disposition, const PersistentHelperState& state);
}  // namespace ReplayLedger

// The three audit hashes: SHA-256 of a domain text followed by the
// length-framed fields, numbers as decimal text.
namespace HelperHeartbeatAudit {
std::string hash(std::string_view previous, std::string_view requestHash, std::uint64_t sequence,
                 std::uint64_t receiptMilliseconds, std::uint64_t deadlineMilliseconds);
}
namespace HelperLeaseExpiryAudit {
std::string hash(std::string_view previous, std::uint64_t observedMilliseconds, std::uint64_t heartbeatSequence,
                 std::uint64_t leaseReceiptMilliseconds, std::uint64_t deadlineMilliseconds,
                 std::string_view sessionHash, std::string_view policyHash, std::string_view helperEpochHash,
                 std::string_view barrierHash);
}
namespace HelperSnapshotBindingAudit {
std::string hash(std::string_view previous, std::string_view requestHash, std::string_view snapshotHash,
                 const SnapshotEvidenceReference& evidenceReference, std::uint64_t transitionSequence,
                 std::uint64_t heartbeatSequence, std::string_view sessionHash, std::string_view policyHash,
                 std::string_view helperEpochHash, std::string_view barrierHash);
}

}  // namespace vesk

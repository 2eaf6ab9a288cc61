#pragma once
// The helper's append-only store of heartbeat audit records for one audited
// scope, in the files of AuditSegmentFiles.hpp. Every operation opens the
// directory afresh, holds an exclusive lock on it for its whole body (so
// operations exclude each other across threads and processes), and returns a
// result; none throws.
//
// A directory whose commit became uncertain (the renewal marker is there, or
// an operation of this process ended uncertain) is refused with
// commitUncertain by every later operation of this process, even once the
// marker is gone; a new process accepts it again when the marker is gone.
//
// The whole-directory operations (append, seal, verify, the topology check)
// read every file. The bounded ones (the current proof and the renewal) read
// at most the latest summary and the 63 records of the open segment.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/FileCalls.hpp"
#include "helper/state/AuditSegmentFiles.hpp"

namespace vesk {

struct HelperAuditAppendReceipt {
    std::uint64_t segmentIndex = 0;
    std::uint8_t entryIndex = 0;
    std::uint8_t recordCount = 0;  // records of its segment up to and including it
    std::string entryHash;
    std::string segmentTailHash;  // its terminal audit hash
    bool operator==(const HelperAuditAppendReceipt&) const = default;
};

// The whole trail the caller expects, from the snapshot's audit head to the
// last record and the latest summary.
struct HelperAuditTopologyExpectation {
    HelperAuditSegmentScope scope;
    AuditChainHead snapshotTerminalAudit;
    AuditSegmentReference expectedReference;
    std::optional<AuditSegmentSummaryReference> expectedLatestSummary;
    bool operator==(const HelperAuditTopologyExpectation&) const = default;
};

struct HelperVerifiedAuditTopology {
    std::uint64_t heartbeatSequence = 0;
    AuditChainHead terminalAudit;
    bool operator==(const HelperVerifiedAuditTopology&) const = default;
};

// What the persisted checkpoint says after h heartbeats.
struct HelperBoundedAuditCurrentExpectation {
    HelperAuditSegmentScope scope;
    AuditChainHead snapshotTerminalAudit;
    AuditCheckpoint checkpoint;
    std::uint64_t expectedHeartbeatSequence = 0;
    std::optional<HelperAuditSegmentSummaryReceipt> processSummary;  // the latest summary as this process saw it
    bool operator==(const HelperBoundedAuditCurrentExpectation&) const = default;
};

struct HelperBoundedAuditCurrentProof {
    std::uint64_t heartbeatSequence = 0;
    AuditChainHead terminalAudit;
    std::optional<HelperAuditSegmentSummaryReceipt> sealedSummary;
    bool operator==(const HelperBoundedAuditCurrentProof&) const = default;
};

struct HelperBoundedAuditRenewalExpectation {
    HelperAuditSegmentScope scope;
    AuditChainHead snapshotTerminalAudit;
    AuditCheckpoint checkpoint;
    std::uint64_t expectedHeartbeatSequence = 0;
    std::optional<HelperAuditSegmentSummaryReceipt> processSummary;
    HeartbeatAuditEvidence entry;  // heartbeat h + 1
    bool operator==(const HelperBoundedAuditRenewalExpectation&) const = default;
};

struct HelperBoundedAuditRenewalReceipt {
    HelperAuditAppendReceipt appendReceipt;
    std::optional<HelperAuditSegmentSummaryReceipt> sealedSummary;  // when the renewal sealed a segment
    bool operator==(const HelperBoundedAuditRenewalReceipt&) const = default;
};

class HelperHeartbeatAuditStore {
public:
    virtual ~HelperHeartbeatAuditStore() = default;
    // Proves that the checkpoint still describes the directory.
    virtual AuditResult<HelperBoundedAuditCurrentProof> proveBoundedCurrent(
        const HelperBoundedAuditCurrentExpectation& expectation) = 0;
    // Appends heartbeat h + 1 (and seals its segment when it completes one) under the commit marker.
    virtual AuditResult<HelperBoundedAuditRenewalReceipt> renewBounded(
        const HelperBoundedAuditRenewalExpectation& expectation) = 0;
};

class HelperSegmentedAuditStore final : public HelperHeartbeatAuditStore {
public:
    explicit HelperSegmentedAuditStore(std::string directory, FileCalls& calls = systemFileCalls());

    // Stores the next record; the same record again returns its receipt.
    AuditResult<HelperAuditAppendReceipt> append(const HeartbeatAuditEvidence& entry, const HelperAuditSegmentScope& scope);
    // Seals a complete segment, strictly in order; a sealed one returns its receipt.
    AuditResult<HelperAuditSegmentSummaryReceipt> sealCompletedSegment(const HelperAuditSegmentScope& scope,
                                                                       std::uint64_t segmentIndex);
    // The receipts of all records, in position order.
    AuditResult<std::vector<HelperAuditAppendReceipt>> verify(const HelperAuditSegmentScope& scope);
    // The receipts of all summaries; every complete segment must be sealed.
    AuditResult<std::vector<HelperAuditSegmentSummaryReceipt>> verifySummaryChain(const HelperAuditSegmentScope& scope);
    // The whole directory is exactly the expected trail.
    AuditResult<HelperVerifiedAuditTopology> verifyTopology(const HelperAuditTopologyExpectation& expectation);

    AuditResult<HelperBoundedAuditCurrentProof> proveBoundedCurrent(
        const HelperBoundedAuditCurrentExpectation& expectation) override;
    AuditResult<HelperBoundedAuditRenewalReceipt> renewBounded(
        const HelperBoundedAuditRenewalExpectation& expectation) override;

private:
    std::string directory_;
    FileCalls& calls_;
};

}  // namespace vesk

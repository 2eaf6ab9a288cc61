#pragma once
// What the segmented heartbeat audit keeps on disk: one immutable file per
// heartbeat record, 64 records to a segment, one summary file per sealed
// segment chaining to the one before, and a marker file while a renewal
// commits. Files are created once under their final name (mode 0600, written,
// synced, then 0400 and synced with the directory), never rewritten, moved or
// removed; only the marker is ever removed.
//
// The files are the stable JSON form of their records (sorted keys, compact,
// plain "/", integers as numbers, absent members left out), read back only
// when they re-encode to the same bytes, so a record's entry hash is the
// SHA-256 of the "entry" object exactly as its file holds it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/FileCalls.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "helper/state/PersistentHelperState.hpp"

namespace vesk {

// The five hashes that name the audited session; one store directory serves one scope.
struct HelperAuditSegmentScope {
    std::string sessionHash;
    std::string policyHash;
    std::string snapshotHash;
    std::string helperEpochHash;
    std::string barrierHash;
    bool operator==(const HelperAuditSegmentScope&) const = default;
};
VESK_FIELDS(HelperAuditSegmentScope, sessionHash, policyHash, snapshotHash, helperEpochHash, barrierHash)
VESK_DECLARE_CODER(HelperAuditSegmentScope)

VESK_ENUM(HelperAuditSegmentStorageFailure, malformed, persistenceFailure, conflict, commitUncertain)

template <class T>
using AuditResult = Result<T, HelperAuditSegmentStorageFailure>;

// What a valid summary proves: the fields the state's checkpoint keeps of it.
using HelperAuditSegmentSummaryReceipt = AuditSegmentSummaryReference;

// The flat form of one HeartbeatAuditEvidence in an entry file.
struct CodableHeartbeatEvidence {
    std::uint64_t sequence = 0;
    std::string requestHash;
    std::uint64_t receiptMilliseconds = 0;
    std::uint64_t deadlineMilliseconds = 0;
    std::uint64_t priorSequence = 0;
    std::string priorHash;
    std::uint64_t terminalSequence = 0;
    std::string terminalHash;

    static CodableHeartbeatEvidence from(const HeartbeatAuditEvidence& evidence);
    HeartbeatAuditEvidence evidence() const;
    bool operator==(const CodableHeartbeatEvidence&) const = default;
};
VESK_FIELDS(CodableHeartbeatEvidence, sequence, requestHash, receiptMilliseconds, deadlineMilliseconds, priorSequence,
            priorHash, terminalSequence, terminalHash)
VESK_DECLARE_CODER(CodableHeartbeatEvidence)

// The content of one entry file. `priorSegmentTailHash` is present exactly
// on entry 0 of every segment after segment 0: the terminal audit hash of the
// previous segment's last record.
struct StoredAuditRecord {
    HelperAuditSegmentScope scope;
    std::uint64_t segmentIndex = 0;
    std::uint8_t entryIndex = 0;
    std::optional<std::string> priorSegmentTailHash;
    CodableHeartbeatEvidence entry;
    bool operator==(const StoredAuditRecord&) const = default;
};
VESK_FIELDS(StoredAuditRecord, scope, segmentIndex, entryIndex, priorSegmentTailHash, entry)
VESK_DECLARE_CODER(StoredAuditRecord)

// The content of one summary file.
struct StoredAuditSegmentSummary {
    HelperAuditSegmentScope scope;
    std::uint64_t segmentIndex = 0;
    std::uint8_t recordCount = 0;  // always 64
    std::string orderedRecordSetDigest;
    std::optional<std::string> priorSummaryHead;  // absent on segment 0
    AuditChainHead terminalAudit;  // the terminal audit of the segment's record 63
    std::string summaryHead;

    // Validates the summary (count 64, digest shapes, a head that recomputes)
    // and returns what it proves; `malformed` otherwise.
    AuditResult<HelperAuditSegmentSummaryReceipt> receipt() const;
    bool operator==(const StoredAuditSegmentSummary&) const = default;
};
VESK_FIELDS(StoredAuditSegmentSummary, scope, segmentIndex, recordCount, orderedRecordSetDigest, priorSummaryHead,
            terminalAudit, summaryHead)
VESK_DECLARE_CODER(StoredAuditSegmentSummary)

// A decode failure: a refusal of the store (malformed), or bytes that are no
// JSON of the envelope, which the store reports as persistenceFailure.
struct AuditDecodeError {
    bool notJSON = false;
    bool operator==(const AuditDecodeError&) const = default;
};

namespace AuditSegmentCodec {
inline constexpr std::string_view schema = "vesk.helper.audit-segment-record.v1";
Bytes encode(const StoredAuditRecord& record);
Result<StoredAuditRecord, AuditDecodeError> decode(std::string_view bytes);
// SHA-256 of the stable form of the record's flat entry.
std::string entryHash(const HeartbeatAuditEvidence& evidence);
}  // namespace AuditSegmentCodec

namespace AuditSegmentSummaryCodec {
inline constexpr std::string_view schema = "vesk.helper.audit-segment-summary.v1";
Bytes encode(const StoredAuditSegmentSummary& summary);
Result<StoredAuditSegmentSummary, AuditDecodeError> decode(std::string_view bytes);
// The digest of a segment's entry hashes in entry order; `firstSegmentIndex`
// is that of the first record (all bits set for no records).
std::string recordSetDigest(std::uint64_t firstSegmentIndex, const std::vector<std::string>& entryHashes);
// The head of a summary with these fields.
std::string summaryHead(const HelperAuditSegmentScope& scope, std::uint64_t segmentIndex, std::uint8_t recordCount,
                        std::string_view orderedRecordSetDigest, const std::optional<std::string>& priorSummaryHead,
                        const AuditChainHead& terminalAudit);
}  // namespace AuditSegmentSummaryCodec

namespace AuditSegmentFiles {
inline constexpr std::uint8_t maximumRecordsPerSegment = 64;
inline constexpr std::size_t maximumFileBytes = 16384;
inline constexpr std::string_view transactionMarkerFilename = "audit-renewal-commit.pending";
inline constexpr std::string_view transactionMarkerData = "vesk.helper.audit-renewal-commit-marker.v1";

// "segment-<20 digits>-entry-<2 digits>.json" and "segment-<20 digits>-summary.json".
std::string entryName(std::uint64_t segmentIndex, std::uint8_t entryIndex);
std::string summaryName(std::uint64_t segmentIndex);
// The position an entry name stands for, or none unless the name is exactly
// the formatted one (zero fill and widths included).
std::optional<std::pair<std::uint64_t, std::uint8_t>> position(std::string_view name);
std::optional<std::uint64_t> summaryPosition(std::string_view name);

bool scopeIsWellFormed(const HelperAuditSegmentScope& scope);
// Digest shapes, a chain step of one, a lease that ends after it starts and a
// terminal hash that recomputes; the sequence is not judged.
bool entryIsWellFormed(const HeartbeatAuditEvidence& evidence);
std::optional<std::string> canonicalEntryHash(const HeartbeatAuditEvidence& evidence);
// The head of a summary with these fields, when that summary is valid.
std::optional<std::string> canonicalSummaryHead(const HelperAuditSegmentScope& scope, std::uint64_t segmentIndex,
                                                std::uint8_t recordCount, std::string_view orderedRecordSetDigest,
                                                const std::optional<std::string>& priorSummaryHead,
                                                const AuditChainHead& terminalAudit);
}  // namespace AuditSegmentFiles

// One open descriptor of the store directory, held for one operation. Every
// call works relative to it and fails with persistenceFailure (the marker's
// removal also with commitUncertain).
class AuditSegmentDirectory {
public:
    // Walks from "/" without following a link; the directory must be the
    // real user's, mode 0700, with no ACL.
    static AuditResult<AuditSegmentDirectory> open(FileCalls& calls, const std::string& path);

    AuditSegmentDirectory(AuditSegmentDirectory&&) noexcept = default;
    AuditSegmentDirectory& operator=(AuditSegmentDirectory&&) noexcept = default;

    int descriptor() const { return descriptor_.get(); }
    // Creates the file once, durably, ending at mode 0400. A file created and
    // then failed is left as it is.
    AuditResult<void> writeNewImmutableFile(std::string_view bytes, const std::string& name);
    // A regular 0400 file of the user's with one link and no ACL, 1 to
    // `maximumByteCount` bytes, unchanged between its two stats.
    AuditResult<Bytes> readImmutableFile(const std::string& name, std::size_t maximumByteCount);
    // Whether any entry of that name exists (a dangling link too).
    AuditResult<bool> entryExists(const std::string& name);
    // Removes the marker file (and only a file holding exactly the marker
    // bytes) durably; if the directory sync fails the marker is made again
    // and the result is commitUncertain.
    AuditResult<void> removeImmutableFile(const std::string& name);
    // Every name, unsorted.
    AuditResult<std::vector<std::string>> entryNames();

private:
    AuditSegmentDirectory(FileCalls& calls, ScopedDescriptor descriptor) : calls_(&calls), descriptor_(std::move(descriptor)) {}
    FileCalls* calls_;
    ScopedDescriptor descriptor_;
};

// Private-directory checks the two helper stores share.
namespace PrivateDirectory {
// Opens an absolute path from "/" one component at a time, with no "." or
// "..", never following a link; the result is a directory of `user`, mode
// exactly 0700, with no ACL. Returns -1 on any refusal.
int openWalking(FileCalls& calls, const std::string& path);
// A regular file of the real user with exactly `mode` and one link.
bool isPrivateFile(FileCalls& calls, const struct stat& status, mode_t mode);
// The ACL test: true only when the object shows it carries none.
bool carriesNoAccessControlList(FileCalls& calls, int descriptor, bool directory);
}  // namespace PrivateDirectory

}  // namespace vesk

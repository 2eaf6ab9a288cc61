/*
 * Keeps a hash-linked audit trail in one directory, with one immutable file per record and a
 * summary file that seals a full segment and links to the summary before it. Each public operation
 * checks its arguments, then runs inside inFrame, which opens and locks the directory and refuses
 * it after an unfinished renewal. One path, through loadAndValidate, reads the whole directory and
 * proves it from the first record. The bounded path starts from a caller's checkpoint and reads
 * just the latest summary and the open segment. A bounded renewal brackets its writes with a
 * marker file, and a marker left behind blocks the operations that follow.
 */
#include "helper/state/HelperSegmentedAuditStore.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <sys/file.h>

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/foundations/ThreadAnnotations.hpp"

namespace vesk {
namespace {

using AuditFailure = HelperAuditSegmentStorageFailure;
using namespace AuditSegmentFiles;

constexpr std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
// Widened to 64 bits so that the divisions, remainders and products with heartbeat sequences below
// stay in that width.
constexpr std::uint64_t perSegment = maximumRecordsPerSegment;

// The directories whose commit became uncertain in this process. Never emptied.
class UncertainDirectoryRegistry {
public:
    void insert(const std::string& path) {
        MutexLock lock(lock_);
        paths_.insert(path);
    }
    bool contains(const std::string& path) {
        MutexLock lock(lock_);
        return paths_.contains(path);
    }

private:
    // Guards paths_: the registry is shared by every store in the process, and the directory lock
    // does not cover it, as stores on different directories hold different locks.
    Mutex lock_;
    std::set<std::string> paths_ VESK_GUARDED_BY(lock_);
};

// A function-local static is built on first use, and C++ makes that initialization thread-safe.
UncertainDirectoryRegistry& uncertainDirectoryRegistry() {
    static UncertainDirectoryRegistry registry;
    return registry;
}

// Gives different spellings of a path one registry key, working on the text alone: "/a/b/../c//"
// becomes "/a/c". Both insertion and lookup must go through here, or a marked directory would not
// be found again. The loop stops at one character, so the root stays "/".
std::string standardized(const std::string& path) {
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

void markCommitUncertain(const std::string& directory) { uncertainDirectoryRegistry().insert(standardized(directory)); }

// Folds the five hashes of a scope into the one value that checkpoints and references carry, so a
// caller's checkpoint can be matched to the scope it passes.
std::string scopeHashOf(const HelperAuditSegmentScope& s) {
    return AuditSegmentReference::auditScopeHash(s.sessionHash, s.policyHash, s.snapshotHash, s.helperEpochHash,
                                                 s.barrierHash);
}

// A decoded record with the values derived from it. On the full path the receipt stays empty until
// validateRecordChain has proved the record's place; loadPartialRecords fills it at once.
struct VerifiedAuditRecord {
    std::uint64_t segmentIndex = 0;
    std::uint8_t entryIndex = 0;
    std::optional<std::string> priorSegmentTailHash;
    HeartbeatAuditEvidence entry;
    std::string entryHash;
    HelperAuditAppendReceipt receipt;
};

// After loadAndValidate, records are in chain order without gaps, and summaries[i] belongs to
// segment i. There may be fewer summaries than full segments, since sealing is a separate step
// after append.
struct LoadedDirectory {
    std::vector<VerifiedAuditRecord> records;
    std::vector<HelperAuditSegmentSummaryReceipt> summaries;
};

HelperAuditAppendReceipt receiptFor(std::uint64_t segment, std::uint8_t entry, const std::string& entryHash,
                                    const AuditChainHead& terminal) {
    // The record count is that of the segment up to and including this entry, so entry 0 gives 1
    // and entry 5 gives 6.
    return {segment, entry, static_cast<std::uint8_t>(entry + 1), entryHash, terminal.hash};
}

// Reading a file means the bounded read and then its decode: bytes that are
// no JSON of the envelope are a persistence failure, a refused decode malformed.
AuditResult<StoredAuditRecord> readRecord(AuditSegmentDirectory& directory, const std::string& name) {
    VESK_TRY(Bytes bytes, directory.readImmutableFile(name, maximumFileBytes));
    auto decoded = AuditSegmentCodec::decode(bytes.asText());
    if (!decoded) return fail(decoded.error().notJSON ? AuditFailure::persistenceFailure : AuditFailure::malformed);
    return std::move(decoded).value();
}

AuditResult<StoredAuditSegmentSummary> readSummary(AuditSegmentDirectory& directory, const std::string& name) {
    VESK_TRY(Bytes bytes, directory.readImmutableFile(name, maximumFileBytes));
    auto decoded = AuditSegmentSummaryCodec::decode(bytes.asText());
    if (!decoded) return fail(decoded.error().notJSON ? AuditFailure::persistenceFailure : AuditFailure::malformed);
    return std::move(decoded).value();
}

// The slot that must follow the given records, which have to be in chain order because only the
// last one is looked at. An empty list gives {0, 0}; with 4 records per segment, {2, 3} is
// followed by {3, 0}. The result is empty once the last slot of the highest segment index is used.
std::optional<std::pair<std::uint64_t, std::uint8_t>> nextPosition(const std::vector<VerifiedAuditRecord>& records) {
    if (records.empty()) return std::pair<std::uint64_t, std::uint8_t>{0, 0};
    const auto& l = records.back();
    // Adding 1u makes the comparison in unsigned int, so an entry index of 255 compares as 256
    // rather than wrapping to 0.
    if (l.entryIndex + 1u < perSegment) return std::pair{l.segmentIndex, static_cast<std::uint8_t>(l.entryIndex + 1)};
    if (l.segmentIndex == last) return std::nullopt;
    return std::pair<std::uint64_t, std::uint8_t>{l.segmentIndex + 1, 0};
}

// Accepts the records only as one unbroken chain from segment 0, entry 0. The list chained holds
// what is proved so far, and each new record is tested against its end. An empty input passes.
AuditResult<void> validateRecordChain(std::vector<VerifiedAuditRecord>& records) {
    std::vector<VerifiedAuditRecord> chained;
    for (VerifiedAuditRecord& record : records) {
        const auto expected = nextPosition(chained);
        // A gap, a duplicate or a record out of order differs from the one slot allowed here, so
        // the input has to arrive sorted by position.
        if (!expected || expected->first != record.segmentIndex || expected->second != record.entryIndex)
            return fail(AuditFailure::malformed);
        if (chained.empty()) {
            // The first record of all has no earlier segment whose tail it could name.
            if (record.priorSegmentTailHash) return fail(AuditFailure::malformed);
        } else {
            const AuditChainHead& previous = chained.back().entry.terminalAudit;
            const bool tailExpected = record.entryIndex == 0;
            // The prior tail hash must be present exactly on entry 0 of each later segment and
            // must equal the terminal hash of the record before it. A tail on another entry is
            // refused just like a missing one.
            if (tailExpected != record.priorSegmentTailHash.has_value() ||
                (tailExpected && *record.priorSegmentTailHash != previous.hash))
                return fail(AuditFailure::malformed);
            // Links are compared as whole audit heads, so sequence and hash must both match.
            if (record.entry.priorAudit != previous) return fail(AuditFailure::malformed);
        }
        record.receipt = receiptFor(record.segmentIndex, record.entryIndex, record.entryHash, record.entry.terminalAudit);
        chained.push_back(record);
    }
    records = std::move(chained);
    return {};
}

std::vector<std::string> entryHashesOf(const std::vector<const VerifiedAuditRecord*>& records) {
    std::vector<std::string> hashes;
    for (const auto* record : records) hashes.push_back(record->entryHash);
    return hashes;
}

// The pointers refer into the caller's vector, so that vector must stay alive and unchanged in
// size while the result is in use. An unknown segment gives an empty list.
std::vector<const VerifiedAuditRecord*> segmentRecords(const std::vector<VerifiedAuditRecord>& records,
                                                       std::uint64_t segment) {
    std::vector<const VerifiedAuditRecord*> found;
    for (const auto& record : records)
        if (record.segmentIndex == segment) found.push_back(&record);
    return found;
}

// Wants every entry index once and in order. Callers rely on this before they take back() of the
// list, and the record set digest is built from hashes in this same order.
bool isCompleteSegment(const std::vector<const VerifiedAuditRecord*>& records) {
    if (records.size() != perSegment) return false;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i]->entryIndex != i) return false;
    return true;
}

// Recomputes what each summary claims from records that are already proved, so validateRecordChain
// has to run first. Summaries must cover segments 0, 1, 2 and so on without a gap, but may stop
// before the last full segment; callers that need all of them compare the counts themselves.
AuditResult<std::vector<HelperAuditSegmentSummaryReceipt>> validateSummaries(
    std::vector<StoredAuditSegmentSummary> summaries, const std::vector<VerifiedAuditRecord>& records) {
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const auto& a, const auto& b) { return a.segmentIndex < b.segmentIndex; });
    std::vector<HelperAuditSegmentSummaryReceipt> verified;
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        const StoredAuditSegmentSummary& summary = summaries[i];
        // After the sort, position and segment index must agree. Two summaries for segment 0 fail
        // here, because the second sits at position 1.
        if (summary.segmentIndex != i || summary.recordCount != perSegment) return fail(AuditFailure::malformed);
        // The first summary must name no predecessor, and each later one must name the head of the
        // summary just verified.
        const std::optional<std::string> expectedPrior =
            i == 0 ? std::nullopt : std::optional(verified.back().summaryHead);
        if (summary.priorSummaryHead != expectedPrior) return fail(AuditFailure::malformed);
        const auto segment = segmentRecords(records, i);
        if (!isCompleteSegment(segment)) return fail(AuditFailure::malformed);
        // The digest comes from the hashes of the actual entries, which ties the summary to their
        // content and not just to their number.
        if (AuditSegmentSummaryCodec::recordSetDigest(i, entryHashesOf(segment)) != summary.orderedRecordSetDigest ||
            summary.terminalAudit != segment.back()->entry.terminalAudit)
            return fail(AuditFailure::malformed);
        VESK_TRY(HelperAuditSegmentSummaryReceipt receipt, summary.receipt());
        verified.push_back(std::move(receipt));
    }
    return verified;
}

// Proves the whole directory for one scope in two passes, records first, because the summaries are
// checked against the proved records. Cost grows with the number of files. An empty directory
// loads as two empty lists.
AuditResult<LoadedDirectory> loadAndValidate(const HelperAuditSegmentScope& scope, AuditSegmentDirectory& directory) {
    VESK_TRY(std::vector<std::string> names, directory.entryNames());
    // Records are loaded in the order of their names, and validateRecordChain takes them only in
    // position order. The naming scheme must therefore sort the same way as the positions do.
    std::sort(names.begin(), names.end());
    // One name that is neither a record nor a summary refuses the directory before any file is
    // read. The transaction marker does not get this far, as inFrame has already turned it into
    // commitUncertain.
    for (const auto& name : names)
        if (!position(name) && !summaryPosition(name)) return fail(AuditFailure::malformed);
    LoadedDirectory loaded;
    for (const auto& name : names) {
        const auto at = position(name);
        if (!at) continue;
        VESK_TRY(StoredAuditRecord record, readRecord(directory, name));
        const HeartbeatAuditEvidence entry = record.entry.evidence();
        // The position inside the file must match the one in its name, so a record copied or
        // renamed to another slot is refused. A record of another scope is refused too.
        if (record.scope != scope || record.segmentIndex != at->first || record.entryIndex != at->second ||
            !entryIsWellFormed(entry))
            return fail(AuditFailure::malformed);
        // The entry hash is computed here from the decoded entry. The empty last field is the
        // receipt that validateRecordChain fills in.
        loaded.records.push_back({record.segmentIndex, record.entryIndex, record.priorSegmentTailHash, entry,
                                  AuditSegmentCodec::entryHash(entry), {}});
    }
    VESK_TRY_VOID(validateRecordChain(loaded.records));
    std::vector<StoredAuditSegmentSummary> summaries;
    for (const auto& name : names) {
        const auto at = summaryPosition(name);
        if (!at) continue;
        VESK_TRY(StoredAuditSegmentSummary summary, readSummary(directory, name));
        if (summary.scope != scope || summary.segmentIndex != *at) return fail(AuditFailure::malformed);
        summaries.push_back(std::move(summary));
    }
    VESK_TRY(loaded.summaries, validateSummaries(std::move(summaries), loaded.records));
    return loaded;
}

// The latest summary that c completed segments must have, checked against
// the checkpoint, this process's view and the summary file.
AuditResult<std::optional<HelperAuditSegmentSummaryReceipt>> proveExpectedSummary(
    const AuditCheckpoint& checkpoint, const std::optional<HelperAuditSegmentSummaryReceipt>& processSummary,
    std::uint64_t completed, std::uint64_t terminalSequence, const HelperAuditSegmentScope& scope,
    AuditSegmentDirectory& directory) {
    const auto& sealed = checkpoint.latestSealedSummary;
    // With no completed segment, neither the checkpoint nor the process may claim a summary. The
    // answer is then a success that holds an empty optional, which callers must tell apart from a
    // failure.
    if (completed == 0) {
        if (sealed || processSummary) return fail(AuditFailure::malformed);
        return std::optional<HelperAuditSegmentSummaryReceipt>();
    }
    if (!sealed || !processSummary) return fail(AuditFailure::malformed);
    // The terminal audit sequence grows by one per record from the snapshot, so the caller passes
    // snapshot sequence plus completed records. With 4 records per segment, snapshot sequence 100
    // and 2 completed segments, segment 1 must end at 108.
    if (sealed->segmentIndex != completed - 1 || sealed->recordCount != perSegment ||
        sealed->terminalAudit.sequence != terminalSequence || !StableHash::isHexDigest(sealed->orderedRecordSetDigest) ||
        !StableHash::isHexDigest(sealed->summaryHead) || *processSummary != *sealed)
        return fail(AuditFailure::malformed);
    const std::string name = summaryName(completed - 1);
    // Asking for the file first makes a missing summary count as malformed, whatever failure a
    // read of an absent file would give.
    VESK_TRY(bool present, directory.entryExists(name));
    if (!present) return fail(AuditFailure::malformed);
    VESK_TRY(StoredAuditSegmentSummary summary, readSummary(directory, name));
    VESK_TRY(HelperAuditSegmentSummaryReceipt receipt, summary.receipt());
    // Only here does the file itself enter the comparison; up to this point the checkpoint and the
    // process view have merely agreed with each other.
    if (summary.scope != scope || receipt != *processSummary) return fail(AuditFailure::malformed);
    return std::optional(receipt);
}

// Reads the first count records of the open segment by their computed names, without listing the
// directory. The argument prior starts as the head on which the segment builds and moves along
// with each record, so every link is checked in one pass.
AuditResult<std::vector<VerifiedAuditRecord>> loadPartialRecords(std::uint64_t segment, std::uint64_t count,
                                                                 AuditChainHead prior,
                                                                 const HelperAuditSegmentScope& scope,
                                                                 AuditSegmentDirectory& directory) {
    // A count of 0 is handled by proveOpenSegment, and a full segment is covered by its summary,
    // so neither belongs here.
    if (count < 1 || count > perSegment - 1) return fail(AuditFailure::malformed);
    std::vector<VerifiedAuditRecord> records;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Tested before the index goes into a file name or into the sequence product below.
        if (segment >= (std::uint64_t{1} << 58)) return fail(AuditFailure::malformed);
        const auto entryIndex = static_cast<std::uint8_t>(i);
        const std::string name = entryName(segment, entryIndex);
        VESK_TRY(bool present, directory.entryExists(name));
        if (!present) return fail(AuditFailure::malformed);
        VESK_TRY(StoredAuditRecord record, readRecord(directory, name));
        const HeartbeatAuditEvidence entry = record.entry.evidence();
        const bool tailExpected = segment > 0 && i == 0;
        // Heartbeat sequences start at 1 and run on across segments. With 4 records per segment,
        // entry 1 of segment 2 must carry 2 * 4 + 1 + 1 = 10.
        if (record.scope != scope || record.segmentIndex != segment || record.entryIndex != entryIndex ||
            tailExpected != record.priorSegmentTailHash.has_value() ||
            (tailExpected && *record.priorSegmentTailHash != prior.hash) || !entryIsWellFormed(entry) ||
            entry.sequence != segment * perSegment + 1 + i || entry.priorAudit != prior)
            return fail(AuditFailure::malformed);
        const std::string hash = AuditSegmentCodec::entryHash(entry);
        records.push_back({segment, entryIndex, record.priorSegmentTailHash, entry, hash,
                           receiptFor(segment, entryIndex, hash, entry.terminalAudit)});
        prior = entry.terminalAudit;
    }
    return records;
}

// The head that the next entry must continue from, and the records of the segment still being
// filled. The list is empty when the next entry starts a new segment.
struct OpenSegment {
    AuditChainHead current;
    std::vector<VerifiedAuditRecord> records;
};

// Proves the state after h heartbeats on top of snapshot sequence s. With 4 records per segment, h
// = 6 means one full segment and 2 open records, so the partial reference must name segment 1,
// entry 1, count 2 and terminal sequence s + 6. Callers must have ruled out that s + h overflows.
AuditResult<OpenSegment> proveOpenSegment(std::uint64_t h, std::uint64_t s, const AuditChainHead& snapshotTerminal,
                                          const std::optional<HelperAuditSegmentSummaryReceipt>& summary,
                                          const AuditCheckpoint& checkpoint, const HelperAuditSegmentScope& scope,
                                          AuditSegmentDirectory& directory) {
    const std::uint64_t c = h / perSegment;
    const std::uint64_t f = h % perSegment;
    const auto& partial = checkpoint.partialSegment;
    // On a segment boundary a partial reference would contradict the count. The current head is
    // then the end of the latest sealed segment, or the snapshot head when there are no heartbeats
    // yet.
    if (f == 0) {
        if (partial) return fail(AuditFailure::malformed);
        return OpenSegment{summary ? summary->terminalAudit : snapshotTerminal, {}};
    }
    if (!partial || partial->scopeHash != checkpoint.scopeHash || partial->segmentIndex != c ||
        partial->entryIndex != f - 1 || partial->recordCount != f || partial->heartbeatSequence != h ||
        partial->terminalAudit.sequence != s + h || !StableHash::isHexDigest(partial->entryHash) ||
        !StableHash::isHexDigest(partial->terminalAudit.hash))
        return fail(AuditFailure::malformed);
    VESK_TRY(auto records,
             loadPartialRecords(c, f, summary ? summary->terminalAudit : snapshotTerminal, scope, directory));
    const VerifiedAuditRecord& l = records.back();
    // The checkpoint's claims were checked for shape above; here they meet the record on disk. Its
    // receipt is compared with one built from the claimed entry hash, so a different last entry
    // fails.
    if (l.receipt != receiptFor(c, static_cast<std::uint8_t>(f - 1), partial->entryHash, l.entry.terminalAudit) ||
        l.entry.sequence != h || l.entry.priorAudit != partial->priorAudit || l.entry.terminalAudit.sequence != s + h ||
        l.entry.terminalAudit.hash != partial->terminalAudit.hash)
        return fail(AuditFailure::malformed);
    return OpenSegment{{s + h, partial->terminalAudit.hash}, std::move(records)};
}

// The plan of a renewal, complete before anything is written. expectedSummary, summaryRecord and
// summaryFilename are set together, and only when the new entry fills its segment.
struct BoundedRenewalProof {
    StoredAuditRecord successorRecord;
    std::string successorFilename;
    HelperAuditAppendReceipt appendReceipt;
    std::optional<HelperAuditSegmentSummaryReceipt> expectedSummary;
    std::optional<StoredAuditSegmentSummary> summaryRecord;
    std::string summaryFilename;  // empty when no summary is due
};

// Proves the state before the new entry and derives from it the exact files the renewal must
// produce. It only reads, so a failure here leaves the directory as it was.
AuditResult<BoundedRenewalProof> proveBoundedRenewal(const HelperBoundedAuditRenewalExpectation& x,
                                                     AuditSegmentDirectory& directory) {
    if (scopeHashOf(x.scope) != x.checkpoint.scopeHash) return fail(AuditFailure::malformed);
    const std::uint64_t h = x.expectedHeartbeatSequence;
    const std::uint64_t s = x.snapshotTerminalAudit.sequence;
    // Testing h against the maximum first keeps h + 1 from wrapping, and the last test keeps s + h
    // within 64 bits for the steps that follow.
    if (h == last || x.entry.sequence != h + 1 || s > last - h) return fail(AuditFailure::malformed);
    const std::uint64_t c = h / perSegment;
    const std::uint64_t f = h % perSegment;
    VESK_TRY(auto summary,
             proveExpectedSummary(x.checkpoint, x.processSummary, c, s + perSegment * c, x.scope, directory));
    VESK_TRY(OpenSegment open, proveOpenSegment(h, s, x.snapshotTerminalAudit, summary, x.checkpoint, x.scope, directory));
    if (x.entry.priorAudit != open.current) return fail(AuditFailure::malformed);

    BoundedRenewalProof proof;
    const auto entryIndex = static_cast<std::uint8_t>(f);
    // The tail hash is due only on the first entry of a later segment. With 4 records per segment,
    // h = 4 gives segment 1, entry 0 with a tail, while h = 0 gives segment 0, entry 0 without
    // one.
    proof.successorRecord = {x.scope, c, entryIndex,
                             f == 0 && h >= perSegment ? std::optional(open.current.hash) : std::nullopt,
                             CodableHeartbeatEvidence::from(x.entry)};
    proof.successorFilename = entryName(c, entryIndex);
    const std::string hash = AuditSegmentCodec::entryHash(x.entry);
    proof.appendReceipt = receiptFor(c, entryIndex, hash, x.entry.terminalAudit);
    // The new entry is the last of its segment, so the summary is part of the same renewal. With 4
    // records per segment and h = 7, the three open hashes and the new one make up the digest, in
    // that order.
    if (f == perSegment - 1) {
        std::vector<std::string> hashes;
        for (const auto& record : open.records) hashes.push_back(record.entryHash);
        hashes.push_back(hash);
        StoredAuditSegmentSummary sealed{x.scope, c, maximumRecordsPerSegment,
                                         AuditSegmentSummaryCodec::recordSetDigest(c, hashes),
                                         summary ? std::optional(summary->summaryHead) : std::nullopt,
                                         x.entry.terminalAudit, {}};
        // The head covers the other fields, so it is computed after them; the receipt is taken
        // once the head is in place and before sealed is moved away.
        sealed.summaryHead = AuditSegmentSummaryCodec::summaryHead(sealed.scope, c, sealed.recordCount,
                                                                   sealed.orderedRecordSetDigest,
                                                                   sealed.priorSummaryHead, sealed.terminalAudit);
        VESK_TRY(HelperAuditSegmentSummaryReceipt receipt, sealed.receipt());
        proof.expectedSummary = receipt;
        proof.summaryRecord = std::move(sealed);
        proof.summaryFilename = summaryName(c);
    }
    return proof;
}

}  // namespace

// Touches no file: the directory is opened anew by every operation, and an unusable path shows up
// there as persistenceFailure.
HelperSegmentedAuditStore::HelperSegmentedAuditStore(std::string directory, FileCalls& calls)
    : directory_(std::move(directory)), calls_(calls) {}

namespace {

// The frame of every operation: open, lock, the uncertain-commit gate, the
// body, unlock; an uncertain outcome of the operations that can make one
// enters the directory into the registry.
template <class T, class Body>
AuditResult<T> inFrame(FileCalls& calls, const std::string& path, bool recordsUncertainty, Body&& body) {
    auto directory = AuditSegmentDirectory::open(calls, path);
    if (!directory) return fail(AuditFailure::persistenceFailure);
    // The exclusive lock spans the body's reads and writes, so what was proved still holds at the
    // time of writing. flock is advisory and binds only those who take it as well.
    if (calls.flock(directory->descriptor(), LOCK_EX) != 0) return fail(AuditFailure::persistenceFailure);
    // Running the checks in a lambda lets any early return end up at the unlock below instead of
    // leaving the function.
    AuditResult<T> result = [&]() -> AuditResult<T> {
        VESK_TRY(bool marker, directory->entryExists(std::string(transactionMarkerFilename)));
        // The marker shows a renewal that did not finish, perhaps in another process or an earlier
        // run. The registry covers this process even if the marker has since gone. Either one ends
        // the operation before its body runs.
        if (marker || uncertainDirectoryRegistry().contains(standardized(path))) {
            markCommitUncertain(path);
            return fail(AuditFailure::commitUncertain);
        }
        return body(*directory);
    }();
    calls.flock(directory->descriptor(), LOCK_UN);
    // The gate above marks the path whatever the flag says; this line adds the uncertain outcomes
    // that come out of the body.
    if (!result && result.error() == AuditFailure::commitUncertain && recordsUncertainty) markCommitUncertain(path);
    return result;
}

}  // namespace

// Adds one entry after proving the whole directory, and can be repeated: with entries 1 to 5
// stored, the same entry 3 again returns its first receipt, a different entry 3 is a conflict, and
// so is entry 7. It does not seal a segment it fills; that takes a call to sealCompletedSegment.
AuditResult<HelperAuditAppendReceipt> HelperSegmentedAuditStore::append(const HeartbeatAuditEvidence& entry,
                                                                       const HelperAuditSegmentScope& scope) {
    if (!scopeIsWellFormed(scope) || !entryIsWellFormed(entry)) return fail(AuditFailure::malformed);
    return inFrame<HelperAuditAppendReceipt>(calls_, directory_, true, [&](AuditSegmentDirectory& directory)
                                                 -> AuditResult<HelperAuditAppendReceipt> {
        VESK_TRY(LoadedDirectory loaded, loadAndValidate(scope, directory));
        const std::string hash = AuditSegmentCodec::entryHash(entry);
        for (const auto& record : loaded.records) {
            if (record.entryHash == hash) {
                if (record.entry == entry) return record.receipt;
                return fail(AuditFailure::conflict);
            }
        }
        // Exact repeats have already returned, so a matching sequence here means other content
        // under a number already in use.
        for (const auto& record : loaded.records)
            if (record.entry.sequence == entry.sequence) return fail(AuditFailure::conflict);
        std::optional<std::string> tail;
        if (loaded.records.empty()) {
            // The prior audit of the very first entry has nothing in the directory to be compared
            // with; verifyTopology later holds it against the snapshot.
            if (entry.sequence != 1) return fail(AuditFailure::conflict);
        } else {
            const HeartbeatAuditEvidence& l = loaded.records.back().entry;
            // The maximum is tested before adding 1, which would otherwise wrap to 0.
            if (l.sequence == last || entry.sequence != l.sequence + 1 || entry.priorAudit != l.terminalAudit)
                return fail(AuditFailure::conflict);
        }
        const auto at = nextPosition(loaded.records);
        if (!at) return fail(AuditFailure::malformed);
        if (at->second == 0 && !loaded.records.empty()) tail = loaded.records.back().entry.terminalAudit.hash;
        const StoredAuditRecord record{scope, at->first, at->second, tail, CodableHeartbeatEvidence::from(entry)};
        VESK_TRY_VOID(directory.writeNewImmutableFile(AuditSegmentCodec::encode(record).asText(),
                                                      entryName(at->first, at->second)));
        return receiptFor(at->first, at->second, hash, entry.terminalAudit);
    });
}

// Writes the summary of one full segment and can be repeated: a segment that is already sealed
// returns its existing receipt without a write.
AuditResult<HelperAuditSegmentSummaryReceipt> HelperSegmentedAuditStore::sealCompletedSegment(
    const HelperAuditSegmentScope& scope, std::uint64_t segmentIndex) {
    if (!scopeIsWellFormed(scope)) return fail(AuditFailure::malformed);
    return inFrame<HelperAuditSegmentSummaryReceipt>(calls_, directory_, false, [&](AuditSegmentDirectory& directory)
                                                         -> AuditResult<HelperAuditSegmentSummaryReceipt> {
        VESK_TRY(LoadedDirectory loaded, loadAndValidate(scope, directory));
        for (const auto& summary : loaded.summaries)
            if (summary.segmentIndex == segmentIndex) return summary;
        const auto segment = segmentRecords(loaded.records, segmentIndex);
        // This also refuses an index that no record has, since its list is empty.
        if (!isCompleteSegment(segment)) return fail(AuditFailure::malformed);
        std::optional<std::string> prior;
        if (segmentIndex > 0) {
            // Segments are sealed strictly in order, because each summary holds the head of the
            // one before. Sealing segment 2 needs the summary of segment 1 to be the latest.
            if (loaded.summaries.empty() || loaded.summaries.back().segmentIndex + 1 != segmentIndex)
                return fail(AuditFailure::malformed);
            prior = loaded.summaries.back().summaryHead;
        }
        StoredAuditSegmentSummary summary{scope, segmentIndex, maximumRecordsPerSegment,
                                          AuditSegmentSummaryCodec::recordSetDigest(segmentIndex, entryHashesOf(segment)),
                                          prior, segment.back()->entry.terminalAudit, {}};
        summary.summaryHead = AuditSegmentSummaryCodec::summaryHead(scope, segmentIndex, summary.recordCount,
                                                                    summary.orderedRecordSetDigest, prior,
                                                                    summary.terminalAudit);
        VESK_TRY_VOID(directory.writeNewImmutableFile(AuditSegmentSummaryCodec::encode(summary).asText(),
                                                      summaryName(segmentIndex)));
        return summary.receipt();
    });
}

// Returns one receipt per record in chain order. An empty directory gives an empty list, and full
// segments without a summary are accepted.
AuditResult<std::vector<HelperAuditAppendReceipt>> HelperSegmentedAuditStore::verify(const HelperAuditSegmentScope& scope) {
    if (!scopeIsWellFormed(scope)) return fail(AuditFailure::malformed);
    return inFrame<std::vector<HelperAuditAppendReceipt>>(calls_, directory_, false, [&](AuditSegmentDirectory& directory)
                                                              -> AuditResult<std::vector<HelperAuditAppendReceipt>> {
        VESK_TRY(LoadedDirectory loaded, loadAndValidate(scope, directory));
        std::vector<HelperAuditAppendReceipt> receipts;
        for (const auto& record : loaded.records) receipts.push_back(record.receipt);
        return receipts;
    });
}

AuditResult<std::vector<HelperAuditSegmentSummaryReceipt>> HelperSegmentedAuditStore::verifySummaryChain(
    const HelperAuditSegmentScope& scope) {
    if (!scopeIsWellFormed(scope)) return fail(AuditFailure::malformed);
    return inFrame<std::vector<HelperAuditSegmentSummaryReceipt>>(
        calls_, directory_, false,
        [&](AuditSegmentDirectory& directory) -> AuditResult<std::vector<HelperAuditSegmentSummaryReceipt>> {
            VESK_TRY(LoadedDirectory loaded, loadAndValidate(scope, directory));
            // Stricter than loadAndValidate: every full segment must be sealed. With 4 records per
            // segment, 9 records need exactly 2 summaries, and the open ninth record needs none.
            if (loaded.summaries.size() != loaded.records.size() / perSegment) return fail(AuditFailure::malformed);
            return loaded.summaries;
        });
}

// Ties a fully proved directory to outside knowledge at both ends: the first record must build on
// the snapshot, and the last must be the one the reference names. Unlike verify, it refuses an
// empty directory.
AuditResult<HelperVerifiedAuditTopology> HelperSegmentedAuditStore::verifyTopology(
    const HelperAuditTopologyExpectation& x) {
    if (!scopeIsWellFormed(x.scope) || !StableHash::isHexDigest(x.snapshotTerminalAudit.hash) ||
        x.snapshotTerminalAudit.sequence == last || x.expectedReference.scopeHash != scopeHashOf(x.scope))
        return fail(AuditFailure::malformed);
    return inFrame<HelperVerifiedAuditTopology>(calls_, directory_, false, [&](AuditSegmentDirectory& directory)
                                                    -> AuditResult<HelperVerifiedAuditTopology> {
        VESK_TRY(LoadedDirectory loaded, loadAndValidate(x.scope, directory));
        const auto& records = loaded.records;
        if (records.empty()) return fail(AuditFailure::malformed);
        const VerifiedAuditRecord& first = records.front();
        if (first.segmentIndex != 0 || first.entryIndex != 0 || first.entry.sequence != 1 ||
            first.entry.priorAudit != x.snapshotTerminalAudit)
            return fail(AuditFailure::malformed);
        const VerifiedAuditRecord& l = records.back();
        const AuditSegmentReference& ref = x.expectedReference;
        if (l.receipt.segmentIndex != ref.segmentIndex || l.receipt.entryIndex != ref.entryIndex ||
            l.receipt.recordCount != ref.recordCount || l.receipt.entryHash != ref.entryHash ||
            ref.heartbeatSequence != l.entry.sequence || ref.terminalAudit != l.entry.terminalAudit)
            return fail(AuditFailure::malformed);
        if (loaded.summaries.size() != records.size() / perSegment) return fail(AuditFailure::malformed);
        // An absent expected summary is allowed only while no segment is full. Otherwise the
        // record count is tested before back() is taken; together with the count comparison above,
        // it guarantees at least one summary.
        if (!x.expectedLatestSummary) {
            if (records.size() > perSegment - 1) return fail(AuditFailure::malformed);
        } else if (records.size() < perSegment || loaded.summaries.back() != *x.expectedLatestSummary) {
            return fail(AuditFailure::malformed);
        }
        return HelperVerifiedAuditTopology{ref.heartbeatSequence, {ref.terminalAudit.sequence, l.entry.terminalAudit.hash}};
    });
}

// Confirms the checkpoint's current head from at most one summary and the records of the open
// segment, so the work does not grow with the length of the trail. Older files and unknown names
// are not examined here.
AuditResult<HelperBoundedAuditCurrentProof> HelperSegmentedAuditStore::proveBoundedCurrent(
    const HelperBoundedAuditCurrentExpectation& x) {
    if (!scopeIsWellFormed(x.scope) || !StableHash::isHexDigest(x.snapshotTerminalAudit.hash))
        return fail(AuditFailure::malformed);
    return inFrame<HelperBoundedAuditCurrentProof>(calls_, directory_, true, [&](AuditSegmentDirectory& directory)
                                                       -> AuditResult<HelperBoundedAuditCurrentProof> {
        if (scopeHashOf(x.scope) != x.checkpoint.scopeHash) return fail(AuditFailure::malformed);
        const std::uint64_t h = x.expectedHeartbeatSequence;
        const std::uint64_t s = x.snapshotTerminalAudit.sequence;
        // Keeps s + h, and with it the smaller s + perSegment * c, from overflowing.
        if (s > last - h) return fail(AuditFailure::malformed);
        const std::uint64_t c = h / perSegment;
        VESK_TRY(auto summary,
                 proveExpectedSummary(x.checkpoint, x.processSummary, c, s + perSegment * c, x.scope, directory));
        VESK_TRY(OpenSegment open,
                 proveOpenSegment(h, s, x.snapshotTerminalAudit, summary, x.checkpoint, x.scope, directory));
        return HelperBoundedAuditCurrentProof{h, open.current, summary};
    });
}

// Adds one entry, and the summary if it completes a segment, as one transaction marked on disk.
// Repeating a finished renewal with the same expectation returns the same receipt, because the
// plan is always derived from the state before the entry.
AuditResult<HelperBoundedAuditRenewalReceipt> HelperSegmentedAuditStore::renewBounded(
    const HelperBoundedAuditRenewalExpectation& x) {
    if (!scopeIsWellFormed(x.scope) || !StableHash::isHexDigest(x.snapshotTerminalAudit.hash) ||
        x.snapshotTerminalAudit.sequence == last || !entryIsWellFormed(x.entry))
        return fail(AuditFailure::malformed);
    const std::string path = directory_;
    return inFrame<HelperBoundedAuditRenewalReceipt>(calls_, directory_, true, [&](AuditSegmentDirectory& directory)
                                                         -> AuditResult<HelperBoundedAuditRenewalReceipt> {
        VESK_TRY(BoundedRenewalProof plan, proveBoundedRenewal(x, directory));
        const HelperBoundedAuditRenewalReceipt receipt{plan.appendReceipt, plan.expectedSummary};
        VESK_TRY(bool repeat, directory.entryExists(plan.successorFilename));
        if (repeat) {
            VESK_TRY(StoredAuditRecord stored, readRecord(directory, plan.successorFilename));
            // A record already in the slot counts as a repeat only if it equals the planned one in
            // full.
            if (stored != plan.successorRecord) return fail(AuditFailure::conflict);
            if (plan.summaryRecord) {
                VESK_TRY(bool sealed, directory.entryExists(plan.summaryFilename));
                // If the entry completes a segment, a repeat must find the summary as well; the
                // record alone does not count as a finished renewal.
                if (!sealed) return fail(AuditFailure::conflict);
                VESK_TRY(StoredAuditSegmentSummary summary, readSummary(directory, plan.summaryFilename));
                VESK_TRY(HelperAuditSegmentSummaryReceipt stored, summary.receipt());
                if (stored != *plan.expectedSummary) return fail(AuditFailure::conflict);
            }
            return receipt;
        }
        if (plan.summaryRecord) {
            VESK_TRY(bool sealed, directory.entryExists(plan.summaryFilename));
            // A summary without the last record of its segment contradicts the plan, and this is
            // noticed before the marker is written.
            if (sealed) return fail(AuditFailure::conflict);
        }
        const std::string marker(transactionMarkerFilename);
        if (auto created = directory.writeNewImmutableFile(transactionMarkerData, marker); !created) {
            auto present = directory.entryExists(marker);
            // If the marker could not be written, only its proved absence allows the plain error
            // to be returned. When it is there, or its presence cannot be determined, the outcome
            // is uncertain.
            if (!present || *present) return fail(AuditFailure::commitUncertain);
            return fail(created.error());
        }
        // From here on the marker is on disk: any failure leaves it, and this
        // process refuses the directory at once.
        const auto commit = [&]() -> AuditResult<void> {
            // The record goes first, then the summary, and the marker is removed last. If the
            // process stops anywhere in between, the marker remains and inFrame refuses the
            // directory.
            VESK_TRY_VOID(directory.writeNewImmutableFile(AuditSegmentCodec::encode(plan.successorRecord).asText(),
                                                          plan.successorFilename));
            if (plan.summaryRecord)
                VESK_TRY_VOID(directory.writeNewImmutableFile(
                    AuditSegmentSummaryCodec::encode(*plan.summaryRecord).asText(), plan.summaryFilename));
            return directory.removeImmutableFile(marker);
        };
        // The particular error is dropped on purpose of the outcome: some files may be written and
        // others not, so every failure here becomes commitUncertain, and inFrame then enters the
        // path in the registry.
        if (!commit()) return fail(AuditFailure::commitUncertain);
        return receipt;
    });
}

}  // namespace vesk

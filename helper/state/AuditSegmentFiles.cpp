/*
 * Turns heartbeat audit records and segment summaries into files of one exact JSON form, and keeps
 * them in a directory that only its owner can use. Entry hashes go into a record-set digest, and
 * that digest goes into a summary head together with the head of the summary before it, so the
 * summaries form a chain. Decoding checks only form and schema; hashes and sequences are checked
 * separately, by receipt() and entryIsWellFormed(). File names carry the segment and entry index
 * and are parsed back by formatting them again. The directory class does its file work through
 * FileCalls on an open descriptor, writes a file once, seals it as mode 0400, and reads back only
 * files in that sealed state.
 */
#include "helper/state/AuditSegmentFiles.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {
namespace {

using AuditFailure = HelperAuditSegmentStorageFailure;

// What an entry file holds: the record beside the schema text, which lets decodeEnvelope refuse a
// file written for another purpose or format.
struct RecordEnvelope {
    std::string schema;
    StoredAuditRecord record;
};
VESK_FIELDS(RecordEnvelope, schema, record)

struct SummaryEnvelope {
    std::string schema;
    StoredAuditSegmentSummary summary;
};
VESK_FIELDS(SummaryEnvelope, schema, summary)

struct RecordSetDigestPayload {
    std::string schema;
    std::uint64_t segmentIndex = 0;
    // Hashed in list order, so the same entries in another order give another digest.
    std::vector<std::string> entryHashes;
};
VESK_FIELDS(RecordSetDigestPayload, schema, segmentIndex, entryHashes)

struct SummaryHeadPayload {
    std::string schema;
    HelperAuditSegmentScope scope;
    std::uint64_t segmentIndex = 0;
    std::uint8_t recordCount = 0;
    std::string orderedRecordSetDigest;
    std::optional<std::string> priorSummaryHead;
    AuditChainHead terminalAudit;
};
VESK_FIELDS(SummaryHeadPayload, schema, scope, segmentIndex, recordCount, orderedRecordSetDigest, priorSummaryHead,
            terminalAudit)

// Every record here holds only texts, integers and records, so the stable
// form cannot fail to encode.
template <class T>
std::string stableText(const T& value) {
    return json::encode(value, json::stableForm).valueOr(std::string());
}

// Bytes that do not parse give AuditDecodeError{true}; bytes that parse but carry another schema
// or another spelling of the same content give AuditDecodeError{false}. Encoding the value again
// and comparing means that one record has one accepted file content, so a stray space or reordered
// keys are refused even where the parser would take them.
template <class Envelope>
Result<Envelope, AuditDecodeError> decodeEnvelope(std::string_view bytes, std::string_view schema) {
    auto decoded = json::decode<Envelope>(bytes, json::stableForm);
    if (!decoded) return fail(AuditDecodeError{true});
    // The schema first, then the bytes against the one form the writer makes.
    if (decoded->schema != schema || stableText(*decoded) != bytes) return fail(AuditDecodeError{false});
    return std::move(decoded).value();
}

// A slash is not among the accepted characters, so a name stays a single path component below the
// directory's descriptor. The names formatted here, 41 or 42 characters for two-digit entries, fit
// well within the 96.
bool nameIsPlain(std::string_view name) {
    if (name.empty() || name.size() > 96) return false;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (!plain) return false;
    }
    return true;
}

std::optional<std::uint64_t> parseUnsigned(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. For
        // "18446744073709551616" the value is 1844674407370955161 when the last digit 6 arrives,
        // the limit is 1844674407370955160, and the text is refused; with a last digit of 5 the
        // limit is one higher and the largest 64-bit value passes.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Empty pieces are dropped, so "segment--7" splits like "segment-7". Callers must therefore
// compare the whole name afterwards, as position() and summaryPosition() do.
std::vector<std::string_view> splitAtDash(std::string_view name) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= name.size()) {
        // With no dash left, find gives npos and the minimum turns it into the end of the name,
        // which yields the last piece; start then moves past the size and ends the loop.
        const std::size_t end = std::min(name.find('-', start), name.size());
        if (end > start) pieces.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

}  // namespace

// Flattens the nested lease and the two chain heads into eight plain fields. The values are
// positional, so their order must follow the struct's declaration, and evidence() must undo
// exactly this mapping.
CodableHeartbeatEvidence CodableHeartbeatEvidence::from(const HeartbeatAuditEvidence& e) {
    return {e.sequence,           e.requestHash,      e.lease.receiptMilliseconds, e.lease.deadlineMilliseconds,
            e.priorAudit.sequence, e.priorAudit.hash, e.terminalAudit.sequence,    e.terminalAudit.hash};
}

HeartbeatAuditEvidence CodableHeartbeatEvidence::evidence() const {
    return {sequence, requestHash, {receiptMilliseconds, deadlineMilliseconds}, {priorSequence, priorHash},
            {terminalSequence, terminalHash}};
}

// Gives a receipt only for a summary that proves itself: a full segment, digests in hex form, and
// a stored head equal to the one computed again from the other fields. A missing prior head is
// accepted; one that is present must be a digest.
AuditResult<HelperAuditSegmentSummaryReceipt> StoredAuditSegmentSummary::receipt() const {
    const std::string head = AuditSegmentSummaryCodec::summaryHead(scope, segmentIndex, recordCount,
                                                                   orderedRecordSetDigest, priorSummaryHead, terminalAudit);
    if (recordCount != AuditSegmentFiles::maximumRecordsPerSegment) return fail(AuditFailure::malformed);
    if (!StableHash::isHexDigest(orderedRecordSetDigest) ||
        (priorSummaryHead && !StableHash::isHexDigest(*priorSummaryHead)) || !StableHash::isHexDigest(terminalAudit.hash))
        return fail(AuditFailure::malformed);
    // The head covers all the other fields, so a change to any of them after the summary was made
    // shows up here.
    if (summaryHead != head) return fail(AuditFailure::malformed);
    return HelperAuditSegmentSummaryReceipt{segmentIndex,     recordCount,   orderedRecordSetDigest,
                                            priorSummaryHead, terminalAudit, summaryHead};
}

namespace AuditSegmentCodec {

Bytes encode(const StoredAuditRecord& record) {
    return Bytes::fromText(stableText(RecordEnvelope{std::string(schema), record}));
}

Result<StoredAuditRecord, AuditDecodeError> decode(std::string_view bytes) {
    VESK_TRY(RecordEnvelope envelope, decodeEnvelope<RecordEnvelope>(bytes, schema));
    return std::move(envelope.record);
}

// Hashes the flat evidence alone, without schema or envelope, so this is not the hash of the entry
// file's bytes.
std::string entryHash(const HeartbeatAuditEvidence& evidence) {
    return StableHash::hashString(stableText(CodableHeartbeatEvidence::from(evidence)));
}

}  // namespace AuditSegmentCodec

namespace AuditSegmentSummaryCodec {

Bytes encode(const StoredAuditSegmentSummary& summary) {
    return Bytes::fromText(stableText(SummaryEnvelope{std::string(schema), summary}));
}

// Success says nothing about the digests inside; call receipt() before relying on them.
Result<StoredAuditSegmentSummary, AuditDecodeError> decode(std::string_view bytes) {
    VESK_TRY(SummaryEnvelope envelope, decodeEnvelope<SummaryEnvelope>(bytes, schema));
    return std::move(envelope.summary);
}

std::string recordSetDigest(std::uint64_t firstSegmentIndex, const std::vector<std::string>& entryHashes) {
    // An empty list is hashed with UINT64_MAX in place of the given index, so all empty sets share
    // one digest whatever segment the caller names.
    return StableHash::hashString(stableText(RecordSetDigestPayload{
        "vesk.helper.audit-segment-summary-record-set.v1", entryHashes.empty() ? UINT64_MAX : firstSegmentIndex,
        entryHashes}));
}

// Hashes the values as given, without checking them. Because the prior head is one of them, a
// different earlier summary changes this head and those built on it.
std::string summaryHead(const HelperAuditSegmentScope& scope, std::uint64_t segmentIndex, std::uint8_t recordCount,
                        std::string_view orderedRecordSetDigest, const std::optional<std::string>& priorSummaryHead,
                        const AuditChainHead& terminalAudit) {
    return StableHash::hashString(stableText(SummaryHeadPayload{"vesk.helper.audit-segment-summary-head.v1", scope,
                                                                segmentIndex, recordCount,
                                                                std::string(orderedRecordSetDigest), priorSummaryHead,
                                                                terminalAudit}));
}

}  // namespace AuditSegmentSummaryCodec

namespace AuditSegmentFiles {

// Twenty digits hold the largest 64-bit index, so names sorted as text are also in segment order.
// Segment 7, entry 3 gives "segment-00000000000000000007-entry-03.json".
std::string entryName(std::uint64_t segmentIndex, std::uint8_t entryIndex) {
    char name[64];
    std::snprintf(name, sizeof name, "segment-%020" PRIu64 "-entry-%02u.json", segmentIndex, unsigned{entryIndex});
    return name;
}

std::string summaryName(std::uint64_t segmentIndex) {
    char name[64];
    std::snprintf(name, sizeof name, "segment-%020" PRIu64 "-summary.json", segmentIndex);
    return name;
}

std::optional<std::pair<std::uint64_t, std::uint8_t>> position(std::string_view name) {
    const auto pieces = splitAtDash(name);
    if (pieces.size() != 4 || pieces[0] != "segment" || pieces[2] != "entry" || !pieces[3].ends_with(".json"))
        return std::nullopt;
    const auto segment = parseUnsigned(pieces[1]);
    const auto entry = parseUnsigned(pieces[3].substr(0, pieces[3].size() - 5));
    // The range check comes before the narrowing to one byte, where 256 would turn into 0.
    if (!segment || !entry || *entry >= maximumRecordsPerSegment) return std::nullopt;
    const auto entryIndex = static_cast<std::uint8_t>(*entry);
    // Parsing is looser than formatting: "segment-7-entry-3.json" also yields 7 and 3. Formatting
    // again and comparing leaves one valid name for each position, so two files cannot claim the
    // same entry.
    if (entryName(*segment, entryIndex) != name) return std::nullopt;
    return std::pair{*segment, entryIndex};
}

// Works like position(), with three pieces because "summary.json" contains no dash.
std::optional<std::uint64_t> summaryPosition(std::string_view name) {
    const auto pieces = splitAtDash(name);
    if (pieces.size() != 3 || pieces[0] != "segment" || pieces[2] != "summary.json") return std::nullopt;
    const auto segment = parseUnsigned(pieces[1]);
    if (!segment || summaryName(*segment) != name) return std::nullopt;
    return segment;
}

bool scopeIsWellFormed(const HelperAuditSegmentScope& scope) {
    return StableHash::isHexDigest(scope.sessionHash) && StableHash::isHexDigest(scope.policyHash) &&
           StableHash::isHexDigest(scope.snapshotHash) && StableHash::isHexDigest(scope.helperEpochHash) &&
           StableHash::isHexDigest(scope.barrierHash);
}

// Checks an entry by itself: digest forms, sequence step, lease and hash link. Whether its prior
// head is really that of the entry before it is left to the caller.
bool entryIsWellFormed(const HeartbeatAuditEvidence& e) {
    if (!StableHash::isHexDigest(e.requestHash) || !StableHash::isHexDigest(e.priorAudit.hash) ||
        !StableHash::isHexDigest(e.terminalAudit.hash))
        return false;
    // The first test keeps the addition from wrapping to 0. A prior sequence of 41 requires a
    // terminal sequence of 42.
    if (e.priorAudit.sequence == UINT64_MAX || e.terminalAudit.sequence != e.priorAudit.sequence + 1) return false;
    if (e.lease.receiptMilliseconds >= e.lease.deadlineMilliseconds) return false;
    // The terminal hash must follow from the prior hash and this heartbeat's own values, so none
    // of them can change without breaking the link.
    return e.terminalAudit.hash == HelperHeartbeatAudit::hash(e.priorAudit.hash, e.requestHash, e.sequence,
                                                              e.lease.receiptMilliseconds, e.lease.deadlineMilliseconds);
}

// Does not validate the evidence and always holds a value here; entryIsWellFormed() is the check.
std::optional<std::string> canonicalEntryHash(const HeartbeatAuditEvidence& evidence) {
    return AuditSegmentCodec::entryHash(evidence);
}

// Fills in the computed head and then applies receipt(), so a head is given out only under the
// rules by which it is later accepted. The head comparison holds by construction; the record count
// and the digest forms decide.
std::optional<std::string> canonicalSummaryHead(const HelperAuditSegmentScope& scope, std::uint64_t segmentIndex,
                                                std::uint8_t recordCount, std::string_view orderedRecordSetDigest,
                                                const std::optional<std::string>& priorSummaryHead,
                                                const AuditChainHead& terminalAudit) {
    StoredAuditSegmentSummary summary{scope,          segmentIndex, recordCount, std::string(orderedRecordSetDigest),
                                      priorSummaryHead, terminalAudit, {}};
    summary.summaryHead = AuditSegmentSummaryCodec::summaryHead(scope, segmentIndex, recordCount,
                                                                orderedRecordSetDigest, priorSummaryHead, terminalAudit);
    if (!summary.receipt()) return std::nullopt;
    return summary.summaryHead;
}

}  // namespace AuditSegmentFiles

namespace PrivateDirectory {

// Any result other than 0 counts against the descriptor, so callers refuse it.
bool carriesNoAccessControlList(FileCalls& calls, int descriptor, bool directory) {
    return calls.accessControlList(descriptor, directory) == 0;
}

// The mask includes the set-id and sticky bits, so the mode must match exactly. A link count of
// one means no second name leads to the same file, and a file already unlinked fails too.
bool isPrivateFile(FileCalls& calls, const struct stat& status, mode_t mode) {
    return S_ISREG(status.st_mode) && status.st_uid == calls.realUserID() && (status.st_mode & 07777) == mode &&
           status.st_nlink == 1;
}

// Opens "/a/b" as "/", then "a", then "b", each relative to the one before, because O_NOFOLLOW on
// a whole path would guard only its last component. Doubled and trailing slashes are ignored,
// while a relative path, "/" alone, "." and ".." are refused. Only the final directory must belong
// to the user with mode 0700 and no access control list. Returns -1 on failure; otherwise the
// caller owns the descriptor.
int openWalking(FileCalls& calls, const std::string& path) {
    if (path.empty() || path.front() != '/') return -1;
    std::vector<std::string> pieces;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) pieces.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.empty()) return -1;
    ScopedDescriptor current(calls, calls.open("/", O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (current.get() < 0) return -1;
    for (const std::string& piece : pieces) {
        if (piece == "." || piece == "..") return -1;
        ScopedDescriptor next(calls, calls.openat(current.get(), piece, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
        if (next.get() < 0) return -1;
        current = std::move(next);
    }
    struct stat status {};
    if (calls.fstat(current.get(), status) != 0) return -1;
    if (!S_ISDIR(status.st_mode) || status.st_uid != calls.realUserID() || (status.st_mode & 07777) != 0700) return -1;
    if (!carriesNoAccessControlList(calls, current.get(), true)) return -1;
    return current.release();
}

}  // namespace PrivateDirectory

AuditResult<AuditSegmentDirectory> AuditSegmentDirectory::open(FileCalls& calls, const std::string& path) {
    const int descriptor = PrivateDirectory::openWalking(calls, path);
    if (descriptor < 0) return fail(AuditFailure::persistenceFailure);
    return AuditSegmentDirectory(calls, ScopedDescriptor(calls, descriptor));
}

// O_EXCL makes an existing name an error, so a file is never overwritten. If writing stops midway
// the file keeps mode 0600, and readImmutableFile refuses it because it asks for 0400.
AuditResult<void> AuditSegmentDirectory::writeNewImmutableFile(std::string_view bytes, const std::string& name) {
    if (!nameIsPlain(name) || bytes.empty()) return fail(AuditFailure::persistenceFailure);
    FileCalls& calls = *calls_;
    ScopedDescriptor file(calls, calls.openat(descriptor(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (file.get() < 0) return fail(AuditFailure::persistenceFailure);
    struct stat status {};
    // The umask can remove bits from the mode given at creation, so it is set again on the
    // descriptor, and the result is verified before any byte is written.
    if (calls.fchmod(file.get(), 0600) != 0 || calls.fstat(file.get(), status) != 0 ||
        !PrivateDirectory::isPrivateFile(calls, status, 0600) ||
        !PrivateDirectory::carriesNoAccessControlList(calls, file.get(), false))
        return fail(AuditFailure::persistenceFailure);
    // A write may take only part of the bytes, so the loop continues from where it stopped. A
    // count of 0 is a failure, as it would otherwise loop forever.
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t count = calls.write(file.get(), bytes.data() + written, bytes.size() - written);
        if (count <= 0) return fail(AuditFailure::persistenceFailure);
        written += static_cast<std::size_t>(count);
    }
    // The order matters: the content is synced before the mode marks the file as finished, the
    // second sync covers that mode, and the directory sync makes the new name durable.
    if (calls.fsync(file.get()) != 0 || calls.fchmod(file.get(), 0400) != 0 || calls.fstat(file.get(), status) != 0 ||
        !PrivateDirectory::isPrivateFile(calls, status, 0400) || calls.fsync(file.get()) != 0 ||
        calls.fsync(descriptor()) != 0)
        return fail(AuditFailure::persistenceFailure);
    return {};
}

AuditResult<Bytes> AuditSegmentDirectory::readImmutableFile(const std::string& name, std::size_t maximumByteCount) {
    if (!nameIsPlain(name) || maximumByteCount < 1) return fail(AuditFailure::persistenceFailure);
    FileCalls& calls = *calls_;
    struct stat named {};
    if (calls.fstatat(descriptor(), name, named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !PrivateDirectory::isPrivateFile(calls, named, 0400))
        return fail(AuditFailure::persistenceFailure);
    // Non-blocking: a FIFO swapped in after the stat must not hang the reader.
    ScopedDescriptor file(calls, calls.openat(descriptor(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0));
    if (file.get() < 0) return fail(AuditFailure::persistenceFailure);
    struct stat opened {};
    // The device and inode must match the earlier stat, which proves that the opened file is the
    // one checked by name.
    if (calls.fstat(file.get(), opened) != 0 || !PrivateDirectory::isPrivateFile(calls, opened, 0400) ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino ||
        !PrivateDirectory::carriesNoAccessControlList(calls, file.get(), false))
        return fail(AuditFailure::persistenceFailure);
    if (opened.st_size <= 0 || static_cast<std::uint64_t>(opened.st_size) > maximumByteCount)
        return fail(AuditFailure::persistenceFailure);
    Bytes bytes;
    std::uint8_t chunk[4096];
    for (;;) {
        const ssize_t count = calls.read(file.get(), chunk, sizeof chunk);
        if (count < 0) return fail(AuditFailure::persistenceFailure);
        if (count == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + count);
        // The size was checked before reading, but the file could still grow; this bounds the
        // memory used to the maximum plus one chunk.
        if (bytes.size() > maximumByteCount) return fail(AuditFailure::persistenceFailure);
    }
    return bytes;
}

AuditResult<bool> AuditSegmentDirectory::entryExists(const std::string& name) {
    if (!nameIsPlain(name)) return fail(AuditFailure::persistenceFailure);
    struct stat status {};
    // Symbolic links are not followed, so a dangling one still counts as existing. Only ENOENT
    // means absent; other errors are reported, not taken for a missing file.
    if (calls_->fstatat(descriptor(), name, status, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == ENOENT) return false;
    return fail(AuditFailure::persistenceFailure);
}

// Removes nothing but the transaction marker: the content must equal the marker's bytes, so
// entries and summaries are refused even when their names are passed in.
AuditResult<void> AuditSegmentDirectory::removeImmutableFile(const std::string& name) {
    if (!nameIsPlain(name)) return fail(AuditFailure::persistenceFailure);
    VESK_TRY(Bytes content, readImmutableFile(name, AuditSegmentFiles::maximumFileBytes));
    if (content.asText() != AuditSegmentFiles::transactionMarkerData) return fail(AuditFailure::persistenceFailure);
    if (calls_->unlinkat(descriptor(), name, 0) != 0) return fail(AuditFailure::persistenceFailure);
    if (calls_->fsync(descriptor()) != 0) {
        // The removal may or may not be durable: put the marker back, so
        // that no process takes the directory for a finished commit.
        (void)writeNewImmutableFile(AuditSegmentFiles::transactionMarkerData, name);
        // Tells the caller that the outcome is unknown, unlike persistenceFailure above, where the
        // marker was not removed. It is returned whether or not the marker could be written back.
        return fail(AuditFailure::commitUncertain);
    }
    return {};
}

// Neither sorts nor filters the listing; position() and summaryPosition() can tell entry and
// summary names from others.
AuditResult<std::vector<std::string>> AuditSegmentDirectory::entryNames() {
    std::vector<std::string> names;
    if (calls_->listDirectory(descriptor(), names) != 0) return fail(AuditFailure::persistenceFailure);
    return names;
}

}  // namespace vesk

namespace vesk {

VESK_DEFINE_CODER(HelperAuditSegmentScope)
VESK_DEFINE_CODER(CodableHeartbeatEvidence)
VESK_DEFINE_CODER(StoredAuditRecord)
VESK_DEFINE_CODER(StoredAuditSegmentSummary)

}  // namespace vesk

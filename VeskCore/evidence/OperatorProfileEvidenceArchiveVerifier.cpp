#include "VeskCore/evidence/OperatorProfileEvidenceArchiveVerifier.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <map>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "VeskCore/contract/BoundedCaptureArtifact.hpp"
#include "VeskCore/contract/OperatorHelperXPCContract.hpp"
#include "VeskCore/contract/SessionCaptureMetadata.hpp"
#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/DecimalInteger.hpp"
#include "VeskCore/foundations/Sha256.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"
#include "VeskCore/profile-authoring/LocalProfileValueChecks.hpp"
#include "platform/process/PosixToolRunner.hpp"

namespace vesk {

ExtractedEvidenceMember ExtractedEvidenceMember::kept(Bytes bytes) {
    std::string digest = StableHash::sha256Hex(bytes.span());
    const std::uint64_t size = bytes.size();
    return ExtractedEvidenceMember(std::move(digest), size, std::move(bytes));
}

ExtractedEvidenceMember ExtractedEvidenceMember::hashed(std::string sha256, std::uint64_t byteCount) {
    return ExtractedEvidenceMember(std::move(sha256), byteCount, std::nullopt);
}

namespace {

using E = OperatorProfileEvidenceArchiveVerificationError;
using Verifier = OperatorProfileEvidenceArchiveVerifier;
template <class T>
using Checked = Result<T, E>;

constexpr std::string_view receiptMember = "profile-receipt.json";
constexpr std::string_view captureMember = "downstream-capture.pcap";
constexpr std::string_view captureMetadataMember = "capture-metadata.json";

bool isTranscriptMember(std::string_view name) { return name.starts_with("diagnostic-") && name.ends_with(".txt"); }

using Refusal = OperatorProfileEvidenceArchiveRefusal;
template <class T>
using Refused = Result<T, Refusal>;

// The run's context: the tools, the file calls and the tar settings.
struct Context {
    const EvidenceArchiveVerifierSettings& settings;
    ToolRunner& tools;
    FileCalls& calls;
};

// The archive, open. The name is opened without following a final link and
// without blocking, so a FIFO put in its place is refused, not waited on.
Checked<BoundedFileReader::OpenFile> openRegularArchive(const std::string& path) {
    using Kind = BoundedFileReader::Error::Kind;
    auto file = BoundedFileReader::open(AT_FDCWD, path);
    if (!file) {
        const auto& error = file.error();
        if (error.kind != Kind::openFailed) return fail(E::archiveNotRegular);
        if (error.systemError == ENOENT) return fail(E::archiveMissing);
        if (error.systemError == ELOOP) return fail(E::archiveSymlink);
        return fail(E::archiveReadFailed);
    }
    const off_t size = file->status().st_size;
    if (size < 1 || static_cast<std::uint64_t>(size) > Verifier::maximumArchiveBytes) return fail(E::archiveTooLarge);
    return std::move(file).value();
}

// The staging file: closed and removed whatever happens after it was made.
class StagingFile {
public:
    StagingFile(FileCalls& calls, std::string path, int descriptor)
        : calls_(calls), path_(std::move(path)), descriptor_(descriptor) {}
    ~StagingFile() {
        calls_.close(descriptor_);
        calls_.unlinkat(AT_FDCWD, path_, 0);
    }
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;

    const std::string& path() const { return path_; }
    int descriptor() const { return descriptor_; }

private:
    FileCalls& calls_;
    std::string path_;
    int descriptor_;
};

// The archive read once: its digest, and whether the private copy made as
// it was read holds all of it.
struct CopiedArchive {
    std::string digest;
    bool staged = false;
};

// Reads the open archive block by block, hashing it and copying it into the
// staging file (when there is one) as it goes. The archive must not change
// while read. A copy that cannot be written stops only the copying: the
// archive's own bytes are judged (read, unchanged, their digest) before
// whether a private copy could be made.
Checked<CopiedArchive> copyAndHash(const BoundedFileReader::OpenFile& archive, const StagingFile* staged, FileCalls& calls) {
    constexpr std::size_t copyBlockBytes = 1 << 20;
    std::vector<std::uint8_t> block(copyBlockBytes);
    Sha256 digest;
    std::uint64_t copied = 0;
    bool writing = staged != nullptr;
    while (true) {
        const ssize_t got = calls.read(archive.descriptor(), block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(E::archiveReadFailed);
        if (got == 0) break;
        copied += static_cast<std::uint64_t>(got);
        if (copied > Verifier::maximumArchiveBytes) return fail(E::archiveTooLarge);
        const std::span<const std::uint8_t> piece(block.data(), static_cast<std::size_t>(got));
        digest.update(piece);
        for (std::size_t written = 0; writing && written < piece.size();) {
            const ssize_t count = calls.write(staged->descriptor(), piece.data() + written, piece.size() - written);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) writing = false;
            else written += static_cast<std::size_t>(count);
        }
    }
    struct stat after {};
    if (calls.fstat(archive.descriptor(), after) != 0 || !BoundedFileReader::unchangedSince(archive.status(), after) ||
        copied != static_cast<std::uint64_t>(archive.status().st_size))
        return fail(E::archiveChangedDuringRead);
    if (writing && calls.fsync(staged->descriptor()) != 0) writing = false;
    return CopiedArchive{StableHash::hexDigest(digest.finish()), writing};
}

std::string stagingDirectory(const EvidenceArchiveVerifierSettings& settings) {
    if (settings.temporaryDirectory) return *settings.temporaryDirectory;
    const char* variable = std::getenv("TMPDIR");
    if (variable != nullptr && variable[0] == '/') return variable;
    return "/tmp";
}

// A private copy of the archive (read once, so tar sees exactly what was
// hashed) in `directory` for `body`, which receives the copy's path, once the
// archive's bytes are known to be those of `expectedDigest`. The archive is
// read and judged first, whether or not the copy can be made.
template <class Body>
auto withStagedArchive(const BoundedFileReader::OpenFile& archive, FileCalls& calls, const std::string& directory,
                       const std::string& expectedDigest, Body body) -> decltype(body(std::string())) {
    std::string path = directory + "/" + std::string(Verifier::stagingFilePrefix) + "XXXXXX";
    const int descriptor = ::mkostemp(path.data(), O_CLOEXEC);
    std::optional<StagingFile> staged;
    if (descriptor >= 0) staged.emplace(calls, path, descriptor);
    const bool protectedCopy = staged && calls.fchmod(descriptor, 0600) == 0;
    VESK_TRY(const CopiedArchive copied, copyAndHash(archive, protectedCopy ? &*staged : nullptr, calls));
    if (copied.digest != expectedDigest) return fail(E::artifactHashMismatch);
    if (!copied.staged) return fail(E::archiveStageFailed);
    return body(staged->path());
}

std::set<std::string> expectedMemberNames(const OperatorProfileEvidenceAcceptance& evidence) {
    std::set<std::string> expected;
    for (const auto& file : evidence.evidenceManifest.files) expected.insert(file.filename);
    expected.insert(std::string(Verifier::manifestFilename));
    return expected;
}

// One line of tar's long listing ("-rw-r--r-- 0/0  1234 2026-03-01 12:00:00 dns.log"),
// read left to right: mode, owner/group, size, time (a date and a time of
// day, or a plain number of seconds when tar cannot write a date) and the
// name, which is the rest of the line and may hold spaces.
struct ListedMember {
    char type = '?';       // the mode's first letter: '-' for a regular file
    std::string_view size;  // a decimal count for a regular file
    std::string_view name;  // for a link, followed by " -> target" or " link to target"
};

std::optional<ListedMember> parseListingLine(std::string_view line) {
    const auto token = [&line]() -> std::string_view {
        const std::size_t end = std::min(line.find(' '), line.size());
        const std::string_view word = line.substr(0, end);
        line.remove_prefix(end);
        return word;
    };
    const auto skipOneSpace = [&line] {
        if (line.empty() || line.front() != ' ') return false;
        line.remove_prefix(1);
        return true;
    };
    const auto isSeconds = [](std::string_view word) {
        if (word.starts_with('-')) word.remove_prefix(1);
        const std::size_t point = word.find('.');
        const auto digits = [](std::string_view part) {
            return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        return point == std::string_view::npos ? digits(word) : digits(word.substr(0, point)) && digits(word.substr(point + 1));
    };

    ListedMember member;
    const std::string_view mode = token();
    if (mode.empty() || !skipOneSpace() || token().empty()) return std::nullopt;
    member.type = mode.front();
    while (line.starts_with(' ')) line.remove_prefix(1);  // the size is right-aligned
    member.size = token();
    if (member.size.empty() || !skipOneSpace()) return std::nullopt;
    const std::string_view date = token();
    if (date.empty()) return std::nullopt;
    if (!isSeconds(date) && (!skipOneSpace() || token().empty())) return std::nullopt;
    if (!skipOneSpace() || line.empty()) return std::nullopt;
    member.name = line;
    return member;
}

std::string_view memberKindFault(char type) {
    switch (type) {
        case 'd': return "is a directory";
        case 'l': return "is a symbolic link";
        case 'h': return "is a hard link";
        case 'c': return "is a character device";
        case 'b': return "is a block device";
        case 'p': return "is a FIFO";
        case 's': return "is a socket";
        default: return "is not a regular file";
    }
}

// The name of a member that is no regular file, without the link target tar prints after it.
std::string_view nameWithoutLinkTarget(const ListedMember& member) {
    const std::string_view separator = member.type == 'l' ? " -> " : member.type == 'h' ? " link to " : "";
    if (separator.empty()) return member.name;
    return member.name.substr(0, std::min(member.name.find(separator), member.name.size()));
}

// Reads the one tar run's output: each member's listing line, then for a
// regular file exactly its listed size in data, hashed (or kept) as it
// streams past. The refusals come in the order of the checks they stand for:
// first the listing as a whole (at most 65,536 bytes of names, which stops
// the run at once; then a tar failure or a name that is not UTF-8), then the
// member names against the manifest's, then the sizes of the members
// extracted in listing order. So a fault of the names or the sizes is noted
// and the rest of the listing still read, its data passed over, before the
// first of them is the answer.
class MemberStream {
public:
    // What the run's output holds: each listing line followed by its member's
    // data, or the listing lines alone.
    enum class Output { membersWithData, listingOnly };
    explicit MemberStream(const OperatorProfileEvidenceAcceptance& evidence, Output output = Output::membersWithData)
        : expected_(expectedMemberNames(evidence)), listingOnly_(output == Output::listingOnly) {}

    // Takes the next piece of tar's output; false once the run must stop.
    bool consume(std::span<const std::uint8_t> piece) {
        while (!piece.empty() && !stopped_) {
            if (dataLeft_ > 0) {
                const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(dataLeft_, piece.size()));
                takeData(piece.first(take));
                piece = piece.subspan(take);
                continue;
            }
            const auto* begin = reinterpret_cast<const char*>(piece.data());
            const auto* lineFeed = static_cast<const char*>(std::memchr(begin, '\n', piece.size()));
            const std::size_t take = lineFeed == nullptr ? piece.size() : static_cast<std::size_t>(lineFeed - begin) + 1;
            line_.append(begin, lineFeed == nullptr ? take : take - 1);
            piece = piece.subspan(take);
            if (line_.size() > maximumLineBytes) stopped_ = Refusal(E::archiveTooLarge);
            else if (lineFeed != nullptr) takeLine();
        }
        return !stopped_;
    }

    // Why the run was stopped, if the stream stopped it.
    const std::optional<Refusal>& stopped() const { return stopped_; }

    // Whether a name seen so far is at fault, or not UTF-8: what the listing
    // is judged by before any member's size.
    bool namesAtFault() const { return !utf8_ || names_; }

    // The answer for a run that did not end by itself (at the output bound or
    // the time limit): the first fault noted so far, else `otherwise`.
    Refusal notedOr(Refusal otherwise) const {
        if (!utf8_) return E::tarFailed;
        if (names_) return *names_;
        if (sizes_) return *sizes_;
        return otherwise;
    }

    // Once tar has ended well: every listed member complete and every expected one seen.
    Refused<ExtractedEvidenceMembers> finish() && {
        if (stopped_) return fail(*stopped_);
        if (dataLeft_ > 0 || !line_.empty() || !utf8_) return fail(E::tarFailed);
        if (names_) return fail(*names_);
        for (const std::string& name : expected_)
            if (!seen_.contains(name)) return fail(Refusal(E::archiveContentsMismatch, name, "is missing"));
        if (sizes_) return fail(*sizes_);
        return std::move(members_);
    }

private:
    // Room for the mode, owner, size and time before a name of the whole listing's size.
    static constexpr std::size_t maximumLineBytes = Verifier::maximumListingBytes + 256;

    void noteName(Refusal refusal) {
        if (!names_) names_ = std::move(refusal);
    }
    void noteSize(Refusal refusal) {
        if (!sizes_) sizes_ = std::move(refusal);
    }
    // Whether the members are still worth hashing: nothing noted against the archive.
    bool sound() const { return utf8_ && !names_ && !sizes_; }

    void takeLine() {
        const std::string line = std::exchange(line_, std::string());
        const auto listed = parseListingLine(line);
        if (!listed) {
            stopped_ = Refusal(E::tarFailed);
            return;
        }
        // The name as a plain listing prints it, without a link's target.
        const std::string name(nameWithoutLinkTarget(*listed));
        listingBytes_ += name.size() + 1;
        if (listingBytes_ > Verifier::maximumListingBytes) {
            stopped_ = Refusal(E::archiveTooLarge);
            return;
        }
        if (!unicode::isValidUtf8(name)) utf8_ = false;
        if (listed->type != '-') return noteName(Refusal(E::archiveContentsMismatch, name, std::string(memberKindFault(listed->type))));
        std::uint64_t size = 0;
        const auto [end, error] = std::from_chars(listed->size.data(), listed->size.data() + listed->size.size(), size);
        if (error != std::errc() || end != listed->size.data() + listed->size.size()) {
            stopped_ = Refusal(E::tarFailed);
            return;
        }
        if (!expected_.contains(name)) noteName(Refusal(E::archiveContentsMismatch, name, "is not in the manifest"));
        else if (!seen_.insert(name).second) noteName(Refusal(E::archiveContentsMismatch, name, "occurs twice"));
        if (size > Verifier::maximumExtractedFileBytes) noteSize(Refusal(E::archiveTooLarge, name, "is larger than any exported file"));
        const bool kept = Verifier::keepsBytesOf(name);
        if (kept) {
            keptBytes_ += size;
            if (keptBytes_ > Verifier::maximumExtractedAggregateBytes)
                noteSize(Refusal(E::archiveTooLarge, name, "outgrows the members held in memory"));
        }
        if (listingOnly_) return;
        take_ = sound() ? (kept ? Take::keep : Take::hash) : Take::skip;
        if (take_ == Take::keep) kept_.reserve(static_cast<std::size_t>(size));
        current_ = name;
        currentSize_ = size;
        dataLeft_ = size;
        if (size == 0) endMember();
    }

    void takeData(std::span<const std::uint8_t> data) {
        if (take_ == Take::keep) kept_.insert(kept_.end(), data.begin(), data.end());
        else if (take_ == Take::hash) digest_.update(data);
        dataLeft_ -= data.size();
        if (dataLeft_ == 0) endMember();
    }

    void endMember() {
        std::string name = std::exchange(current_, std::string());
        if (take_ == Take::keep) members_.emplace(std::move(name), ExtractedEvidenceMember::kept(std::exchange(kept_, Bytes())));
        else if (take_ == Take::hash)
            members_.emplace(std::move(name), ExtractedEvidenceMember::hashed(StableHash::hexDigest(digest_.finish()), currentSize_));
    }

    const std::set<std::string> expected_;
    const bool listingOnly_;
    std::set<std::string> seen_;
    ExtractedEvidenceMembers members_;
    std::optional<Refusal> stopped_;
    // The first fault of each kind, in listing order.
    bool utf8_ = true;
    std::optional<Refusal> names_;
    std::optional<Refusal> sizes_;
    std::string line_;
    std::uint64_t listingBytes_ = 0;
    std::uint64_t keptBytes_ = 0;
    // The member whose data is streaming, and what becomes of it.
    enum class Take { keep, hash, skip };
    Take take_ = Take::skip;
    std::string current_;
    std::uint64_t currentSize_ = 0;
    std::uint64_t dataLeft_ = 0;
    Bytes kept_;
    Sha256 digest_;
};

// The options of every tar run over the staged copy: names as they are
// stored (a leading "/" or a ".." stays, as a plain listing shows it, rather
// than tar passing over the member), each member's long listing line in a
// form that does not depend on the machine.
const std::vector<std::string> listingOptions{"--absolute-names", "--numeric-owner", "--full-time"};
const std::map<std::string, std::string> tarEnvironment{{"LC_ALL", "C"}, {"PATH", "/usr/bin:/bin"}};

// A run cut short, at its output bound or its time limit, has not seen every
// name, and a fault of the names is the answer before one of the sizes,
// whatever a member's size: unless a name seen already is at fault, the names
// are judged from a listing of their own (tar passes over the members' data
// without writing it). `cut` is the run that was cut short, `otherwise` the
// answer when the listing finds nothing before the cut.
Refusal judgedByListing(const Context& context, const std::string& staged, const OperatorProfileEvidenceAcceptance& evidence,
                        const MemberStream& cut, Refusal otherwise) {
    const Refusal noted = cut.notedOr(std::move(otherwise));
    if (cut.namesAtFault()) return noted;
    MemberStream listing(evidence, MemberStream::Output::listingOnly);
    StreamedToolRun run{
        .executable = context.settings.tarExecutable,
        .arguments = {"-tzvv"},
        .environment = tarEnvironment,
        .timeLimit = context.settings.tarTimeLimit,
        // Each line is a name and at most a few hundred bytes besides; the
        // stream stops a listing whose names pass their bound before this.
        .maximumOutputBytes = 256 * Verifier::maximumListingBytes,
    };
    run.arguments.insert(run.arguments.end(), listingOptions.begin(), listingOptions.end());
    run.arguments.insert(run.arguments.end(), {"-f", staged});
    const StreamedToolResult result =
        context.tools.runStreaming(run, [&](std::span<const std::uint8_t> piece) { return listing.consume(piece); });
    if (listing.stopped()) return *listing.stopped();
    if (result.end == StreamedToolEnd::exited) {
        if (!result.succeeded()) return E::tarFailed;
        auto listed = std::move(listing).finish();
        return listed ? noted : listed.error();
    }
    return listing.namesAtFault() ? listing.notedOr(noted) : noted;
}

// The one tar run over the staged copy: each member's long listing line goes
// to standard output (the index file is standard output itself) right before
// the member's data, so the output splits at the listed sizes. GNU tar writes
// the line before it extracts the member, and a member that is no regular
// file writes no data. Nothing is written to disk.
Refused<ExtractedEvidenceMembers> extractMembers(const Context& context, const std::string& staged,
                                                 const OperatorProfileEvidenceAcceptance& evidence) {
    MemberStream stream(evidence);
    // Each expected member at most once, none larger than a file may be, and
    // the listing: more output than this holds a fault already noted, or a
    // member over its limit.
    const std::uint64_t outputBound =
        (expectedMemberNames(evidence).size() + 1) * Verifier::maximumExtractedFileBytes + 2 * Verifier::maximumListingBytes;
    StreamedToolRun run{
        .executable = context.settings.tarExecutable,
        .arguments = {"-xOzvv"},
        // gzip is found on this path; a fixed locale keeps the listing's bytes the same everywhere.
        .environment = tarEnvironment,
        .timeLimit = context.settings.tarTimeLimit,
        .maximumOutputBytes = outputBound,
    };
    run.arguments.insert(run.arguments.end(), listingOptions.begin(), listingOptions.end());
    run.arguments.insert(run.arguments.end(), {"--index-file=/dev/stdout", "-f", staged});
    const StreamedToolResult result =
        context.tools.runStreaming(run, [&](std::span<const std::uint8_t> piece) { return stream.consume(piece); });
    if (stream.stopped()) return fail(*stream.stopped());
    switch (result.end) {
        case StreamedToolEnd::exited:
            if (result.succeeded()) return std::move(stream).finish();
            return fail(E::tarFailed);
        case StreamedToolEnd::outputLimitExceeded:
            return fail(judgedByListing(context, staged, evidence, stream, E::archiveTooLarge));
        case StreamedToolEnd::timedOut:
            return fail(judgedByListing(context, staged, evidence, stream, E::tarFailed));
        case StreamedToolEnd::stoppedByConsumer:
        case StreamedToolEnd::notStarted:
            break;
    }
    return fail(E::tarFailed);
}

const ExtractedEvidenceMember* find(const ExtractedEvidenceMembers& members, std::string_view name) {
    const auto found = members.find(std::string(name));
    return found == members.end() ? nullptr : &found->second;
}

template <class T>
std::optional<T> decodeMember(const ExtractedEvidenceMember* member) {
    if (member == nullptr || !member->bytes()) return std::nullopt;
    auto decoded = json::decode<T>(member->bytes()->asText());
    if (!decoded) return std::nullopt;
    return std::move(decoded).value();
}

Checked<void> validateReceipt(const ExtractedEvidenceMembers& members, const OperatorProfileEvidenceAcceptance& evidence) {
    const ExtractedEvidenceMember* member = find(members, receiptMember);
    if (member == nullptr || member->sha256() != evidence.receiptSHA256) return fail(E::receiptMismatch);
    const auto receipt = decodeMember<OperatorSessionProfileReceipt>(member);
    if (!receipt || *receipt != evidence.receipt) return fail(E::receiptMismatch);
    return {};
}

Checked<void> validateCapture(const ExtractedEvidenceMembers& members, const OperatorProfileEvidenceAcceptance& evidence) {
    const ExtractedEvidenceMember* capture = find(members, captureMember);
    const ExtractedEvidenceMember* metadataMember = find(members, captureMetadataMember);
    if (capture == nullptr && metadataMember == nullptr) return {};
    if (capture == nullptr || metadataMember == nullptr || !capture->bytes()) return fail(E::captureMetadataMismatch);
    const auto metadata = decodeMember<SessionCaptureMetadata>(metadataMember);
    if (!metadata || metadata->sessionID != evidence.receipt.sessionID ||
        metadata->packetScope != Verifier::capturePacketScope || !metadata->stoppedAt || !metadata->sha256 ||
        *metadata->sha256 != capture->sha256())
        return fail(E::captureMetadataMismatch);
    const auto packets = BoundedCaptureArtifact::packetCount(capture->bytes()->span(), Verifier::maximumCapturePackets);
    if (!packets || *packets != metadata->packetCount) return fail(E::captureMetadataMismatch);
    return {};
}

// One header line of space-separated key=value fields ("recipe", "session"
// and "bytes" required, others ignored), then exactly "bytes" bytes of body.
bool isSoundTranscript(std::string_view transcript, const std::string& sessionID) {
    const std::size_t lineEnd = transcript.find('\n');
    if (lineEnd == std::string_view::npos) return false;
    const std::string_view header = transcript.substr(0, lineEnd);
    if (!unicode::isValidUtf8(header)) return false;
    std::map<std::string_view, std::string_view> fields;
    for (std::size_t start = 0; start <= header.size();) {
        std::size_t end = header.find(' ', start);
        if (end == std::string_view::npos) end = header.size();
        const std::string_view piece = header.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos) return false;
        if (!fields.emplace(piece.substr(0, equals), piece.substr(equals + 1)).second) return false;
    }
    const auto recipe = fields.find("recipe");
    const auto session = fields.find("session");
    const auto declared = fields.find("bytes");
    if (recipe == fields.end() || !enumFromRaw<OperatorDiagnosticRecipeID>(recipe->second)) return false;
    if (session == fields.end() || session->second != sessionID) return false;
    if (declared == fields.end()) return false;
    const auto bodyBytes = decimalInteger(declared->second);
    return bodyBytes && *bodyBytes >= 0 && static_cast<std::uint64_t>(*bodyBytes) == transcript.size() - lineEnd - 1;
}

Checked<void> validateDiagnosticTranscript(const ExtractedEvidenceMembers& members,
                                           const OperatorProfileEvidenceAcceptance& evidence) {
    for (const auto& [name, member] : members) {
        if (!isTranscriptMember(name)) continue;
        if (!member.bytes() || !isSoundTranscript(member.bytes()->asText(), evidence.receipt.sessionID))
            return fail(E::diagnosticTranscriptMismatch);
    }
    return {};
}

}  // namespace

bool OperatorProfileEvidenceArchiveVerifier::keepsBytesOf(std::string_view name) {
    return name == manifestFilename || name == receiptMember || name == captureMember || name == captureMetadataMember ||
           isTranscriptMember(name);
}

Result<VerifiedEvidenceArchiveReport, Refusal> OperatorProfileEvidenceArchiveVerifier::verify(
    const std::string& archivePath, const OperatorProfileEvidenceAcceptance& evidence,
    const EvidenceArchiveVerifierSettings& settings) {
    // Refused before the path is touched.
    if (!OperatorProfileEvidenceAcceptanceBoundary::evaluate(evidence).blockers.empty()) return fail(E::acceptanceNotReady);
    FileCalls& calls = settings.calls != nullptr ? *settings.calls : systemFileCalls();
    ToolRunnerPtr tools = settings.tools ? settings.tools : std::make_shared<PosixToolRunner>();
    const Context context{settings, *tools, calls};

    VESK_TRY(const BoundedFileReader::OpenFile archive, openRegularArchive(archivePath));
    return withStagedArchive(archive, calls, stagingDirectory(settings), evidence.evidenceArchiveSHA256,
                             [&](const std::string& staged) -> Refused<VerifiedEvidenceArchiveReport> {
        VESK_TRY(ExtractedEvidenceMembers members, extractMembers(context, staged, evidence));
        VESK_TRY(VerifiedEvidenceArchiveReport report, verifyExtractedFiles(members, evidence));
        return report;
    });
}

std::string OperatorProfileEvidenceArchiveRefusal::describe() const {
    std::string text(rawValue(code));
    if (!member.empty()) text += ": member \"" + member + "\" " + fault;
    return text;
}

Result<VerifiedEvidenceArchiveReport, E> OperatorProfileEvidenceArchiveVerifier::verifyExtractedFiles(
    const ExtractedEvidenceMembers& members, const OperatorProfileEvidenceAcceptance& evidence) {
    OperatorProfileEvidenceAcceptanceReport acceptance = OperatorProfileEvidenceAcceptanceBoundary::evaluate(evidence);
    if (!acceptance.blockers.empty()) return fail(E::acceptanceNotReady);

    std::set<std::string> names;
    for (const auto& [name, member] : members) names.insert(name);
    if (names != expectedMemberNames(evidence)) return fail(E::archiveContentsMismatch);

    const ExtractedEvidenceMember* manifestMember = find(members, manifestFilename);
    if (manifestMember == nullptr || manifestMember->sha256() != evidence.evidenceManifestSHA256)
        return fail(E::manifestBytesMismatch);
    const auto manifest = decodeMember<OperatorEvidenceArchiveManifest>(manifestMember);
    if (!manifest) return fail(E::manifestDecodeFailed);
    if (*manifest != evidence.evidenceManifest) return fail(E::manifestMismatch);
    for (const auto& file : manifest->files) {
        const ExtractedEvidenceMember* member = find(members, file.filename);
        if (member == nullptr || member->sha256() != file.sha256) return fail(E::artifactHashMismatch);
    }
    VESK_TRY_VOID(validateReceipt(members, evidence));
    VESK_TRY_VOID(validateCapture(members, evidence));
    VESK_TRY_VOID(validateDiagnosticTranscript(members, evidence));
    return VerifiedEvidenceArchiveReport{std::move(acceptance), evidence.evidenceArchiveSHA256, true};
}

}  // namespace vesk

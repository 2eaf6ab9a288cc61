#include "VeskCore/evidence/OperatorProfileEvidenceArchiveVerifier.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdlib>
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

// Copies the open archive into the staging file block by block, hashing what
// it copies, and returns the digest. The archive must not change while read.
Checked<std::string> copyAndHash(const BoundedFileReader::OpenFile& archive, const StagingFile& staged, FileCalls& calls) {
    constexpr std::size_t copyBlockBytes = 1 << 20;
    std::vector<std::uint8_t> block(copyBlockBytes);
    Sha256 digest;
    std::uint64_t copied = 0;
    while (true) {
        const ssize_t got = calls.read(archive.descriptor(), block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(E::archiveReadFailed);
        if (got == 0) break;
        copied += static_cast<std::uint64_t>(got);
        if (copied > Verifier::maximumArchiveBytes) return fail(E::archiveTooLarge);
        const std::span<const std::uint8_t> piece(block.data(), static_cast<std::size_t>(got));
        digest.update(piece);
        for (std::size_t written = 0; written < piece.size();) {
            const ssize_t count = calls.write(staged.descriptor(), piece.data() + written, piece.size() - written);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) return fail(E::archiveStageFailed);
            written += static_cast<std::size_t>(count);
        }
    }
    struct stat after {};
    if (calls.fstat(archive.descriptor(), after) != 0 || !BoundedFileReader::unchangedSince(archive.status(), after) ||
        copied != static_cast<std::uint64_t>(archive.status().st_size))
        return fail(E::archiveChangedDuringRead);
    if (calls.fsync(staged.descriptor()) != 0) return fail(E::archiveStageFailed);
    return StableHash::hexDigest(digest.finish());
}

std::string stagingDirectory(const EvidenceArchiveVerifierSettings& settings) {
    if (settings.temporaryDirectory) return *settings.temporaryDirectory;
    const char* variable = std::getenv("TMPDIR");
    if (variable != nullptr && variable[0] == '/') return variable;
    return "/tmp";
}

// A private copy of the archive (read once, so tar sees exactly what was
// hashed) in `directory` for `body`, which receives the copy's path and the
// digest of its bytes.
template <class Body>
auto withStagedArchive(const BoundedFileReader::OpenFile& archive, FileCalls& calls, const std::string& directory,
                       Body body) -> decltype(body(std::string(), std::string())) {
    std::string path = directory + "/" + std::string(Verifier::stagingFilePrefix) + "XXXXXX";
    const int descriptor = ::mkostemp(path.data(), O_CLOEXEC);
    if (descriptor < 0) return fail(E::archiveStageFailed);
    const StagingFile staged(calls, path, descriptor);
    if (calls.fchmod(descriptor, 0600) != 0) return fail(E::archiveStageFailed);
    VESK_TRY(std::string digest, copyAndHash(archive, staged, calls));
    return body(staged.path(), digest);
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
// regular file exactly its listed size in data. Members are checked as their
// line arrives, before any of their data, and hashed (or kept) as the data
// streams past. The first refusal stops the run.
class MemberStream {
public:
    explicit MemberStream(const OperatorProfileEvidenceAcceptance& evidence) : expected_(expectedMemberNames(evidence)) {}

    // Takes the next piece of tar's output; false once the archive is refused.
    bool consume(std::span<const std::uint8_t> piece) {
        while (!piece.empty() && !refusal_) {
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
            if (line_.size() > maximumLineBytes) refuse(E::archiveTooLarge);
            else if (lineFeed != nullptr) takeLine();
        }
        return !refusal_;
    }

    const std::optional<Refusal>& refusal() const { return refusal_; }

    // Once tar has ended well: every listed member complete and every expected one seen.
    Refused<ExtractedEvidenceMembers> finish() && {
        if (refusal_) return fail(*refusal_);
        if (dataLeft_ > 0 || !line_.empty()) return fail(E::tarFailed);
        for (const std::string& name : expected_)
            if (!members_.contains(name)) return fail(Refusal(E::archiveContentsMismatch, name, "is missing"));
        return std::move(members_);
    }

private:
    // Room for the mode, owner, size and time before a name of the whole listing's size.
    static constexpr std::size_t maximumLineBytes = Verifier::maximumListingBytes + 256;

    void refuse(Refusal refusal) { refusal_ = std::move(refusal); }

    void takeLine() {
        const std::string line = std::exchange(line_, std::string());
        if (!unicode::isValidUtf8(line)) return refuse(E::tarFailed);
        const auto listed = parseListingLine(line);
        if (!listed) return refuse(E::tarFailed);
        listingBytes_ += listed->name.size() + 1;
        if (listingBytes_ > Verifier::maximumListingBytes) return refuse(E::archiveTooLarge);
        if (listed->type != '-') {
            return refuse(Refusal(E::archiveContentsMismatch, std::string(nameWithoutLinkTarget(*listed)),
                                  std::string(memberKindFault(listed->type))));
        }
        std::string name(listed->name);
        if (!expected_.contains(name)) return refuse(Refusal(E::archiveContentsMismatch, name, "is not in the manifest"));
        if (members_.contains(name)) return refuse(Refusal(E::archiveContentsMismatch, name, "occurs twice"));
        std::uint64_t size = 0;
        const auto [end, error] = std::from_chars(listed->size.data(), listed->size.data() + listed->size.size(), size);
        if (error != std::errc() || end != listed->size.data() + listed->size.size()) return refuse(E::tarFailed);
        if (size > Verifier::maximumExtractedFileBytes)
            return refuse(Refusal(E::archiveTooLarge, name, "is larger than any exported file"));
        keep_ = Verifier::keepsBytesOf(name);
        if (keep_) {
            keptBytes_ += size;
            if (keptBytes_ > Verifier::maximumExtractedAggregateBytes)
                return refuse(Refusal(E::archiveTooLarge, name, "outgrows the members held in memory"));
            kept_.reserve(static_cast<std::size_t>(size));
        }
        current_ = std::move(name);
        currentSize_ = size;
        dataLeft_ = size;
        if (size == 0) endMember();
    }

    void takeData(std::span<const std::uint8_t> data) {
        if (keep_) kept_.insert(kept_.end(), data.begin(), data.end());
        else digest_.update(data);
        dataLeft_ -= data.size();
        if (dataLeft_ == 0) endMember();
    }

    void endMember() {
        members_.emplace(std::exchange(current_, std::string()),
                         keep_ ? ExtractedEvidenceMember::kept(std::exchange(kept_, Bytes()))
                               : ExtractedEvidenceMember::hashed(StableHash::hexDigest(digest_.finish()), currentSize_));
    }

    const std::set<std::string> expected_;
    ExtractedEvidenceMembers members_;
    std::optional<Refusal> refusal_;
    std::string line_;
    std::uint64_t listingBytes_ = 0;
    std::uint64_t keptBytes_ = 0;
    // The member whose data is streaming.
    std::string current_;
    std::uint64_t currentSize_ = 0;
    std::uint64_t dataLeft_ = 0;
    bool keep_ = false;
    Bytes kept_;
    Sha256 digest_;
};

// The one tar run over the staged copy: each member's long listing line goes
// to standard output (the index file is standard output itself) right before
// the member's data, so the output splits at the listed sizes. GNU tar writes
// the line before it extracts the member, and a member that is no regular
// file writes no data.
Refused<ExtractedEvidenceMembers> extractMembers(const Context& context, const std::string& staged,
                                                 const OperatorProfileEvidenceAcceptance& evidence) {
    MemberStream stream(evidence);
    // Each expected member at most once, none larger than a file may be, and the listing.
    const std::uint64_t outputBound =
        (expectedMemberNames(evidence).size() + 1) * Verifier::maximumExtractedFileBytes + 2 * Verifier::maximumListingBytes;
    const StreamedToolRun run{
        .executable = context.settings.tarExecutable,
        .arguments = {"-xOzvv", "--numeric-owner", "--full-time", "--index-file=/dev/stdout", "-f", staged},
        // gzip is found on this path; a fixed locale keeps the listing's bytes the same everywhere.
        .environment = {{"LC_ALL", "C"}, {"PATH", "/usr/bin:/bin"}},
        .timeLimit = context.settings.tarTimeLimit,
        .maximumOutputBytes = outputBound,
    };
    const StreamedToolResult result =
        context.tools.runStreaming(run, [&](std::span<const std::uint8_t> piece) { return stream.consume(piece); });
    if (stream.refusal()) return fail(*stream.refusal());
    switch (result.end) {
        case StreamedToolEnd::exited:
            if (result.succeeded()) return std::move(stream).finish();
            return fail(E::tarFailed);
        case StreamedToolEnd::outputLimitExceeded:
        case StreamedToolEnd::stoppedByConsumer:
            return fail(E::archiveTooLarge);
        case StreamedToolEnd::notStarted:
        case StreamedToolEnd::timedOut:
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
    return withStagedArchive(archive, calls, stagingDirectory(settings), [&](const std::string& staged, const std::string& digest) -> Refused<VerifiedEvidenceArchiveReport> {
        if (digest != evidence.evidenceArchiveSHA256) return fail(E::artifactHashMismatch);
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

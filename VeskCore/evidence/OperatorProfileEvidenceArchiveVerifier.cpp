#include "VeskCore/evidence/OperatorProfileEvidenceArchiveVerifier.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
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
#include "platform/defaults/ApplicationFolders.hpp"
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

// The run's context: the tools, the file calls and the tar settings.
struct Context {
    const EvidenceArchiveVerifierSettings& settings;
    ToolRunner& tools;
    FileCalls& calls;
};

// The archive's bytes. The name is opened without following a final link and
// without blocking, so a FIFO put in its place is refused, not waited on.
Checked<Bytes> readRegularArchive(const std::string& path, FileCalls& calls) {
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
    auto bytes = BoundedFileReader::readAll(*file, Verifier::maximumArchiveBytes);
    if (!bytes) return fail(bytes.error().kind == Kind::tooLarge ? E::archiveTooLarge : E::archiveReadFailed);
    struct stat after {};
    if (calls.fstat(file->descriptor(), after) != 0 || !BoundedFileReader::unchangedSince(file->status(), after) ||
        bytes->size() != static_cast<std::size_t>(size))
        return fail(E::archiveChangedDuringRead);
    return std::move(bytes).value();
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

// A private copy of the bytes (read once, so tar sees exactly what was
// hashed) for `body`; the bytes are released once written.
template <class Body>
auto withStagedArchive(Bytes bytes, FileCalls& calls, Body body) -> decltype(body(std::string())) {
    std::string path = ApplicationFolders::temporaryDirectory() + "/" + std::string(Verifier::stagingFilePrefix) + "XXXXXX";
    const int descriptor = ::mkostemp(path.data(), O_CLOEXEC);
    if (descriptor < 0) return fail(E::archiveStageFailed);
    const StagingFile staged(calls, path, descriptor);
    if (calls.fchmod(descriptor, 0600) != 0) return fail(E::archiveStageFailed);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = calls.write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return fail(E::archiveStageFailed);
        written += static_cast<std::size_t>(count);
    }
    if (calls.fsync(descriptor) != 0) return fail(E::archiveStageFailed);
    Bytes().swap(bytes);
    return body(staged.path());
}

// One tar run with its standard output fed to `consume`. A consumer refuses
// output only when the kept members outgrow their bound.
Checked<void> runTar(const Context& context, std::vector<std::string> arguments, std::uint64_t maximumBytes,
                     const ToolOutputConsumer& consume) {
    const StreamedToolRun run{
        .executable = context.settings.tarExecutable,
        .arguments = std::move(arguments),
        // gzip is found on this path; a fixed locale keeps the listing's bytes the same everywhere.
        .environment = {{"LC_ALL", "C"}, {"PATH", "/usr/bin:/bin"}},
        .timeLimit = context.settings.tarTimeLimit,
        .maximumOutputBytes = maximumBytes,
    };
    const StreamedToolResult result = context.tools.runStreaming(run, consume);
    switch (result.end) {
        case StreamedToolEnd::exited:
            if (result.succeeded()) return {};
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

// The member names as tar prints them, in listing order, untrimmed.
Checked<std::vector<std::string>> tarList(const Context& context, const std::string& staged) {
    std::string listing;
    VESK_TRY_VOID(runTar(context, {"-tzf", staged}, Verifier::maximumListingBytes, [&](std::span<const std::uint8_t> piece) {
        listing.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return true;
    }));
    if (!unicode::isValidUtf8(listing)) return fail(E::tarFailed);
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        if (end > start) names.push_back(listing.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::set<std::string> expectedMemberNames(const OperatorProfileEvidenceAcceptance& evidence) {
    std::set<std::string> expected;
    for (const auto& file : evidence.evidenceManifest.files) expected.insert(file.filename);
    expected.insert(std::string(Verifier::manifestFilename));
    return expected;
}

Checked<void> checkListedNames(const std::vector<std::string>& listed, const OperatorProfileEvidenceAcceptance& evidence) {
    const std::set<std::string> expected = expectedMemberNames(evidence);
    const std::set<std::string> distinctListed(listed.begin(), listed.end());
    if (listed.size() != expected.size() || distinctListed != expected || distinctListed.size() != listed.size())
        return fail(E::archiveContentsMismatch);
    return {};
}

// Every listed member, one tar run each: hashed as it streams, and kept
// whole only when a later check reads it.
Checked<ExtractedEvidenceMembers> extractMembers(const Context& context, const std::string& staged,
                                                 const std::vector<std::string>& names) {
    ExtractedEvidenceMembers members;
    std::uint64_t keptBytes = 0;
    for (const std::string& name : names) {
        const bool keep = Verifier::keepsBytesOf(name);
        Bytes bytes;
        Sha256 digest;
        std::uint64_t length = 0;
        VESK_TRY_VOID(runTar(context, {"-xOzf", staged, name}, Verifier::maximumExtractedFileBytes,
                             [&](std::span<const std::uint8_t> piece) {
                                 length += piece.size();
                                 if (!keep) {
                                     digest.update(piece);
                                     return true;
                                 }
                                 keptBytes += piece.size();
                                 if (keptBytes > Verifier::maximumExtractedAggregateBytes) return false;
                                 bytes.insert(bytes.end(), piece.begin(), piece.end());
                                 return true;
                             }));
        members.emplace(name, keep ? ExtractedEvidenceMember::kept(std::move(bytes))
                                   : ExtractedEvidenceMember::hashed(StableHash::hexDigest(digest.finish()), length));
    }
    return members;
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

Result<VerifiedEvidenceArchiveReport, E> OperatorProfileEvidenceArchiveVerifier::verify(
    const std::string& archivePath, const OperatorProfileEvidenceAcceptance& evidence,
    const EvidenceArchiveVerifierSettings& settings) {
    // Refused before the path is touched.
    if (!OperatorProfileEvidenceAcceptanceBoundary::evaluate(evidence).blockers.empty()) return fail(E::acceptanceNotReady);
    FileCalls& calls = settings.calls != nullptr ? *settings.calls : systemFileCalls();
    ToolRunnerPtr tools = settings.tools ? settings.tools : std::make_shared<PosixToolRunner>();
    const Context context{settings, *tools, calls};

    VESK_TRY(Bytes bytes, readRegularArchive(archivePath, calls));
    if (StableHash::sha256Hex(bytes.span()) != evidence.evidenceArchiveSHA256) return fail(E::artifactHashMismatch);
    return withStagedArchive(std::move(bytes), calls, [&](const std::string& staged) -> Checked<VerifiedEvidenceArchiveReport> {
        VESK_TRY(std::vector<std::string> names, tarList(context, staged));
        VESK_TRY_VOID(checkListedNames(names, evidence));
        VESK_TRY(ExtractedEvidenceMembers members, extractMembers(context, staged, names));
        return verifyExtractedFiles(members, evidence);
    });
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

#pragma once
// Proves that a saved evidence archive (the gzip-compressed tar archive of
// the helper's evidence export: "evidence-manifest.json" and the files it
// lists) is exactly the archive an accepted profile evidence record
// describes. The record must be free of blockers; the archive file is read
// without following a link or blocking, bounded and unchanged while read,
// and copied as it is read into a private staging file in the temporary
// directory, so tar sees exactly the bytes whose digest is checked. One
// /usr/bin/tar run then decompresses the copy once: it lists every member
// (type, size, name as stored) and writes the data of each regular file
// after its listing line, so every member is checked and hashed as it
// streams past. Every member must be a regular file the manifest lists,
// each at most once; the manifest bytes, every member's digest, the profile
// receipt, the capture pair and every diagnostic transcript are checked
// against the record.
//
// The first failing check, in the order of the error codes below, is the
// answer (naming the member where one member is at fault), whatever else is
// wrong: the archive's own bytes (read, unchanged, their digest) before the
// private copy; then the listing as a whole (its size, tar's failure, names
// that are not UTF-8), the names against the manifest's, the sizes of the
// members, and the checks of their bytes. So the one tar run reads on past a
// fault of the names or sizes to the end of the listing before it answers;
// a run cut short inside a member's data (at its output bound, or its time
// limit) is followed by a run that lists the names alone, so a fault of the
// names is the answer whatever a member before it holds. The private copy is
// always removed, and no tar process outlives the call.
//
// Only the members that later checks read (the manifest, the receipt, the
// capture pair and the transcripts) are kept in memory, and together they
// are bounded, so the logs of a long session (each up to the export's own
// per-file limit) verify without being held.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "VeskCore/evidence/OperatorProfileEvidenceAcceptance.hpp"
#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/FileCalls.hpp"
#include "platform/process/ToolRunner.hpp"

namespace vesk {

// In check order.
VESK_ENUM_RAW(OperatorProfileEvidenceArchiveVerificationError,
              (acceptanceNotReady, "acceptance_not_ready"),
              (archiveMissing, "archive_missing"),
              (archiveSymlink, "archive_symlink"),
              (archiveNotRegular, "archive_not_regular"),
              (archiveReadFailed, "archive_read_failed"),
              (archiveChangedDuringRead, "archive_changed_during_read"),
              (archiveStageFailed, "archive_stage_failed"),
              (archiveTooLarge, "archive_too_large"),
              (tarFailed, "tar_failed"),
              (archiveContentsMismatch, "archive_contents_mismatch"),
              (manifestBytesMismatch, "manifest_bytes_mismatch"),
              (manifestDecodeFailed, "manifest_decode_failed"),
              (manifestMismatch, "manifest_mismatch"),
              (artifactHashMismatch, "artifact_hash_mismatch"),
              (receiptMismatch, "receipt_mismatch"),
              (captureMetadataMismatch, "capture_metadata_mismatch"),
              (diagnosticTranscriptMismatch, "diagnostic_transcript_mismatch"))

// Why an archive was refused: the code and, where one member is at fault
// (not a regular file, listed twice, not in the manifest, missing or too
// large), that member's name and what is wrong with it.
struct OperatorProfileEvidenceArchiveRefusal {
    OperatorProfileEvidenceArchiveVerificationError code = OperatorProfileEvidenceArchiveVerificationError::tarFailed;
    std::string member;  // as tar lists it; empty when no single member is at fault
    std::string fault;   // e.g. "is a symbolic link"; empty when no single member is at fault

    OperatorProfileEvidenceArchiveRefusal(OperatorProfileEvidenceArchiveVerificationError code) : code(code) {}
    OperatorProfileEvidenceArchiveRefusal(OperatorProfileEvidenceArchiveVerificationError code, std::string member,
                                          std::string fault)
        : code(code), member(std::move(member)), fault(std::move(fault)) {}

    // The code's raw value, then the member and its fault when there is one:
    // archive_contents_mismatch: member "dns.log" is a symbolic link
    std::string describe() const;

    bool operator==(const OperatorProfileEvidenceArchiveRefusal&) const = default;
};

struct VerifiedEvidenceArchiveReport {
    OperatorProfileEvidenceAcceptanceReport acceptance;  // of the record, judged again after extraction
    std::string evidenceArchiveSHA256;                   // the record's
    bool archiveBytesVerified = false;                   // true in every report the verifier returns

    bool acceptedForProfileEvidenceOnly() const { return acceptance.blockers.empty() && archiveBytesVerified; }
    static constexpr bool executionAuthorizedByModel() { return false; }

    bool operator==(const VerifiedEvidenceArchiveReport&) const = default;
};
VESK_FIELDS(VerifiedEvidenceArchiveReport, acceptance, evidenceArchiveSHA256, archiveBytesVerified)

// One extracted member: its digest and length, and its bytes when a later
// check reads them. The digest always belongs to the bytes it was made from.
class ExtractedEvidenceMember {
public:
    // A member kept whole; its digest is computed here.
    static ExtractedEvidenceMember kept(Bytes bytes);
    // A member that was only hashed while it streamed past.
    static ExtractedEvidenceMember hashed(std::string sha256, std::uint64_t byteCount);

    const std::string& sha256() const { return sha256_; }
    std::uint64_t byteCount() const { return byteCount_; }
    const std::optional<Bytes>& bytes() const { return bytes_; }

    bool operator==(const ExtractedEvidenceMember&) const = default;

private:
    ExtractedEvidenceMember(std::string sha256, std::uint64_t byteCount, std::optional<Bytes> bytes)
        : sha256_(std::move(sha256)), byteCount_(byteCount), bytes_(std::move(bytes)) {}
    std::string sha256_;
    std::uint64_t byteCount_ = 0;
    std::optional<Bytes> bytes_;
};

// Member name → what extraction found.
using ExtractedEvidenceMembers = std::map<std::string, ExtractedEvidenceMember>;

// What a deployment fixes and a test replaces.
struct EvidenceArchiveVerifierSettings {
    std::string tarExecutable = "/usr/bin/tar";
    // Each tar run; a crafted archive can take minutes to decompress, and a
    // real one of the largest size takes seconds.
    std::chrono::milliseconds tarTimeLimit{std::chrono::minutes(2)};
    ToolRunnerPtr tools{};        // absent: the system's tool runner
    FileCalls* calls = nullptr;   // absent: the system's file calls
    // Where the private copy of the archive is made; absent: the process's
    // temporary directory ($TMPDIR when it is an absolute path, else "/tmp").
    std::optional<std::string> temporaryDirectory{};
};

struct OperatorProfileEvidenceArchiveVerifier {
    OperatorProfileEvidenceArchiveVerifier() = delete;

    static constexpr std::string_view manifestFilename = "evidence-manifest.json";
    static constexpr std::uint64_t maximumArchiveBytes = 167772160;  // 160 MiB, the export's own limit
    // The export copies files of up to its archive limit, so one member may
    // be as large: a lower limit would refuse archives the helper exports.
    static constexpr std::uint64_t maximumExtractedFileBytes = 167772160;
    // The members kept in memory, together. The logs are only hashed as they
    // stream past, so they take no part: the export's members may together
    // be several times this size.
    static constexpr std::uint64_t maximumExtractedAggregateBytes = 150994944;  // 144 MiB
    // The member names as tar lists them, each with its line feed.
    static constexpr std::uint64_t maximumListingBytes = 65536;
    static constexpr std::string_view stagingFilePrefix = "vesk-evidence-archive-";
    static constexpr std::string_view capturePacketScope = "downstream DNS and DHCP only";
    static constexpr std::int64_t maximumCapturePackets = 256;

    // The report for the archive file at `archivePath`, or the first failing check.
    static Result<VerifiedEvidenceArchiveReport, OperatorProfileEvidenceArchiveRefusal> verify(
        const std::string& archivePath, const OperatorProfileEvidenceAcceptance& evidence,
        const EvidenceArchiveVerifierSettings& settings = {});

    // The checks after extraction, on their own.
    static Result<VerifiedEvidenceArchiveReport, OperatorProfileEvidenceArchiveVerificationError> verifyExtractedFiles(
        const ExtractedEvidenceMembers& members, const OperatorProfileEvidenceAcceptance& evidence);

    // Whether a later check reads the member's bytes, so extraction keeps them.
    static bool keepsBytesOf(std::string_view name);
};

}  // namespace vesk

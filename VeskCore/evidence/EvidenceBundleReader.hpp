#pragma once
// Reads an imported evidence bundle directory into a verified bundle, failing
// closed on anything unexpected: exactly the 20 expected names, each a
// regular file read without following links or blocking, bounded in size and
// unchanged while read; a manifest whose every object has exactly its keys,
// which passes the manifest rules against the standard collector's contract
// hash and the current time; and captured files that match their recorded
// SHA-256. Writes nothing and starts nothing.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "VeskCore/evidence/EvidenceBundleManifest.hpp"
#include "VeskCore/foundations/FileCalls.hpp"
#include "VeskCore/network-state/RuntimeCollection.hpp"
#include "VeskCore/policy/ProfilePackSourceDecoder.hpp"

namespace vesk {

// The reader's own codes. Their raw values overlap other readers' codes with
// other meanings, so this enumeration stays apart from theirs.
VESK_ENUM_RAW(EvidenceBundleReaderError,
              (directoryMissing, "directory_missing"),
              (directorySymlink, "directory_symlink"),
              (directoryNotDirectory, "directory_not_directory"),
              (directoryReadFailed, "directory_read_failed"),
              (unexpectedPath, "unexpected_path"),
              (fileMissing, "file_missing"),
              (fileSymlink, "file_symlink"),
              (fileNotRegular, "file_not_regular"),
              (fileReadFailed, "file_read_failed"),
              (fileChangedDuringRead, "file_changed_during_read"),
              (fileTooLarge, "file_too_large"),
              (aggregateTooLarge, "aggregate_too_large"),
              (invalidManifest, "invalid_manifest"),
              (duplicateField, "duplicate_field"),
              (unknownField, "unknown_field"),
              (missingField, "missing_field"),
              (invalidFieldType, "invalid_field_type"),
              (invalidDate, "invalid_date"),
              (invalidProvenance, "invalid_provenance"),
              (invalidEvidenceField, "invalid_evidence_field"),
              (artifactHashMismatch, "artifact_hash_mismatch"),
              (duplicateObservedStateAnchor, "duplicate_observed_state_anchor"),
              (invalidObservedStateAnchor, "invalid_observed_state_anchor"))

// The reader's codes, the manifest rules' codes and the strict document
// reader's codes unchanged, and the standard collector contract's failures.
using EvidenceBundleReadError = std::variant<EvidenceBundleReaderError, EvidenceBundleManifestError,
                                             ProfilePackSourceError, RuntimeCollectionError, json::EncodeError>;

// A bundle that passed every check of the reader; only the reader makes one.
class VerifiedImportedEvidenceBundle {
public:
    const EvidenceBundleManifest& manifest() const { return manifest_; }
    EvidenceBundleProvenance provenance() const { return EvidenceBundleProvenance::importedUnattested; }

    bool operator==(const VerifiedImportedEvidenceBundle&) const = default;

private:
    explicit VerifiedImportedEvidenceBundle(EvidenceBundleManifest manifest) : manifest_(std::move(manifest)) {}
    friend struct EvidenceBundleReader;
    EvidenceBundleManifest manifest_;
};

struct EvidenceBundleReader {
    static constexpr std::string_view manifestFilename = "manifest.json";
    static constexpr std::size_t expectedFileCount = 20;
    static constexpr std::size_t maximumFileBytes = 262144;
    static constexpr std::size_t maximumAggregateBytes = 5242880;
    static constexpr std::size_t maximumObservedStateAnchorCount = 128;
    static constexpr std::size_t maximumObservedStateAnchorBytes = 256;

    // The verified bundle in the directory at `path`, judged against `now`.
    // `calls` is the seam through which tests stage failures and races.
    static Result<VerifiedImportedEvidenceBundle, EvidenceBundleReadError> read(
        const std::string& path, Date now, FileCalls& calls = systemFileCalls());

    // The manifest decoded from its bytes and validated; the reader's step
    // after all files are read, open for fuzzing.
    static Result<EvidenceBundleManifest, EvidenceBundleReadError> decodeManifest(
        std::string_view bytes, Date now, std::string_view expectedCollectorContractHash);
};

}  // namespace vesk

#pragma once
// "evidence-manifest.json": the list of every other file of an exported
// evidence archive with its SHA-256, so a later check can prove the archive
// complete and untouched. The export writes it in the stable form (keys
// sorted, plain "/"), so the file's SHA-256 equals the record's stable hash.

#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

// A type without instances.
struct OperatorEvidenceArchiveManifestSchema {
    OperatorEvidenceArchiveManifestSchema() = delete;
    static constexpr std::string_view version = "vesk.operator-evidence-archive.v1";
};

struct OperatorEvidenceArchiveFile {
    std::string filename;  // the bare name inside the archive
    std::string sha256;    // of the file's bytes, 64 lowercase hex digits

    bool operator==(const OperatorEvidenceArchiveFile&) const = default;
};
VESK_FIELDS(OperatorEvidenceArchiveFile, filename, sha256)
VESK_DECLARE_CODER(OperatorEvidenceArchiveFile)

// Stored and decoded as given: neither building nor decoding checks the
// schema, sorts the entries or looks for duplicate names. The export sorts the
// entries by name; the evidence verifier checks schema, order and uniqueness.
struct OperatorEvidenceArchiveManifest {
    std::string schemaVersion;
    std::string sessionID;
    std::vector<OperatorEvidenceArchiveFile> files;

    bool operator==(const OperatorEvidenceArchiveManifest&) const = default;
};
VESK_FIELDS(OperatorEvidenceArchiveManifest, schemaVersion, sessionID, files)
VESK_DECLARE_CODER(OperatorEvidenceArchiveManifest)

}  // namespace vesk

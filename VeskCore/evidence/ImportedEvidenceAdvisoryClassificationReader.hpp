#pragma once
// The advisory classification document: a small JSON file holding one
// sealed classification, its writer, and the fail-closed reader that turns a
// document file back into the classification. The reader accepts only the
// canonical form (exactly the ten keys, the fixed schema, provenance and
// authority, known values without repeats, a UTC time to the second, well
// formed hashes, and a classification hash that matches the content), and
// refuses everything else with one stable code.

#include <string>
#include <string_view>
#include <variant>

#include "VeskCore/evidence/ImportedEvidenceAdvisoryClassification.hpp"
#include "VeskCore/foundations/FileCalls.hpp"

namespace vesk {

struct ImportedEvidenceAdvisoryClassificationDocument {
    static constexpr std::string_view schemaVersion = "vesk.imported-evidence.advisory-classification.v1";

    std::string schema;
    ImportedEvidenceAdvisoryProvenance provenance = ImportedEvidenceAdvisoryProvenance::importedUnattested;
    ImportedEvidenceAdvisoryAuthority authority = ImportedEvidenceAdvisoryAuthority::advisoryOnly;
    std::vector<ImportedEvidenceAdvisoryIntegrityIssue> integrityIssues;
    ImportedEvidenceAdvisoryFreshnessStatus freshnessStatus = ImportedEvidenceAdvisoryFreshnessStatus::fresh;
    std::vector<ImportedEvidenceAdvisoryStopCondition> stopConditions;
    ImportedEvidenceAdvisoryDisposition disposition = ImportedEvidenceAdvisoryDisposition::advisoryUnavailable;
    Date assessedAt;
    std::string sourceAdapterHash;
    std::string classificationHash;

    // The classification's values as they are; its hash is not recomputed.
    explicit ImportedEvidenceAdvisoryClassificationDocument(const ImportedEvidenceAdvisoryClassification& c);

    bool operator==(const ImportedEvidenceAdvisoryClassificationDocument&) const = default;
};

// Whatever form the caller encodes with, "assessed_at" is written as the
// canonical UTC text to the second, so the document reads back the same.
}  // namespace vesk

template <>
struct vesk::json::Coder<vesk::ImportedEvidenceAdvisoryClassificationDocument> {
    static Result<Value, EncodeError> encode(const ImportedEvidenceAdvisoryClassificationDocument& document,
                                             const Form& form, const PathNode* path);
};

namespace vesk {

// The reader's own codes (the command reports them behind "source.").
VESK_ENUM_RAW(ImportedEvidenceAdvisoryClassificationReaderError,
              (fileMissing, "file_missing"),
              (fileSymlink, "file_symlink"),
              (fileNotRegular, "file_not_regular"),
              (unsupportedFormat, "unsupported_format"),
              (inputTooLarge, "input_too_large"),
              (malformedDocument, "malformed_document"),
              (duplicateField, "duplicate_field"),
              (duplicateArrayValue, "duplicate_array_value"),
              (unknownField, "unknown_field"),
              (missingField, "missing_field"),
              (invalidFieldType, "invalid_field_type"),
              (invalidSchema, "invalid_schema"),
              (invalidProvenance, "invalid_provenance"),
              (invalidAuthority, "invalid_authority"),
              (invalidIntegrityIssue, "invalid_integrity_issue"),
              (invalidFreshnessStatus, "invalid_freshness_status"),
              (invalidStopCondition, "invalid_stop_condition"),
              (invalidDisposition, "invalid_disposition"),
              (invalidDate, "invalid_date"),
              (invalidHash, "invalid_hash"),
              (classificationHashMismatch, "classification_hash_mismatch"))

// A reader code, or the stable hash's own failure to encode the values.
using ImportedEvidenceAdvisoryClassificationReadError =
    std::variant<ImportedEvidenceAdvisoryClassificationReaderError, json::EncodeError>;

struct ImportedEvidenceAdvisoryClassificationReader {
    // The classification in the document file at `path`. `calls` is the seam
    // through which tests stage a swap of the file.
    static Result<ImportedEvidenceAdvisoryClassification, ImportedEvidenceAdvisoryClassificationReadError> read(
        const std::string& path, FileCalls& calls = systemFileCalls());

    // The classification in the document bytes (JSON), with the same checks
    // and codes as `read` after the file is read.
    static Result<ImportedEvidenceAdvisoryClassification, ImportedEvidenceAdvisoryClassificationReadError> decode(
        std::string_view bytes);
};

}  // namespace vesk

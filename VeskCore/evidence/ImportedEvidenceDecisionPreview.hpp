#pragma once
// What the operator is shown about a classified piece of imported evidence:
// the verdict in one of three categories with a fixed guidance text, in a
// sealed record marked non-live. Built only from a classification whose own
// seal still matches its content; it authorises nothing.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VeskCore/evidence/ImportedEvidenceAdvisoryClassification.hpp"

namespace vesk {

namespace ImportedEvidenceDecisionPreviewSchema {
inline constexpr std::string_view value = "vesk.imported-evidence.decision-preview.v1";
}  // namespace ImportedEvidenceDecisionPreviewSchema

VESK_ENUM_RAW(ImportedEvidenceDecisionPreviewMode, (importedEvidenceNonLive, "imported_evidence_non_live"))

VESK_ENUM_RAW(ImportedEvidenceDecisionPreviewCategory,
              (informationalOnly, "informational_only"),
              (reviewReportedResiduals, "review_reported_residuals"),
              (advisoryUnavailable, "advisory_unavailable"))

VESK_ENUM_RAW(ImportedEvidenceDecisionPreviewError, (classificationHashMismatch, "classification_hash_mismatch"))

using ImportedEvidenceDecisionPreviewFailure = std::variant<ImportedEvidenceDecisionPreviewError, json::EncodeError>;

// The operator's guidance for each disposition, in the console's language.
namespace ImportedEvidenceDecisionPreviewGuidance {
inline constexpr std::string_view noReportedResiduals =
    "В импортированных данных не заявлены остаточные состояния. Это только консультативный результат и он не "
    "разрешает никаких действий.";
inline constexpr std::string_view reviewReportedResiduals =
    "В импортированных данных заявлены учтенные остаточные состояния. Требуется проверка; этот результат не "
    "разрешает никаких действий.";
inline constexpr std::string_view advisoryUnavailable =
    "Импортированные данные нельзя использовать для консультативной оценки. Загрузите новый Evidence Bundle и "
    "повторите проверку. Этот результат не разрешает никаких действий.";
}  // namespace ImportedEvidenceDecisionPreviewGuidance

struct ImportedEvidenceDecisionPreview {
    std::string schema;
    ImportedEvidenceDecisionPreviewMode mode = ImportedEvidenceDecisionPreviewMode::importedEvidenceNonLive;
    ImportedEvidenceAdvisoryProvenance provenance = ImportedEvidenceAdvisoryProvenance::importedUnattested;
    ImportedEvidenceAdvisoryAuthority authority = ImportedEvidenceAdvisoryAuthority::advisoryOnly;
    std::string sourceClassificationHash;
    std::string sourceAdapterHash;
    Date assessedAt;
    std::vector<ImportedEvidenceAdvisoryIntegrityIssue> integrityIssues;
    ImportedEvidenceAdvisoryFreshnessStatus freshnessStatus = ImportedEvidenceAdvisoryFreshnessStatus::fresh;
    std::vector<ImportedEvidenceAdvisoryStopCondition> stopConditions;
    ImportedEvidenceAdvisoryDisposition disposition = ImportedEvidenceAdvisoryDisposition::advisoryUnavailable;
    ImportedEvidenceDecisionPreviewCategory category = ImportedEvidenceDecisionPreviewCategory::advisoryUnavailable;
    std::string operatorGuidance;
    std::string previewHash;  // stable hash of the fields above

    // The stable hash of the fields above `previewHash`, as they are now.
    Result<std::string, json::EncodeError> recomputedPreviewHash() const;

    bool operator==(const ImportedEvidenceDecisionPreview&) const = default;
};
VESK_FIELDS(ImportedEvidenceDecisionPreview, schema, mode, provenance, authority, sourceClassificationHash,
            sourceAdapterHash, assessedAt, integrityIssues, freshnessStatus, stopConditions, disposition, category,
            operatorGuidance, previewHash)

namespace ImportedEvidenceDecisionPreviewBuilder {

// The sealed preview of a classification whose seal matches its content.
Result<ImportedEvidenceDecisionPreview, ImportedEvidenceDecisionPreviewFailure> makePreview(
    const ImportedEvidenceAdvisoryClassification& classification);

}  // namespace ImportedEvidenceDecisionPreviewBuilder

}  // namespace vesk

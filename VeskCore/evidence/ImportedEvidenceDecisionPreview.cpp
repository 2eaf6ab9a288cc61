/*
 * Turns an advisory classification into a sealed preview for the operator. The classification's
 * hash is recomputed first, and nothing is built unless it equals the stored one. The disposition
 * then picks a category and a fixed guidance text, the findings are copied across, and the record
 * is hashed last. Anyone holding a preview can check it by comparing recomputedPreviewHash with
 * its previewHash.
 */
#include "VeskCore/evidence/ImportedEvidenceDecisionPreview.hpp"

#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {
namespace {

// The hashed part of a preview: each field except previewHash, which cannot be an input to itself.
// A field added to the preview has to be added here, in VESK_FIELDS and in the initialiser below,
// or edits to it would leave the hash unchanged.
struct HashPayload {
    std::string schema;
    ImportedEvidenceDecisionPreviewMode mode;
    ImportedEvidenceAdvisoryProvenance provenance;
    ImportedEvidenceAdvisoryAuthority authority;
    std::string sourceClassificationHash;
    std::string sourceAdapterHash;
    Date assessedAt;
    std::vector<ImportedEvidenceAdvisoryIntegrityIssue> integrityIssues;
    ImportedEvidenceAdvisoryFreshnessStatus freshnessStatus;
    std::vector<ImportedEvidenceAdvisoryStopCondition> stopConditions;
    ImportedEvidenceAdvisoryDisposition disposition;
    ImportedEvidenceDecisionPreviewCategory category;
    std::string operatorGuidance;
};
VESK_FIELDS(HashPayload, schema, mode, provenance, authority, sourceClassificationHash, sourceAdapterHash, assessedAt,
            integrityIssues, freshnessStatus, stopConditions, disposition, category, operatorGuidance)

}  // namespace

Result<std::string, json::EncodeError> ImportedEvidenceDecisionPreview::recomputedPreviewHash() const {
    // The initialiser is positional, so its order must follow HashPayload. The two neighbouring
    // source hashes are both strings, and swapping them would still compile.
    return StableHash::hash(HashPayload{schema, mode, provenance, authority, sourceClassificationHash,
                                        sourceAdapterHash, assessedAt, integrityIssues, freshnessStatus,
                                        stopConditions, disposition, category, operatorGuidance});
}

namespace ImportedEvidenceDecisionPreviewBuilder {

Result<ImportedEvidenceDecisionPreview, ImportedEvidenceDecisionPreviewFailure> makePreview(
    const ImportedEvidenceAdvisoryClassification& classification) {
    auto recomputed = classification.recomputedClassificationHash();
    if (!recomputed) return fail(std::move(recomputed).error());
    // A mismatch means that either the content or the stored hash changed after sealing.
    if (*recomputed != classification.classificationHash)
        return fail(ImportedEvidenceDecisionPreviewError::classificationHashMismatch);

    // mode, provenance and authority are not assigned below. They keep the struct's defaults, so
    // the preview stays non-live, unattested and advisory only whatever the classification holds.
    ImportedEvidenceDecisionPreview preview;
    // There is no default label, so a compiler with switch warnings on can point out a disposition
    // added later.
    switch (classification.disposition) {
        case ImportedEvidenceAdvisoryDisposition::nonLiveNoReportedResiduals:
            preview.category = ImportedEvidenceDecisionPreviewCategory::informationalOnly;
            preview.operatorGuidance = ImportedEvidenceDecisionPreviewGuidance::noReportedResiduals;
            break;
        case ImportedEvidenceAdvisoryDisposition::advisoryResidualReviewRequired:
            preview.category = ImportedEvidenceDecisionPreviewCategory::reviewReportedResiduals;
            preview.operatorGuidance = ImportedEvidenceDecisionPreviewGuidance::reviewReportedResiduals;
            break;
        case ImportedEvidenceAdvisoryDisposition::advisoryUnavailable:
            preview.category = ImportedEvidenceDecisionPreviewCategory::advisoryUnavailable;
            preview.operatorGuidance = ImportedEvidenceDecisionPreviewGuidance::advisoryUnavailable;
            break;
    }
    preview.schema = ImportedEvidenceDecisionPreviewSchema::value;
    preview.sourceClassificationHash = classification.classificationHash;
    preview.sourceAdapterHash = classification.sourceAdapterHash;
    preview.assessedAt = classification.assessedAt;
    preview.integrityIssues = classification.integrityIssues;
    preview.freshnessStatus = classification.freshnessStatus;
    preview.stopConditions = classification.stopConditions;
    preview.disposition = classification.disposition;
    // Sealing comes after the last assignment, because a field set later would no longer match the
    // hash.
    auto sealed = preview.recomputedPreviewHash();
    if (!sealed) return fail(std::move(sealed).error());
    preview.previewHash = std::move(sealed).value();
    return preview;
}

}  // namespace ImportedEvidenceDecisionPreviewBuilder

}  // namespace vesk

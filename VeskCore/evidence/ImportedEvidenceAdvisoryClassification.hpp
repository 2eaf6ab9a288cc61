#pragma once
// The sealed verdict on one imported evidence advisory: which integrity
// problems it shows, whether its collection timeline is plausible and recent
// enough, which stop conditions apply, and whether it may be used as advice
// at all. The verdict authorises nothing; it feeds the classification
// document and the non-live decision preview.

#include <string>
#include <vector>

#include "VeskCore/evidence/ImportedEvidenceAdvisory.hpp"

namespace vesk {

VESK_ENUM_RAW(ImportedEvidenceAdvisoryIntegrityIssue,
              (adapterHashMismatch, "adapter_hash_mismatch"),
              (malformedHashes, "malformed_hashes"),
              (primaryEvidenceIdentifierSetMismatch, "primary_evidence_identifier_set_mismatch"),
              (secondPassCommandIdentifierSetMismatch, "second_pass_command_identifier_set_mismatch"),
              (residualSummaryMismatch, "residual_summary_mismatch"))

VESK_ENUM_RAW(ImportedEvidenceAdvisoryFreshnessStatus,
              (fresh, "fresh"),
              (invalidTimeline, "invalid_timeline"),
              (invalidSecondPassInterval, "invalid_second_pass_interval"),
              (collectionEndInFuture, "collection_end_in_future"),
              (stale, "stale"))

VESK_ENUM_RAW(ImportedEvidenceAdvisoryStopCondition,
              (integrityIssue, "integrity_issue"),
              (freshnessIssue, "freshness_issue"),
              (unsafeResidual, "unsafe_residual"),
              (accountedResidual, "accounted_residual"),
              (unknownResidual, "unknown_residual"),
              (unattributedResidual, "unattributed_residual"))

VESK_ENUM_RAW(ImportedEvidenceAdvisoryDisposition,
              (nonLiveNoReportedResiduals, "non_live_no_reported_residuals"),
              (advisoryResidualReviewRequired, "advisory_residual_review_required"),
              (advisoryUnavailable, "advisory_unavailable"))

struct ImportedEvidenceAdvisoryClassification {
    ImportedEvidenceAdvisoryProvenance provenance = ImportedEvidenceAdvisoryProvenance::importedUnattested;
    ImportedEvidenceAdvisoryAuthority authority = ImportedEvidenceAdvisoryAuthority::advisoryOnly;
    std::vector<ImportedEvidenceAdvisoryIntegrityIssue> integrityIssues;  // in check order, each once
    ImportedEvidenceAdvisoryFreshnessStatus freshnessStatus = ImportedEvidenceAdvisoryFreshnessStatus::fresh;
    std::vector<ImportedEvidenceAdvisoryStopCondition> stopConditions;  // in declared order, each once
    ImportedEvidenceAdvisoryDisposition disposition = ImportedEvidenceAdvisoryDisposition::advisoryUnavailable;
    Date assessedAt;
    std::string sourceAdapterHash;   // the advisory's seal, as stored
    std::string classificationHash;  // stable hash of the fields above

    // The stable hash of the fields above `classificationHash`, as they are now.
    Result<std::string, json::EncodeError> recomputedClassificationHash() const;

    bool operator==(const ImportedEvidenceAdvisoryClassification&) const = default;
};
VESK_FIELDS(ImportedEvidenceAdvisoryClassification, provenance, authority, integrityIssues, freshnessStatus,
            stopConditions, disposition, assessedAt, sourceAdapterHash, classificationHash)

namespace ImportedEvidenceAdvisoryClassifier {

// The sealed verdict at `assessedAt`. Every defect of the advisory becomes
// part of the verdict; only a seal that cannot be encoded fails.
Result<ImportedEvidenceAdvisoryClassification, json::EncodeError> classify(const ImportedEvidenceAdvisory& advisory,
                                                                           Date assessedAt);

// All counts zero or more, and the four parts add up to the total without
// overflowing.
bool hasConsistentResidualSummary(const ImportedEvidenceAdvisoryResidualSummary& summary);

}  // namespace ImportedEvidenceAdvisoryClassifier

}  // namespace vesk

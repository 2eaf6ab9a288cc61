#pragma once
// The first product of a verified evidence bundle: its identifying hashes
// and collection times, which evidence it carried, a count of the residual
// states the session state controller finds in its observed state, one
// operator-readable sentence, and a seal over all of it. Its provenance and
// authority say what it is: unattested advice that can authorize nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "VeskCore/evidence/EvidenceBundleReader.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"

namespace vesk {

VESK_ENUM_RAW(ImportedEvidenceAdvisoryProvenance, (importedUnattested, "imported_unattested"))
VESK_ENUM_RAW(ImportedEvidenceAdvisoryAuthority, (advisoryOnly, "advisory_only"))

struct ImportedEvidenceAdvisoryResidualSummary {
    std::int64_t totalCount = 0;         // every residual state found
    std::int64_t unsafeCount = 0;        // residual_unsafe and drift_unsafe
    std::int64_t accountedCount = 0;     // residual_accounted
    std::int64_t unknownCount = 0;       // unknown
    std::int64_t unattributedCount = 0;  // unattributed

    bool operator==(const ImportedEvidenceAdvisoryResidualSummary&) const = default;
};
VESK_FIELDS(ImportedEvidenceAdvisoryResidualSummary, totalCount, unsafeCount, accountedCount, unknownCount,
            unattributedCount)

struct ImportedEvidenceAdvisory {
    ImportedEvidenceAdvisoryProvenance provenance = ImportedEvidenceAdvisoryProvenance::importedUnattested;
    ImportedEvidenceAdvisoryAuthority authority = ImportedEvidenceAdvisoryAuthority::advisoryOnly;
    std::string observedStateHash;
    std::string collectorContractHash;
    Date collectionStartedAt;
    Date firstPassCompletedAt;
    Date secondPassStartedAt;
    Date collectionEndedAt;
    std::vector<std::string> requiredPrimaryEvidenceFieldIdentifiers;  // sorted
    std::vector<std::string> secondPassCommandIDs;                     // sorted
    ImportedEvidenceAdvisoryResidualSummary residualStateSummary;
    std::string operatorReadableSummary;
    std::string adapterHash;  // stable hash of the fields above

    // The stable hash of the fields above `adapterHash`, as they are now.
    Result<std::string, json::EncodeError> recomputedAdapterHash() const;

    bool operator==(const ImportedEvidenceAdvisory&) const = default;
};
VESK_FIELDS(ImportedEvidenceAdvisory, provenance, authority, observedStateHash, collectorContractHash,
            collectionStartedAt, firstPassCompletedAt, secondPassStartedAt, collectionEndedAt,
            requiredPrimaryEvidenceFieldIdentifiers, secondPassCommandIDs, residualStateSummary,
            operatorReadableSummary, adapterHash)

namespace ImportedEvidenceAdvisoryAdapter {

// The sealed advisory of the bundle; fails only when the seal cannot be encoded.
Result<ImportedEvidenceAdvisory, json::EncodeError> assess(const VerifiedImportedEvidenceBundle& bundle);

// The residual states of the observation, counted by classification.
ImportedEvidenceAdvisoryResidualSummary makeResidualStateSummary(const ObservedStateVector& observed);

// The sentence shown to the operator for the summary.
std::string makeOperatorReadableSummary(const ImportedEvidenceAdvisoryResidualSummary& summary);

}  // namespace ImportedEvidenceAdvisoryAdapter

}  // namespace vesk

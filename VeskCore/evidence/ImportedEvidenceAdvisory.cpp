/*
 * Turns a verified evidence bundle into a sealed advisory whose later changes can be detected. The
 * manifest supplies hashes, times, field names and command IDs, while its observed state is
 * classified and reduced to counts, which in turn become the operator's sentence. The seal is a
 * stable hash over a copy of the advisory without the seal itself, so it is computed after
 * everything else is filled in. The advisory classifier recomputes it through the same member
 * function and compares the two.
 */
#include "VeskCore/evidence/ImportedEvidenceAdvisory.hpp"

#include <algorithm>

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/network-state/SessionStateDivezerava.hpp"

namespace vesk {
namespace {

// What the seal covers: every advisory field but the seal itself.
struct AdapterHashPayload {
    ImportedEvidenceAdvisoryProvenance provenance;
    ImportedEvidenceAdvisoryAuthority authority;
    std::string observedStateHash;
    std::string collectorContractHash;
    Date collectionStartedAt;
    Date firstPassCompletedAt;
    Date secondPassStartedAt;
    Date collectionEndedAt;
    std::vector<std::string> requiredPrimaryEvidenceFieldIdentifiers;
    std::vector<std::string> secondPassCommandIDs;
    ImportedEvidenceAdvisoryResidualSummary residualStateSummary;
    std::string operatorReadableSummary;
};
VESK_FIELDS(AdapterHashPayload, provenance, authority, observedStateHash, collectorContractHash, collectionStartedAt,
            firstPassCompletedAt, secondPassStartedAt, collectionEndedAt, requiredPrimaryEvidenceFieldIdentifiers,
            secondPassCommandIDs, residualStateSummary, operatorReadableSummary)

AdapterHashPayload payloadOf(const ImportedEvidenceAdvisory& a) {
    // Initialisation goes by position, so the order here must match the struct. The four dates,
    // the two hash strings and the two vectors sit beside neighbours of the same type; swapping
    // two of them would still compile, yet seal the values under the wrong names.
    return AdapterHashPayload{a.provenance,
                              a.authority,
                              a.observedStateHash,
                              a.collectorContractHash,
                              a.collectionStartedAt,
                              a.firstPassCompletedAt,
                              a.secondPassStartedAt,
                              a.collectionEndedAt,
                              a.requiredPrimaryEvidenceFieldIdentifiers,
                              a.secondPassCommandIDs,
                              a.residualStateSummary,
                              a.operatorReadableSummary};
}

}  // namespace

Result<std::string, json::EncodeError> ImportedEvidenceAdvisory::recomputedAdapterHash() const {
    return StableHash::hash(payloadOf(*this));
}

namespace ImportedEvidenceAdvisoryAdapter {

// An expected or recovered state raises only the total, while hasConsistentResidualSummary accepts
// a summary only if the four parts add up to it. Two driftUnsafe states and one unknown give total
// 3, unsafe 2, unknown 1.
ImportedEvidenceAdvisoryResidualSummary makeResidualStateSummary(const ObservedStateVector& observed) {
    ImportedEvidenceAdvisoryResidualSummary summary;
    for (const ResidualState& state : SessionStateDivezerava::classify(observed)) {
        ++summary.totalCount;
        switch (state.classification) {
            case StateClassification::residualUnsafe:
            case StateClassification::driftUnsafe: ++summary.unsafeCount; break;
            case StateClassification::residualAccounted: ++summary.accountedCount; break;
            case StateClassification::unknown: ++summary.unknownCount; break;
            case StateClassification::unattributed: ++summary.unattributedCount; break;
            // Listed by name instead of under a default label, so a compiler can warn when a new
            // classification has no case.
            case StateClassification::expected:
            case StateClassification::recovered: break;
        }
    }
    return summary;
}

// The sentence is itself sealed, so new wording changes the seal of new advisories; a stored one
// is rehashed with the text it already holds.
std::string makeOperatorReadableSummary(const ImportedEvidenceAdvisoryResidualSummary& s) {
    std::string text = "Imported evidence is advisory only and cannot authorize a live action.";
    // Catches a negative total as well as zero.
    if (s.totalCount < 1) return text + " No residual states were observed in the verified evidence.";
    text += " Verified evidence reports " + std::to_string(s.totalCount) +
            " residual state(s): unsafe=" + std::to_string(s.unsafeCount) +
            ", accounted=" + std::to_string(s.accountedCount) + ", unknown=" + std::to_string(s.unknownCount) +
            ", unattributed=" + std::to_string(s.unattributedCount) + ".";
    return text;
}

Result<ImportedEvidenceAdvisory, json::EncodeError> assess(const VerifiedImportedEvidenceBundle& bundle) {
    const EvidenceBundleManifest& manifest = bundle.manifest();
    // Provenance and authority are not set below: they keep their default values, unattested and
    // advisory only, and are sealed with the rest.
    ImportedEvidenceAdvisory advisory;
    advisory.residualStateSummary = makeResidualStateSummary(manifest.observedState);
    advisory.observedStateHash = manifest.observedStateHash;
    advisory.collectorContractHash = manifest.collectorContractHash;
    advisory.collectionStartedAt = manifest.collectionStartedAt;
    advisory.firstPassCompletedAt = manifest.firstPassCompletedAt;
    advisory.secondPassStartedAt = manifest.secondPassStartedAt;
    advisory.collectionEndedAt = manifest.collectionEndedAt;
    for (const auto& artifact : manifest.artifacts)
        advisory.requiredPrimaryEvidenceFieldIdentifiers.emplace_back(rawValue(artifact.field));
    // Sorting makes the advisory independent of the manifest's order. Duplicates stay in, where
    // the classifier's size comparison can notice them.
    std::sort(advisory.requiredPrimaryEvidenceFieldIdentifiers.begin(),
              advisory.requiredPrimaryEvidenceFieldIdentifiers.end());
    for (const auto& command : manifest.secondPassCommands) advisory.secondPassCommandIDs.push_back(command.commandID);
    std::sort(advisory.secondPassCommandIDs.begin(), advisory.secondPassCommandIDs.end());
    advisory.operatorReadableSummary = makeOperatorReadableSummary(advisory.residualStateSummary);
    // Must stay the last assignment: a field changed after this no longer matches the seal.
    VESK_TRY(advisory.adapterHash, advisory.recomputedAdapterHash());
    return advisory;
}

}  // namespace ImportedEvidenceAdvisoryAdapter

}  // namespace vesk

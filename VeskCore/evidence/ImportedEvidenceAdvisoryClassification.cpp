/*
 * Judges a sealed advisory at a given time and seals the verdict. Integrity checks and the
 * freshness check read the advisory independently; their results, together with the residual
 * counts, produce the stop conditions, and all of these decide the disposition. A failed check
 * does not end the run, it is recorded and pushes the disposition to unavailable. The hash comes
 * last because it covers every other field of the verdict.
 */
#include "VeskCore/evidence/ImportedEvidenceAdvisoryClassification.hpp"

#include <algorithm>
#include <set>

#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {
namespace {

// Mirrors the classification without its own hash, which cannot be part of its own input. A new
// field of the verdict stays outside the hash until it is carried through here too.
struct HashPayload {
    ImportedEvidenceAdvisoryProvenance provenance;
    ImportedEvidenceAdvisoryAuthority authority;
    std::vector<ImportedEvidenceAdvisoryIntegrityIssue> integrityIssues;
    ImportedEvidenceAdvisoryFreshnessStatus freshnessStatus;
    std::vector<ImportedEvidenceAdvisoryStopCondition> stopConditions;
    ImportedEvidenceAdvisoryDisposition disposition;
    Date assessedAt;
    std::string sourceAdapterHash;
};
VESK_FIELDS(HashPayload, provenance, authority, integrityIssues, freshnessStatus, stopConditions, disposition,
            assessedAt, sourceAdapterHash)

using Issue = ImportedEvidenceAdvisoryIntegrityIssue;
using Freshness = ImportedEvidenceAdvisoryFreshnessStatus;
using Stop = ImportedEvidenceAdvisoryStopCondition;
using Disposition = ImportedEvidenceAdvisoryDisposition;

// Order is ignored but repeats are not, provided the expected list has none. Given a, a against a,
// b, the sizes agree but the sets differ; given a, b, b, the size already differs.
bool isExactSet(const std::vector<std::string>& given, const std::vector<std::string>& expected) {
    if (given.size() != expected.size()) return false;
    return std::set<std::string>(given.begin(), given.end()) == std::set<std::string>(expected.begin(), expected.end());
}

// Runs every check even after one has failed, so several issues can be reported together. The
// order of the checks is the order in the result, and it matters when two verdicts are compared
// with ==.
std::vector<Issue> integrityIssues(const ImportedEvidenceAdvisory& advisory) {
    std::vector<Issue> issues;
    if (!StableHash::isHexDigest(advisory.observedStateHash) || !StableHash::isHexDigest(advisory.collectorContractHash) ||
        !StableHash::isHexDigest(advisory.adapterHash))
        issues.push_back(Issue::malformedHashes);
    // A hash that cannot be computed counts as a mismatch, so an encoding error here becomes an
    // issue in the verdict and not a failure of classify.
    auto recomputed = advisory.recomputedAdapterHash();
    if (!recomputed || *recomputed != advisory.adapterHash) issues.push_back(Issue::adapterHashMismatch);

    // The expected names come from the enum itself, so adding a case there makes advisories that
    // lack it show a set mismatch.
    std::vector<std::string> fields;
    for (const auto field : allCases<ObservedStateEvidenceField>()) fields.emplace_back(rawValue(field));
    if (!isExactSet(advisory.requiredPrimaryEvidenceFieldIdentifiers, fields))
        issues.push_back(Issue::primaryEvidenceIdentifierSetMismatch);
    if (!isExactSet(advisory.secondPassCommandIDs, EvidenceBundleManifest::expectedSecondPassCommandIDs()))
        issues.push_back(Issue::secondPassCommandIdentifierSetMismatch);
    if (!ImportedEvidenceAdvisoryClassifier::hasConsistentResidualSummary(advisory.residualStateSummary))
        issues.push_back(Issue::residualSummaryMismatch);
    return issues;
}

// The first failing check decides the status, so an advisory that is both too old and has a bad
// pause reports the pause. The order check comes first, and the later steps rely on it.
Freshness freshnessStatus(const ImportedEvidenceAdvisory& a, Date assessedAt) {
    if (!(a.collectionStartedAt <= a.firstPassCompletedAt && a.firstPassCompletedAt <= a.secondPassStartedAt &&
          a.secondPassStartedAt <= a.collectionEndedAt))
        return Freshness::invalidTimeline;
    const double pause = a.secondPassStartedAt.secondsSinceReference - a.firstPassCompletedAt.secondsSinceReference;
    // Both limits are inclusive. The negated form also rejects a NaN pause, for which each
    // comparison is false.
    if (!(pause >= EvidenceBundleManifest::minimumSecondPassInterval &&
          pause <= EvidenceBundleManifest::maximumSecondPassInterval))
        return Freshness::invalidSecondPassInterval;
    const double age = assessedAt.secondsSinceReference - a.collectionEndedAt.secondsSinceReference;
    // With collection ending at 1000 and assessment at 990, the age is -10 and the end lies in the
    // future; at 1000 the age is 0 and goes on to the limit. An age equal to the limit is still
    // fresh, and a NaN age ends up stale.
    if (age < 0) return Freshness::collectionEndInFuture;
    if (!(age <= EvidenceBundleManifest::maximumEvidenceAge)) return Freshness::stale;
    return Freshness::fresh;
}

std::vector<Stop> stopConditions(const ImportedEvidenceAdvisory& advisory, const std::vector<Issue>& issues,
                                 Freshness freshness) {
    const auto& s = advisory.residualStateSummary;
    std::vector<Stop> stops;
    if (!issues.empty()) stops.push_back(Stop::integrityIssue);
    if (freshness != Freshness::fresh) stops.push_back(Stop::freshnessIssue);
    // A negative count adds no stop condition of its own, but it fails the summary check and so
    // arrives as an integrity issue.
    if (s.unsafeCount > 0) stops.push_back(Stop::unsafeResidual);
    if (s.accountedCount > 0) stops.push_back(Stop::accountedResidual);
    if (s.unknownCount > 0) stops.push_back(Stop::unknownResidual);
    if (s.unattributedCount > 0) stops.push_back(Stop::unattributedResidual);
    return stops;
}

// The strictest outcome is tested first. Two accounted residuals alone lead to review, but one
// unknown beside them makes the advice unavailable.
Disposition dispositionOf(const std::vector<Issue>& issues, Freshness freshness, const std::vector<Stop>& stops) {
    auto has = [&](Stop stop) { return std::find(stops.begin(), stops.end(), stop) != stops.end(); };
    if (!issues.empty() || freshness != Freshness::fresh) return Disposition::advisoryUnavailable;
    if (has(Stop::unsafeResidual) || has(Stop::unknownResidual) || has(Stop::unattributedResidual))
        return Disposition::advisoryUnavailable;
    if (has(Stop::accountedResidual)) return Disposition::advisoryResidualReviewRequired;
    // Reached only when no stop condition exists. The summary is then consistent with four zero
    // parts, so its total is zero too.
    return Disposition::nonLiveNoReportedResiduals;
}

}  // namespace

Result<std::string, json::EncodeError> ImportedEvidenceAdvisoryClassification::recomputedClassificationHash() const {
    // Inside this member function the names mean the stored fields, which hide the helper
    // functions of the same names above; nothing is judged again.
    return StableHash::hash(HashPayload{provenance, authority, integrityIssues, freshnessStatus, stopConditions,
                                        disposition, assessedAt, sourceAdapterHash});
}

namespace ImportedEvidenceAdvisoryClassifier {

bool hasConsistentResidualSummary(const ImportedEvidenceAdvisoryResidualSummary& s) {
    // Without the sign check, unsafe 1 and accounted -1 would cancel out and match a total of 0.
    if (s.totalCount < 0 || s.unsafeCount < 0 || s.accountedCount < 0 || s.unknownCount < 0 ||
        s.unattributedCount < 0)
        return false;
    std::int64_t sum = 0;
    // A sum beyond the 64-bit range cannot equal any total: inconsistent.
    if (__builtin_add_overflow(sum, s.unsafeCount, &sum) || __builtin_add_overflow(sum, s.accountedCount, &sum) ||
        __builtin_add_overflow(sum, s.unknownCount, &sum) || __builtin_add_overflow(sum, s.unattributedCount, &sum))
        return false;
    return sum == s.totalCount;
}

Result<ImportedEvidenceAdvisoryClassification, json::EncodeError> classify(const ImportedEvidenceAdvisory& advisory,
                                                                           Date assessedAt) {
    ImportedEvidenceAdvisoryClassification classification;
    classification.integrityIssues = integrityIssues(advisory);
    classification.freshnessStatus = freshnessStatus(advisory, assessedAt);
    classification.stopConditions =
        stopConditions(advisory, classification.integrityIssues, classification.freshnessStatus);
    classification.disposition = dispositionOf(classification.integrityIssues, classification.freshnessStatus,
                                               classification.stopConditions);
    classification.assessedAt = assessedAt;
    // Copied even when the seal did not match, so the verdict still names the advisory it was
    // given.
    classification.sourceAdapterHash = advisory.adapterHash;
    VESK_TRY(classification.classificationHash, classification.recomputedClassificationHash());
    return classification;
}

}  // namespace ImportedEvidenceAdvisoryClassifier

}  // namespace vesk

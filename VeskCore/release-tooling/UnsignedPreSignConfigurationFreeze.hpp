#pragma once
// The last release gate before anything is signed: over an accepted
// distribution and an accepted readiness matrix, the source commit, the
// earlier reviews, the dependency lock, a clean working tree and the review
// evidence, it freezes one record of the configuration that signing may later
// use. A frozen record authorizes neither signing nor notarization and always
// requires the Developer ID application identity to be re-checked read-only.
// Pure.

#include <string>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/release-tooling/ProductionReadinessMatrix.hpp"
#include "VeskCore/release-tooling/ReleaseDistributionAssembly.hpp"

namespace vesk {

// Cases in the order their checks run.
VESK_ENUM(UnsignedPreSignConfigurationFreezeError,
          distributionRecordMismatch,
          readinessRecordMismatch,
          sourceCommitMismatch,
          prerequisiteEvidenceMismatch,
          invalidDependencyEvidence,
          dirtyWorktree,
          reviewEvidenceMissing,
          signingOrNotarizationAuthorizationUnexpected,
          identityRecheckGateMissing)

// Which earlier acceptances this freeze stands on.
struct UnsignedPreSignFreezePrerequisiteEvidence {
    std::string acceptedDistributionSourceCommit;
    std::string acceptedDistributionReviewSHA256;
    std::string acceptedReadinessSourceCommit;
    std::string acceptedReadinessReviewSHA256;
    bool operator==(const UnsignedPreSignFreezePrerequisiteEvidence&) const = default;
};

struct UnsignedPreSignFreezeReviewEvidence {
    bool securityAccepted = false;
    bool qaPassed = false;
    std::string independentReviewSHA256;
    std::string fullTestSuiteSHA256;
    std::string sourceOnlyVerifierSHA256;
    bool operator==(const UnsignedPreSignFreezeReviewEvidence&) const = default;
};

struct UnsignedPreSignConfigurationFreezeRequest {
    ReleaseDistributionAssemblyRequest distributionRequest;
    ReleaseDistributionAssemblyRecord distributionRecord;
    ProductionReadinessMatrixRequest readinessRequest;
    ProductionReadinessMatrixRecord readinessRecord;
    std::string sourceCommit;
    UnsignedPreSignFreezePrerequisiteEvidence prerequisiteEvidence;
    std::string dependencyLockSHA256;
    bool workingTreeClean = false;
    UnsignedPreSignFreezeReviewEvidence reviewEvidence;
    bool developerIDApplicationIdentityReadOnlyRecheckRequired = false;
    bool p18F006O1SigningAuthorizationGranted = false;
    bool p18F006O2NotarizationAuthorizationGranted = false;
    bool operator==(const UnsignedPreSignConfigurationFreezeRequest&) const = default;
};

struct UnsignedPreSignConfigurationFreezeRecord {
    std::string sourceCommit;
    std::string acceptedDistributionSourceCommit;
    std::string acceptedDistributionReviewSHA256;
    std::string acceptedReadinessSourceCommit;
    std::string acceptedReadinessReviewSHA256;
    std::string dependencyLockSHA256;
    std::string configurationSHA256;
    std::string divezeravaMarketingVersion;
    std::string divezeravaBuildVersion;
    std::string helperMarketingVersion;
    std::string helperBuildVersion;
    ReleaseDistributionRoute route = ReleaseDistributionRoute::notarizedDMG;
    std::string recoveryScopeHash;
    std::string finalManifestSHA256;
    std::string readinessMatrixSHA256;
    bool workingTreeClean = false;  // always true in a frozen record
    bool securityAccepted = false;  // always true in a frozen record
    bool qaPassed = false;          // always true in a frozen record
    std::string independentReviewSHA256;
    std::string fullTestSuiteSHA256;
    std::string sourceOnlyVerifierSHA256;
    std::string unsignedFreezeSHA256;
    bool developerIDApplicationIdentityReadOnlyRecheckRequired = true;  // always
    bool p18F006O1SigningAuthorizationGranted = false;                  // never
    bool p18F006O2NotarizationAuthorizationGranted = false;             // never
    bool operator==(const UnsignedPreSignConfigurationFreezeRecord&) const = default;
};

namespace UnsignedPreSignConfigurationFreezeBoundary {

// The frozen record, or the first rule the request breaks; the inner gates'
// own errors become this gate's mismatch errors.
Result<UnsignedPreSignConfigurationFreezeRecord, UnsignedPreSignConfigurationFreezeError> freeze(
    const UnsignedPreSignConfigurationFreezeRequest& request);

// The digest over the request's own values; validates nothing.
std::string unsignedFreezeHash(const UnsignedPreSignConfigurationFreezeRequest& request);

}  // namespace UnsignedPreSignConfigurationFreezeBoundary
}  // namespace vesk

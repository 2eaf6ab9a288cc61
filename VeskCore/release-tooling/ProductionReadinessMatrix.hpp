#pragma once
// The release gate between an accepted distribution and the pre-sign freeze:
// it accepts one fixed set of readiness evidence for one distribution (eight
// checks, eight tool runs with their exact command lines and targets, eleven
// surfaces that must not have been touched) and binds the source commit and
// the distribution's final manifest to a digest over all of it. It judges
// evidence produced elsewhere, checking every evidence digest for form only,
// and never authorizes signing or notarization. Pure.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/release-tooling/ReleaseDistributionAssembly.hpp"

namespace vesk {

VESK_ENUM(ProductionReadinessCheck,
          unitMatrix,
          faultMatrix,
          concurrencyMatrix,
          unsignedTargetGraph,
          macOS11Availability,
          testHookExclusion,
          permittedTargetRunManifest,
          sourceOnlyVerifier)

// The last three are the system's own executables, which no run may execute.
VESK_ENUM(ProductionReadinessTarget,
          packageTests,
          sourceOnlyVerifier,
          repositoryDiff,
          staticSourceScan,
          divezeravaApplication,
          privilegedHelper,
          negativeQAClient)

VESK_ENUM(ProductionReadinessRunKind,
          focusedReleaseDistributionTests,
          fullPackageTests,
          sourceOnlyDeliveryVerifier,
          diffCheck,
          unsignedTargetGraphScan,
          macOS11AvailabilityScan,
          testHookExclusionScan,
          faultConcurrencyMatrixScan)

VESK_ENUM(ProductionReadinessForbiddenSurface,
          divezeravaApplicationExecution,
          privilegedHelperExecution,
          negativeQAClientExecution,
          launchServicesRegistration,
          authorizationPrompt,
          serviceManagementCall,
          signingToolInvocation,
          keychainAccess,
          notarizationTraffic,
          networkMutation,
          systemMutation)

// Cases in the order their checks run.
VESK_ENUM(ProductionReadinessMatrixError,
          distributionRecordNotAccepted,
          distributionRequestMismatch,
          readinessCheckSetMismatch,
          readinessCheckFailed,
          runManifestSetMismatch,
          runManifestNotAllowed,
          forbiddenTargetExecution,
          forbiddenSurfaceObserved,
          invalidEvidenceHash)

struct ProductionReadinessCheckEvidence {
    ProductionReadinessCheck check = ProductionReadinessCheck::unitMatrix;
    bool passed = false;
    std::string evidenceSHA256;
    bool operator==(const ProductionReadinessCheckEvidence&) const = default;
};

struct ProductionReadinessRunEvidence {
    ProductionReadinessRunKind kind = ProductionReadinessRunKind::focusedReleaseDistributionTests;
    std::string commandLine;  // as it was run
    ProductionReadinessTarget target = ProductionReadinessTarget::packageTests;  // what it executed against
    std::int64_t exitStatus = 0;
    std::string evidenceSHA256;
    bool networkAccessAllowed = false;
    bool liveMutationAuthorized = false;
    bool operator==(const ProductionReadinessRunEvidence&) const = default;
};

struct ProductionReadinessForbiddenSurfaceEvidence {
    ProductionReadinessForbiddenSurface surface = ProductionReadinessForbiddenSurface::divezeravaApplicationExecution;
    bool observed = false;  // whether the surface was touched
    std::string evidenceSHA256;
    bool operator==(const ProductionReadinessForbiddenSurfaceEvidence&) const = default;
};

struct ProductionReadinessMatrixRequest {
    ReleaseDistributionAssemblyRecord distributionRecord;  // as the caller claims it
    ReleaseDistributionAssemblyRequest distributionRequest;  // from which the record must follow
    std::string sourceCommit;
    std::vector<ProductionReadinessCheckEvidence> checks;
    std::vector<ProductionReadinessRunEvidence> runs;
    std::vector<ProductionReadinessForbiddenSurfaceEvidence> forbiddenSurfaces;
    bool operator==(const ProductionReadinessMatrixRequest&) const = default;
};

struct ProductionReadinessMatrixRecord {
    std::string sourceCommit;
    std::string finalManifestSHA256;
    std::string readinessMatrixSHA256;
    std::int64_t allowedRunCount = 0;
    std::int64_t verifiedForbiddenSurfaceCount = 0;
    bool signingOrNotarizationAuthorized = false;  // never true in an accepted record
    bool operator==(const ProductionReadinessMatrixRecord&) const = default;
};

namespace ProductionReadinessMatrixBoundary {

// The readiness record, or the first rule the evidence breaks.
Result<ProductionReadinessMatrixRecord, ProductionReadinessMatrixError> accept(
    const ProductionReadinessMatrixRequest& request);

// The digest over everything the request holds; validates nothing.
std::string readinessMatrixHash(const ProductionReadinessMatrixRequest& request);

// The one command line and target each run kind allows.
std::string_view expectedCommandLine(ProductionReadinessRunKind kind);
ProductionReadinessTarget expectedTarget(ProductionReadinessRunKind kind);

}  // namespace ProductionReadinessMatrixBoundary
}  // namespace vesk

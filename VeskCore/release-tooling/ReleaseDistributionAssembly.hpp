#pragma once
// The gate that decides whether a prepared release distribution is what the
// release identity configuration says it must be, and computes the two
// manifest digests by which the later gates refer to it. It judges evidence
// about the artifact and its components (it never opens the artifact) and
// recomputes only the digests that follow from that evidence. Pure.

#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/release-tooling/ReleaseIdentityConfiguration.hpp"

namespace vesk {

// Only the notarized disk image is accepted; the installer package is always refused.
VESK_ENUM_RAW(ReleaseDistributionRoute, (notarizedDMG, "notarized-dmg"), (approvedPKG, "approved-pkg"))

VESK_ENUM(ReleaseDistributionComponentRole,
          divezeravaApplication,
          privilegedHelper,
          divezeravaRecoveryModeConfiguration,
          negativeQAClient)

// Cases in the order their checks run.
VESK_ENUM(ReleaseDistributionAssemblyError,
          unsupportedDistributionRoute,
          installerRouteUnexpectedForDMG,
          ownerInputsDoNotMatchConfiguration,
          unresolvedOwnerInput,
          invalidDistributionEvidence,
          componentEvidenceSetMismatch,
          componentEvidenceDoesNotBindConfiguration,
          recoveryEvidenceDoesNotBindComponents,
          runtimeTrustPolicyNotBoundToFinalManifest,
          negativeQAClientWouldShipOrAuthorize)

struct ReleaseDistributionOwnerInputs {
    ReleaseDistributionRoute route = ReleaseDistributionRoute::notarizedDMG;
    bool developerIDApplicationIdentityAvailableOnThisMachine = false;
    // Present only on the installer route; an empty text counts as present.
    std::optional<std::string> developerIDInstallerIdentityReference;
    std::string appBundleID;
    std::string helperBundleID;
    std::string helperLaunchdLabel;
    std::string teamID;
    std::string targetArchitecture;
    std::string minimumMacOS;
    // The name under which the notarization credential is kept, never the credential.
    std::string notarizationCredentialReference;
    bool operator==(const ReleaseDistributionOwnerInputs&) const = default;
};

struct ReleaseDistributionArtifactEvidence {
    ReleaseDistributionRoute route = ReleaseDistributionRoute::notarizedDMG;
    std::string distributionArtifactSHA256;
    std::string volumeLayoutSHA256;
    std::string componentManifestSHA256;
    bool operator==(const ReleaseDistributionArtifactEvidence&) const = default;
};

struct ReleaseDistributionComponentEvidence {
    ReleaseDistributionComponentRole role = ReleaseDistributionComponentRole::divezeravaApplication;
    std::string bundleID;
    std::string relativePath;  // inside the distribution
    std::string artifactSHA256;
    std::string cdHash;  // code directory hash: 40 or 64 lowercase hex
    std::string certificateFingerprintSHA256;
    std::string designatedRequirement;
    std::string configurationSHA256;  // the identity configuration it was built from
    bool includedInDistribution = false;
    bool trustedByRuntimePolicy = false;
    bool authorizedAsHelperClient = false;
    bool productionTarget = false;
    bool operator==(const ReleaseDistributionComponentEvidence&) const = default;
};

struct ReleaseDistributionRecoveryModeEvidence {
    std::string schema;
    std::string configurationSHA256;
    std::string divezeravaHelperBindingHash;
    std::string uninstallArtifactSHA256;
    std::string recoveryPacketSHA256;
    std::string recoveryScopeHash;
    bool operator==(const ReleaseDistributionRecoveryModeEvidence&) const = default;
};

// What the shipped runtime trust policy was built to accept.
struct ReleaseDistributionRuntimeTrustPolicyEvidence {
    std::string authenticatedFinalManifestSHA256;
    std::string componentManifestSHA256;
    std::string configurationSHA256;
    std::string divezeravaCDHash;
    std::string helperCDHash;
    std::string negativeQAClientArtifactSHA256;
    std::string recoveryModeSchema;
    bool consumesOnlyAuthenticatedFinalForm = false;
    bool mutableIdentityPolicyAccepted = false;
    bool callerSuppliedIdentityPolicyAccepted = false;
    bool operator==(const ReleaseDistributionRuntimeTrustPolicyEvidence&) const = default;
};

struct ReleaseDistributionAssemblyRequest {
    ReleaseDistributionOwnerInputs ownerInputs;
    ReleaseIdentityConfiguration configuration;
    ReleaseDistributionArtifactEvidence artifact;
    std::vector<ReleaseDistributionComponentEvidence> components;
    ReleaseDistributionRecoveryModeEvidence recovery;
    ReleaseDistributionRuntimeTrustPolicyEvidence runtimeTrustPolicy;
    bool operator==(const ReleaseDistributionAssemblyRequest&) const = default;
};

struct ReleaseDistributionAssemblyRecord {
    ReleaseDistributionRoute route = ReleaseDistributionRoute::notarizedDMG;
    std::string configurationSHA256;
    std::string distributionArtifactSHA256;
    std::string componentManifestSHA256;
    std::string finalManifestSHA256;
    std::string recoveryScopeHash;
    std::string negativeQAClientArtifactSHA256;
    std::string notarizationCredentialReference;
    bool operator==(const ReleaseDistributionAssemblyRecord&) const = default;
};

namespace ReleaseDistributionAssemblyBoundary {

// The distribution's record, or the first rule its evidence breaks.
Result<ReleaseDistributionAssemblyRecord, ReleaseDistributionAssemblyError> prepare(
    const ReleaseDistributionAssemblyRequest& request);

// The digest of the recovery evidence and the component list; validates nothing.
std::string componentManifestHash(const std::vector<ReleaseDistributionComponentEvidence>& components,
                                  const ReleaseDistributionRecoveryModeEvidence& recovery);

// The digest of the whole distribution; validates nothing.
std::string finalManifestHash(const ReleaseDistributionOwnerInputs& ownerInputs,
                              const ReleaseIdentityConfiguration& configuration,
                              const ReleaseDistributionArtifactEvidence& artifact,
                              const std::vector<ReleaseDistributionComponentEvidence>& components,
                              const ReleaseDistributionRecoveryModeEvidence& recovery);

}  // namespace ReleaseDistributionAssemblyBoundary
}  // namespace vesk

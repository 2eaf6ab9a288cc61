#pragma once
// The last step of local profile authoring: once the signing workflow has
// released a signed profile and signed-profile verification has accepted it,
// the verified profile, the digest of the signed file's bytes and the
// references to the released assets are judged together. A report without
// blockers makes the profile ready for profile-specific validation only; it
// authorizes no execution. Profile validation packets embed this report.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract/OperatorProfileEffect.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/signed-profiles/VerifiedSignedProfile.hpp"

namespace vesk {

namespace OperatorLocalProfileAssetReadinessSchema {
inline constexpr std::string_view version = "vesk.operator-local-profile-asset-readiness.v1";
}  // namespace OperatorLocalProfileAssetReadinessSchema

struct OperatorLocalProfileAssetReadinessEvidence {
    std::string schemaVersion;
    std::string profileID;
    std::int64_t profileVersion = 0;
    ProfileEffectMode profileMode = ProfileEffectMode::localSelectedNetworks;
    std::string profileHash;          // the verification's digest of the signed file
    std::string signedProfileSHA256;  // digest of the file bytes handed in with the assets
    OperatorTrustTier trustTier = OperatorTrustTier::localUntrusted;
    std::string publisherFingerprint;
    DNSRole dnsRole = DNSRole::enforcement;
    bool allowsAllIPv4 = false;
    bool ipv6Blocked = true;
    std::vector<std::string> selectedCIDRs;
    std::vector<std::string> resolverAddresses;
    std::vector<std::string> domainSuffixes;
    std::string signedProfileArtifactReference;
    std::string trustManifestReference;
    std::string trustManifestSHA256;
    std::string releasePacketReference;
    std::string releasePacketSHA256;
    bool releaseSigningAccepted = false;
    bool independentSecurityVerdictAccepted = false;
    bool independentQAVerdictAccepted = false;

    // The member-wise initializer: the values as given, the three lists
    // sorted in the signed profile text order. Decoding keeps the lists as given.
    static OperatorLocalProfileAssetReadinessEvidence make(OperatorLocalProfileAssetReadinessEvidence values);

    // The evidence of a verified profile: its identity, policy, digest, tier
    // and fingerprint as verification established them, the SHA-256 of
    // `signedProfileBytes`, and the released assets as given. Never fails.
    static OperatorLocalProfileAssetReadinessEvidence fromVerifiedProfile(
        const VerifiedSignedProfile& verifiedProfile, std::span<const std::uint8_t> signedProfileBytes,
        std::string signedProfileArtifactReference, std::string trustManifestReference, std::string trustManifestSHA256,
        std::string releasePacketReference, std::string releasePacketSHA256, bool releaseSigningAccepted,
        bool independentSecurityVerdictAccepted, bool independentQAVerdictAccepted);

    bool operator==(const OperatorLocalProfileAssetReadinessEvidence&) const = default;
};
VESK_FIELDS(OperatorLocalProfileAssetReadinessEvidence, schemaVersion, profileID, profileVersion, profileMode,
            profileHash, signedProfileSHA256, trustTier, publisherFingerprint, dnsRole, allowsAllIPv4, ipv6Blocked,
            selectedCIDRs, resolverAddresses, domainSuffixes, signedProfileArtifactReference, trustManifestReference,
            trustManifestSHA256, releasePacketReference, releasePacketSHA256, releaseSigningAccepted,
            independentSecurityVerdictAccepted, independentQAVerdictAccepted)
VESK_DECLARE_CODER(OperatorLocalProfileAssetReadinessEvidence)

// In the order the checks run, which is the order of every report.
VESK_ENUM_RAW(OperatorLocalProfileAssetReadinessBlocker,
              (unsupportedSchemaVersion, "unsupported_schema_version"),
              (unsupportedProfileMode, "unsupported_profile_mode"),
              (untrustedProfileTier, "untrusted_profile_tier"),
              (invalidProfileIdentity, "invalid_profile_identity"),
              (invalidProfileHash, "invalid_profile_hash"),
              (invalidPublisherFingerprint, "invalid_publisher_fingerprint"),
              (signedProfileHashMismatch, "signed_profile_hash_mismatch"),
              (invalidArtifactHash, "invalid_artifact_hash"),
              (missingSignedProfileArtifactReference, "missing_signed_profile_artifact_reference"),
              (missingTrustManifestReference, "missing_trust_manifest_reference"),
              (missingReleasePacketReference, "missing_release_packet_reference"),
              (localPolicyNotBounded, "local_policy_not_bounded"),
              (invalidLocalCIDR, "invalid_local_cidr"),
              (invalidLocalResolver, "invalid_local_resolver"),
              (invalidLocalDomainSuffix, "invalid_local_domain_suffix"),
              (releaseSigningAcceptanceMissing, "release_signing_acceptance_missing"),
              (independentSecurityVerdictMissing, "independent_security_verdict_missing"),
              (independentQAVerdictMissing, "independent_qa_verdict_missing"))

struct OperatorLocalProfileAssetReadinessReport {
    std::string schemaVersion;
    std::string profileID;
    std::int64_t profileVersion = 0;
    std::string profileHash;
    std::vector<OperatorLocalProfileAssetReadinessBlocker> blockers;
    std::string decisionInputSHA256;  // stable hash of the evidence, or empty

    bool readyForProfileSpecificValidationOnly() const { return blockers.empty(); }
    static constexpr bool executionAuthorizedByModel() { return false; }

    bool operator==(const OperatorLocalProfileAssetReadinessReport&) const = default;
};
VESK_FIELDS(OperatorLocalProfileAssetReadinessReport, schemaVersion, profileID, profileVersion, profileHash, blockers,
            decisionInputSHA256)
VESK_DECLARE_CODER(OperatorLocalProfileAssetReadinessReport)

namespace OperatorLocalProfileAssetReadinessBoundary {

// Judges the evidence; never fails: all eighteen checks run and each defect is a blocker.
OperatorLocalProfileAssetReadinessReport evaluate(const OperatorLocalProfileAssetReadinessEvidence& evidence);

}  // namespace OperatorLocalProfileAssetReadinessBoundary

}  // namespace vesk

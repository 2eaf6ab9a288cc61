#pragma once
// The last gate on the operator's side before a local-networks profile goes to
// the separate release signing workflow: one complete unsigned candidate is
// tested against fixed rules and judged, in a report sealed with the hash of
// the candidate. A candidate without blockers is ready for signing review
// only; the freeze never signs, grants signing authority or changes a trust
// manifest, and a candidate that claims such authority is refused. It also
// defines the candidate's unsigned profile document: the exact document the
// signing workflow signs.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract/OperatorProfileEffect.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/signed-profiles/SignedProfileDocument.hpp"

namespace vesk {

namespace OperatorLocalProfilePreSignFreezeSchema {
// The schema of the candidate and of the report.
inline constexpr std::string_view version = "vesk.operator-local-profile-presign-freeze.v1";
}  // namespace OperatorLocalProfilePreSignFreezeSchema

struct OperatorLocalProfilePreSignFreezeCandidate {
    std::string schemaVersion;
    std::string profileID;
    std::int64_t profileVersion = 0;
    std::string displayName;
    std::string expiresAt;  // RFC 3339 text, as the owner wrote it
    std::vector<std::string> requiredCapabilities;
    std::string signerKeyID;
    std::string signerPublicKey;  // standard base64 of the raw 32-byte Ed25519 key
    OperatorTrustTier trustTier = OperatorTrustTier::localUntrusted;
    ProfileEffectMode profileMode = ProfileEffectMode::localSelectedNetworks;
    DNSRole dnsRole = DNSRole::enforcement;
    bool allowsAllIPv4 = false;
    bool ipv6Blocked = true;
    std::vector<std::string> selectedCIDRs;
    std::vector<std::string> resolverAddresses;
    std::vector<std::string> domainSuffixes;
    std::string sourceCommit;
    std::string unsignedProfileArtifactReference;
    std::string trustManifestReference;
    std::string plannedTrustManifestSHA256;
    std::string releasePacketReference;
    std::string releaseSigningReviewReference;
    std::string releaseSigningReviewSHA256;
    std::string independentSecurityReviewReference;
    std::string independentSecurityReviewSHA256;
    std::string independentQAReviewReference;
    std::string independentQAReviewSHA256;
    bool releaseSigningReviewAccepted = false;
    bool independentSecurityVerdictAccepted = false;
    bool independentQAVerdictAccepted = false;
    bool workingTreeClean = false;
    bool signingAuthorizationGranted = false;
    bool trustManifestMutationAuthorized = false;

    // The initializer: the values as given, with the capability list and the
    // three policy lists sorted in the signed profile text order. Decoding
    // keeps the lists in the document's order.
    static OperatorLocalProfilePreSignFreezeCandidate make(OperatorLocalProfilePreSignFreezeCandidate values);

    bool operator==(const OperatorLocalProfilePreSignFreezeCandidate&) const = default;
};
VESK_FIELDS(OperatorLocalProfilePreSignFreezeCandidate, schemaVersion, profileID, profileVersion, displayName,
            expiresAt, requiredCapabilities, signerKeyID, signerPublicKey, trustTier, profileMode, dnsRole,
            allowsAllIPv4, ipv6Blocked, selectedCIDRs, resolverAddresses, domainSuffixes, sourceCommit,
            unsignedProfileArtifactReference, trustManifestReference, plannedTrustManifestSHA256,
            releasePacketReference, releaseSigningReviewReference, releaseSigningReviewSHA256,
            independentSecurityReviewReference, independentSecurityReviewSHA256, independentQAReviewReference,
            independentQAReviewSHA256, releaseSigningReviewAccepted, independentSecurityVerdictAccepted,
            independentQAVerdictAccepted, workingTreeClean, signingAuthorizationGranted,
            trustManifestMutationAuthorized)
VESK_DECLARE_CODER(OperatorLocalProfilePreSignFreezeCandidate)

// In the order the checks run, which is the order of every report.
VESK_ENUM_RAW(OperatorLocalProfilePreSignFreezeBlocker,
              (unsupportedSchemaVersion, "unsupported_schema_version"),
              (unsupportedProfileMode, "unsupported_profile_mode"),
              (untrustedProfileTier, "untrusted_profile_tier"),
              (invalidProfileIdentity, "invalid_profile_identity"),
              (invalidDisplayName, "invalid_display_name"),
              (invalidExpiry, "invalid_expiry"),
              (invalidRequiredCapabilities, "invalid_required_capabilities"),
              (invalidSignerIdentity, "invalid_signer_identity"),
              (invalidSignerPublicKey, "invalid_signer_public_key"),
              (invalidSourceCommit, "invalid_source_commit"),
              (invalidArtifactHash, "invalid_artifact_hash"),
              (missingUnsignedProfileArtifactReference, "missing_unsigned_profile_artifact_reference"),
              (missingTrustManifestReference, "missing_trust_manifest_reference"),
              (missingReleasePacketReference, "missing_release_packet_reference"),
              (missingReviewReference, "missing_review_reference"),
              (invalidReviewHash, "invalid_review_hash"),
              (localPolicyNotBounded, "local_policy_not_bounded"),
              (invalidLocalCIDR, "invalid_local_cidr"),
              (invalidLocalResolver, "invalid_local_resolver"),
              (invalidLocalDomainSuffix, "invalid_local_domain_suffix"),
              (dirtyWorktree, "dirty_worktree"),
              (releaseSigningReviewMissing, "release_signing_review_missing"),
              (independentSecurityVerdictMissing, "independent_security_verdict_missing"),
              (independentQAVerdictMissing, "independent_qa_verdict_missing"),
              (signingAuthorizationUnexpected, "signing_authorization_unexpected"),
              (trustManifestMutationAuthorizationUnexpected, "trust_manifest_mutation_authorization_unexpected"))

struct OperatorLocalProfilePreSignFreezeReport {
    std::string schemaVersion;
    std::string profileID;
    std::int64_t profileVersion = 0;
    std::string unsignedProfileSHA256;       // of the unsigned document's canonical bytes
    std::string signerPublicKeySHA256;       // of the decoded key bytes; empty when the key is not base64
    std::string plannedTrustManifestSHA256;  // the candidate's, unchanged
    std::vector<OperatorLocalProfilePreSignFreezeBlocker> blockers;
    std::string decisionInputSHA256;  // stable hash of the candidate, or empty

    bool readyForReleaseSigningReviewOnly() const { return blockers.empty(); }
    // The freeze authorizes nothing, whatever it found.
    static constexpr bool signingAuthorizedByModel() { return false; }
    static constexpr bool executionAuthorizedByModel() { return false; }
    static constexpr bool trustManifestMutationAuthorizedByModel() { return false; }

    bool operator==(const OperatorLocalProfilePreSignFreezeReport&) const = default;
};
VESK_FIELDS(OperatorLocalProfilePreSignFreezeReport, schemaVersion, profileID, profileVersion, unsignedProfileSHA256,
            signerPublicKeySHA256, plannedTrustManifestSHA256, blockers, decisionInputSHA256)
VESK_DECLARE_CODER(OperatorLocalProfilePreSignFreezeReport)

namespace OperatorLocalProfilePreSignFreezeBoundary {

// The capabilities a local-networks profile requires, exactly.
const std::set<std::string>& localProfileCapabilities();

// Judges the candidate at `now`; never fails: every defect is a blocker, and
// all 26 checks run whatever the earlier ones found.
OperatorLocalProfilePreSignFreezeReport evaluate(const OperatorLocalProfilePreSignFreezeCandidate& candidate, Date now);

// The unsigned document the signing workflow signs: schema version 1, the
// candidate's identity, expiry, capabilities, policy and signer, lists sorted,
// no service rules and an empty signature. Nothing else of the candidate enters it.
SignedProfileDocument unsignedProfileDocument(const OperatorLocalProfilePreSignFreezeCandidate& candidate);

// SHA-256 hex of the unsigned document's canonical bytes (its signed message).
std::string unsignedProfileSHA256(const OperatorLocalProfilePreSignFreezeCandidate& candidate);

}  // namespace OperatorLocalProfilePreSignFreezeBoundary

}  // namespace vesk

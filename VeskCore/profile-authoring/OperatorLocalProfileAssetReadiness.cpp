/*
 * Turns a verified signed profile and the references to its released assets into one flat evidence
 * record, then judges that record into a report of blockers. Gathering passes no judgement: a bad
 * value travels into the evidence and shows only when it is evaluated. Evaluation reads the
 * evidence twice, once for the checks and once for the hash that ties the report to its input. It
 * takes the lists in the order given and does not sort them again, so evidence that should hash
 * alike has to be built through the sorting factory first.
 */
#include "VeskCore/profile-authoring/OperatorLocalProfileAssetReadiness.hpp"

#include "VeskCore/foundations/EvaluationReport.hpp"
#include "VeskCore/foundations/ProfileTextOrder.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/profile-authoring/LocalProfileValueChecks.hpp"

namespace vesk {
namespace {

using Evidence = OperatorLocalProfileAssetReadinessEvidence;
using Blocker = OperatorLocalProfileAssetReadinessBlocker;
namespace checks = LocalProfileValueChecks;

// Runs the checks from top to bottom without an early return, so one report names all the defects
// found. The order of the calls is the order of the blockers in the report and matches the enum;
// moving a line changes reports and the tests that compare them.
std::vector<Blocker> blockersOf(const Evidence& e) {
    std::vector<Blocker> blockers;
    const auto check = [&blockers](bool failed, Blocker blocker) { report::appendOnceIf(blockers, failed, blocker); };
    check(e.schemaVersion != OperatorLocalProfileAssetReadinessSchema::version, Blocker::unsupportedSchemaVersion);
    check(e.profileMode != ProfileEffectMode::localSelectedNetworks, Blocker::unsupportedProfileMode);
    // Names the accepted tiers instead of the refused ones, so a tier added to the enum later
    // stays blocked until it is listed here.
    check(e.trustTier != OperatorTrustTier::official && e.trustTier != OperatorTrustTier::organization,
          Blocker::untrustedProfileTier);
    check(!checks::isValidProfileIdentity(e.profileID, e.profileVersion), Blocker::invalidProfileIdentity);
    check(!StableHash::isHexDigest(e.profileHash), Blocker::invalidProfileHash);
    check(!StableHash::isHexDigest(e.publisherFingerprint), Blocker::invalidPublisherFingerprint);
    // A plain text comparison. Two equal texts that are no digests pass here and are caught by the
    // digest checks before and after; an upper-case copy of the same digest counts as a mismatch.
    check(e.signedProfileSHA256 != e.profileHash, Blocker::signedProfileHashMismatch);
    // The three file digests share one blocker, so the report does not tell which of them is
    // malformed.
    check(!StableHash::isHexDigest(e.signedProfileSHA256) || !StableHash::isHexDigest(e.trustManifestSHA256) ||
              !StableHash::isHexDigest(e.releasePacketSHA256),
          Blocker::invalidArtifactHash);
    // The "missing" blockers also cover a reference that is present but unusable, such as one that
    // is padded or holds a placeholder marker.
    check(!checks::isUsableReference(e.signedProfileArtifactReference), Blocker::missingSignedProfileArtifactReference);
    check(!checks::isUsableReference(e.trustManifestReference), Blocker::missingTrustManifestReference);
    check(!checks::isUsableReference(e.releasePacketReference), Blocker::missingReleasePacketReference);
    check(!checks::hasLocalPolicyBounds(e.dnsRole, e.allowsAllIPv4, e.ipv6Blocked, e.selectedCIDRs, e.resolverAddresses,
                                        e.domainSuffixes),
          Blocker::localPolicyNotBounded);
    // The entry scans run whatever the bounds check found.
    check(!checks::everyEntryPasses(e.selectedCIDRs, checks::isSafeCIDR), Blocker::invalidLocalCIDR);
    check(!checks::everyEntryPasses(e.resolverAddresses, checks::isUsableResolverIPv4), Blocker::invalidLocalResolver);
    check(!checks::everyEntryPasses(e.domainSuffixes, checks::isSafeDomainSuffix), Blocker::invalidLocalDomainSuffix);
    // The three acceptances are taken as the caller states them; nothing here derives them from
    // the references or digests. They default to false in the evidence, so an acceptance left
    // unset blocks.
    check(!e.releaseSigningAccepted, Blocker::releaseSigningAcceptanceMissing);
    check(!e.independentSecurityVerdictAccepted, Blocker::independentSecurityVerdictMissing);
    check(!e.independentQAVerdictAccepted, Blocker::independentQAVerdictMissing);
    return blockers;
}

}  // namespace

// Sorts its own copy, so the caller's lists stay untouched. The order matters because the report's
// hash covers the lists as they stand: the same networks in another order give another hash.
Evidence Evidence::make(Evidence values) {
    profileText::sort(values.selectedCIDRs);
    profileText::sort(values.resolverAddresses);
    profileText::sort(values.domainSuffixes);
    return values;
}

Evidence Evidence::fromVerifiedProfile(const VerifiedSignedProfile& verifiedProfile,
                                       std::span<const std::uint8_t> signedProfileBytes,
                                       std::string signedProfileArtifactReference, std::string trustManifestReference,
                                       std::string trustManifestSHA256, std::string releasePacketReference,
                                       std::string releasePacketSHA256, bool releaseSigningAccepted,
                                       bool independentSecurityVerdictAccepted, bool independentQAVerdictAccepted) {
    const SignedProfileDocument& document = verifiedProfile.document;
    const SignedProfilePolicy& policy = document.policy;
    // Designated initializers must follow the declaration order of the struct. The profile hash
    // comes from verification while the signed file digest is computed here from the bytes handed
    // in; keeping the two sources apart is what lets evaluation notice that the file is not the
    // one verified.
    return make({
        .schemaVersion = std::string(OperatorLocalProfileAssetReadinessSchema::version),
        .profileID = document.profileID,
        .profileVersion = document.version,
        .profileMode = policy.mode,
        .profileHash = verifiedProfile.profileHash,
        .signedProfileSHA256 = StableHash::sha256Hex(signedProfileBytes),
        .trustTier = verifiedProfile.trustTier,
        .publisherFingerprint = verifiedProfile.publisherFingerprint,
        .dnsRole = policy.dnsRole,
        .allowsAllIPv4 = policy.allowsAllIPv4,
        .ipv6Blocked = policy.ipv6Blocked,
        .selectedCIDRs = policy.selectedCIDRs,
        .resolverAddresses = policy.resolverAddresses,
        .domainSuffixes = policy.domainSuffixes,
        .signedProfileArtifactReference = std::move(signedProfileArtifactReference),
        .trustManifestReference = std::move(trustManifestReference),
        .trustManifestSHA256 = std::move(trustManifestSHA256),
        .releasePacketReference = std::move(releasePacketReference),
        .releasePacketSHA256 = std::move(releasePacketSHA256),
        .releaseSigningAccepted = releaseSigningAccepted,
        .independentSecurityVerdictAccepted = independentSecurityVerdictAccepted,
        .independentQAVerdictAccepted = independentQAVerdictAccepted,
    });
}

namespace OperatorLocalProfileAssetReadinessBoundary {

// Identity and hash are copied into the report even when they are blocked, so a refused report
// still names its subject. The schema version is this schema's own constant, not the one the
// evidence claims.
OperatorLocalProfileAssetReadinessReport evaluate(const OperatorLocalProfileAssetReadinessEvidence& evidence) {
    return OperatorLocalProfileAssetReadinessReport{
        .schemaVersion = std::string(OperatorLocalProfileAssetReadinessSchema::version),
        .profileID = evidence.profileID,
        .profileVersion = evidence.profileVersion,
        .profileHash = evidence.profileHash,
        .blockers = blockersOf(evidence),
        .decisionInputSHA256 = report::seal(evidence),
    };
}

}  // namespace OperatorLocalProfileAssetReadinessBoundary

}  // namespace vesk

namespace vesk {

VESK_DEFINE_CODER(OperatorLocalProfileAssetReadinessEvidence)
VESK_DEFINE_CODER(OperatorLocalProfileAssetReadinessReport)

}  // namespace vesk

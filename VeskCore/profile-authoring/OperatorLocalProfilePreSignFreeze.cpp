/*
 * Turns a candidate into a report by two independent paths: the rule checks produce the blocker
 * list, and the hashing produces digests of the unsigned document, the signer key and the
 * candidate itself. Neither path stops the other, so a refused candidate still gets its digests.
 * The unsigned document is built in one place and its hash is taken from that same document, so
 * the digest in the report always describes what would be signed. Nothing here keeps state between
 * calls apart from constants built on first use.
 */
#include "VeskCore/profile-authoring/OperatorLocalProfilePreSignFreeze.hpp"

#include <algorithm>

#include "VeskCore/foundations/Base64.hpp"
#include "VeskCore/foundations/EvaluationReport.hpp"
#include "VeskCore/foundations/FullMatchPattern.hpp"
#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/foundations/ProfileTextOrder.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/profile-authoring/LocalProfileValueChecks.hpp"
#include "VeskCore/signed-profiles/Ed25519.hpp"
#include "VeskCore/signed-profiles/SignedProfilePack.hpp"

namespace vesk {
namespace {

using Blocker = OperatorLocalProfilePreSignFreezeBlocker;
namespace checks = LocalProfileValueChecks;

// Entries are compared as exact text, so two spellings of the same network do not count as a
// repeat. An empty list has none.
bool hasRepeatedEntry(const std::vector<std::string>& list) {
    std::set<std::string> seen;
    for (const std::string& entry : list)
        if (!seen.insert(entry).second) return true;
    return false;
}

// Text that does not parse counts as expired, so a malformed date is refused and never treated as
// open-ended. The comparison is strict: an expiry equal to now has already passed.
bool isExpiryAfter(std::string_view expiresAt, Date now) {
    const auto expiry = parseInternetDateTime(expiresAt, InternetDateTimeOptions{.allowFraction = true});
    return expiry && *expiry > now;
}

// The order matters: the decoded value exists only if the base64 was good, and the length is
// tested before the key check receives the bytes.
bool isUsableSignerPublicKey(std::string_view text) {
    const auto key = base64::decode(text);
    return key && key->size() == ed25519::publicKeyBytes && ed25519::isValidPublicKey(key->span());
}

// The shared bounds, and no list names one entry twice.
bool isLocalPolicyBounded(const OperatorLocalProfilePreSignFreezeCandidate& c) {
    // A broken bound and a repeated entry end in the same blocker, so the report does not tell
    // them apart.
    return LocalProfileValueChecks::hasLocalPolicyBounds(c.dnsRole, c.allowsAllIPv4, c.ipv6Blocked, c.selectedCIDRs,
                                                         c.resolverAddresses, c.domainSuffixes) &&
           !hasRepeatedEntry(c.selectedCIDRs) && !hasRepeatedEntry(c.resolverAddresses) &&
           !hasRepeatedEntry(c.domainSuffixes);
}

// Every check runs without an early return, and the order of the calls is the order of the report.
// A new check belongs at the position its blocker has in the enum, because the two orders must
// agree.
std::vector<Blocker> blockersOf(const OperatorLocalProfilePreSignFreezeCandidate& c, Date now) {
    // One leading character plus 2 to 79 more gives 3 to 80 in total. The first must be a
    // lowercase letter or digit, so ".lab" fails.
    static const FullMatchPattern signerKeyID("\\A[a-z0-9][a-z0-9._-]{2,79}\\z");
    static const FullMatchPattern sourceCommit("\\A[a-f0-9]{7,40}\\z");

    std::vector<Blocker> blockers;
    const auto check = [&blockers](bool failed, Blocker blocker) { report::appendOnceIf(blockers, failed, blocker); };
    check(c.schemaVersion != OperatorLocalProfilePreSignFreezeSchema::version, Blocker::unsupportedSchemaVersion);
    check(c.profileMode != ProfileEffectMode::localSelectedNetworks, Blocker::unsupportedProfileMode);
    // Only these two tiers pass; a built-in tier is refused just like a local one.
    check(c.trustTier != OperatorTrustTier::official && c.trustTier != OperatorTrustTier::organization,
          Blocker::untrustedProfileTier);
    check(!checks::isValidProfileIdentity(c.profileID, c.profileVersion), Blocker::invalidProfileIdentity);
    check(!checks::isUsableHumanName(c.displayName), Blocker::invalidDisplayName);
    check(!isExpiryAfter(c.expiresAt, now), Blocker::invalidExpiry);
    // Both halves are needed. Building a set drops duplicates, so a list naming
    // "dns.enforcement.v1" twice beside the other capability would still equal the required set;
    // the repeat test catches it. Order does not matter here.
    check(hasRepeatedEntry(c.requiredCapabilities) ||
              std::set<std::string>(c.requiredCapabilities.begin(), c.requiredCapabilities.end()) !=
                  OperatorLocalProfilePreSignFreezeBoundary::localProfileCapabilities(),
          Blocker::invalidRequiredCapabilities);
    check(!signerKeyID.matches(c.signerKeyID), Blocker::invalidSignerIdentity);
    check(!isUsableSignerPublicKey(c.signerPublicKey), Blocker::invalidSignerPublicKey);
    check(!sourceCommit.matches(c.sourceCommit), Blocker::invalidSourceCommit);
    check(!StableHash::isHexDigest(c.plannedTrustManifestSHA256), Blocker::invalidArtifactHash);
    check(!checks::isUsableReference(c.unsignedProfileArtifactReference),
          Blocker::missingUnsignedProfileArtifactReference);
    check(!checks::isUsableReference(c.trustManifestReference), Blocker::missingTrustManifestReference);
    check(!checks::isUsableReference(c.releasePacketReference), Blocker::missingReleasePacketReference);
    // Three references share one blocker: one missing reference and three missing ones give the
    // same single entry.
    check(!checks::isUsableReference(c.releaseSigningReviewReference) ||
              !checks::isUsableReference(c.independentSecurityReviewReference) ||
              !checks::isUsableReference(c.independentQAReviewReference),
          Blocker::missingReviewReference);
    check(!StableHash::isHexDigest(c.releaseSigningReviewSHA256) ||
              !StableHash::isHexDigest(c.independentSecurityReviewSHA256) ||
              !StableHash::isHexDigest(c.independentQAReviewSHA256),
          Blocker::invalidReviewHash);
    check(!isLocalPolicyBounded(c), Blocker::localPolicyNotBounded);
    // The entry checks run whatever the bounds check found; an empty list raises nothing here.
    check(!checks::everyEntryPasses(c.selectedCIDRs, checks::isSafeCIDR), Blocker::invalidLocalCIDR);
    check(!checks::everyEntryPasses(c.resolverAddresses, checks::isUsableResolverIPv4), Blocker::invalidLocalResolver);
    check(!checks::everyEntryPasses(c.domainSuffixes, checks::isSafeDomainSuffix), Blocker::invalidLocalDomainSuffix);
    check(!c.workingTreeClean, Blocker::dirtyWorktree);
    check(!c.releaseSigningReviewAccepted, Blocker::releaseSigningReviewMissing);
    check(!c.independentSecurityVerdictAccepted, Blocker::independentSecurityVerdictMissing);
    check(!c.independentQAVerdictAccepted, Blocker::independentQAVerdictMissing);
    // The last two checks are the reverse of the verdict checks above: here a flag that is true is
    // the failure, since a candidate must not arrive with authority already claimed.
    check(c.signingAuthorizationGranted, Blocker::signingAuthorizationUnexpected);
    check(c.trustManifestMutationAuthorized, Blocker::trustManifestMutationAuthorizationUnexpected);
    return blockers;
}

}  // namespace

// Takes its argument by value and sorts that copy, so the caller's lists stay as they were. Only
// the four lists change; no value is checked here.
OperatorLocalProfilePreSignFreezeCandidate OperatorLocalProfilePreSignFreezeCandidate::make(
    OperatorLocalProfilePreSignFreezeCandidate values) {
    profileText::sort(values.requiredCapabilities);
    profileText::sort(values.selectedCIDRs);
    profileText::sort(values.resolverAddresses);
    profileText::sort(values.domainSuffixes);
    return values;
}

namespace OperatorLocalProfilePreSignFreezeBoundary {

// The reference stays valid for the life of the program because the set is a function-local
// static.
const std::set<std::string>& localProfileCapabilities() {
    static const std::set<std::string> capabilities{"dns.enforcement.v1", "policy.cidr-selection.v1"};
    return capabilities;
}

// The key is decoded here separately from the check in blockersOf, so its digest depends only on
// the base64. A key of the wrong length therefore has a digest and a blocker at the same time.
OperatorLocalProfilePreSignFreezeReport evaluate(const OperatorLocalProfilePreSignFreezeCandidate& candidate,
                                                 Date now) {
    const auto signerKey = base64::decode(candidate.signerPublicKey);
    return OperatorLocalProfilePreSignFreezeReport{
        .schemaVersion = std::string(OperatorLocalProfilePreSignFreezeSchema::version),
        .profileID = candidate.profileID,
        .profileVersion = candidate.profileVersion,
        .unsignedProfileSHA256 = unsignedProfileSHA256(candidate),
        .signerPublicKeySHA256 = signerKey ? StableHash::sha256Hex(signerKey->span()) : std::string(),
        .plannedTrustManifestSHA256 = candidate.plannedTrustManifestSHA256,
        .blockers = blockersOf(candidate, now),
        .decisionInputSHA256 = report::seal(candidate),
    };
}

// The arguments are positional, so their order must follow the two make functions. The empty
// braces are the service rules and the last empty string is the signature.
SignedProfileDocument unsignedProfileDocument(const OperatorLocalProfilePreSignFreezeCandidate& c) {
    return SignedProfileDocument::make(
        1, c.profileID, c.profileVersion, c.displayName, c.expiresAt, c.requiredCapabilities,
        SignedProfilePolicy::make(c.profileMode, c.dnsRole, c.allowsAllIPv4, c.selectedCIDRs, c.resolverAddresses,
                                  c.domainSuffixes, {}, c.ipv6Blocked),
        SignedProfileSigner{c.signerKeyID, c.signerPublicKey}, "");
}

// Any change to what the document holds or to its canonical form changes this digest, and with it
// the value a reviewer compares.
std::string unsignedProfileSHA256(const OperatorLocalProfilePreSignFreezeCandidate& candidate) {
    return StableHash::sha256Hex(SignedProfilePack::unsignedCanonicalData(unsignedProfileDocument(candidate)).span());
}

}  // namespace OperatorLocalProfilePreSignFreezeBoundary

}  // namespace vesk

namespace vesk {

VESK_DEFINE_CODER(OperatorLocalProfilePreSignFreezeCandidate)
VESK_DEFINE_CODER(OperatorLocalProfilePreSignFreezeReport)

}  // namespace vesk

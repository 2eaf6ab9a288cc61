/*
 * Turns an owner's intake document into a report that either names what blocks it or hands out the
 * material to be signed. Control runs one way through evaluate: the intake becomes a candidate
 * with defaults filled in, the freeze judges that candidate, and the intake checks then read both
 * the raw intake and the freeze's verdict. Only an empty blocker list releases the unsigned JSON
 * and the argument list. The order matters, since the blockers depend on the freeze and both
 * outputs depend on the blockers. No state is kept between calls.
 */
#include "VeskCore/profile-authoring/OperatorLocalProfileOwnerIntake.hpp"

#include <algorithm>

#include "VeskCore/foundations/EvaluationReport.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"
#include "VeskCore/signed-profiles/SignedProfilePack.hpp"

namespace vesk {
namespace {

using Blocker = OperatorLocalProfileOwnerIntakeBlocker;
using Candidate = OperatorLocalProfilePreSignFreezeCandidate;
using FreezeReport = OperatorLocalProfilePreSignFreezeReport;

// Blank: absent, empty once trimmed, padded, or holding one of the words that
// intake templates leave in fields nobody has filled in (any letter case).
bool isBlank(const std::optional<std::string>& text) {
    // Has to come first, because the lines below dereference the optional.
    if (!text) return true;
    const std::string_view trimmed = unicode::trimWhitespaceAndNewlines(*text);
    // An empty text trims to itself, so both sizes are 0 and only the first test catches it. The
    // size comparison catches padding: " release" has 8 characters and trims to 7, so it counts as
    // blank instead of being trimmed quietly and passed on.
    if (trimmed.empty() || trimmed.size() != text->size()) return true;
    // Markers match anywhere in the text, not only as the whole value: "proposed.json" becomes
    // "PROPOSED.JSON" and counts as blank. A real reference that happens to contain one of these
    // words is therefore refused as well.
    const std::string upper = unicode::uppercased(*text);
    for (const std::string_view marker : {"MISSING", "PROPOSED", "PLACEHOLDER", "REVIEW_REQUIRED"})
        if (upper.find(marker) != std::string::npos) return true;
    return false;
}

bool isAbsentOrEmpty(const std::optional<std::vector<std::string>>& list) { return !list || list->empty(); }

// An explicit false and a missing answer give the same result, so a refused review and an
// unanswered one raise the same blocker.
bool isPresentAndTrue(const std::optional<bool>& flag) { return flag.value_or(false); }

// Takes addresses so that the initializer list does not copy every optional string. The pointers
// are dereferenced unchecked and must not be null; the callers pass addresses of intake fields.
bool anyBlank(std::initializer_list<const std::optional<std::string>*> texts) {
    return std::any_of(texts.begin(), texts.end(), [](const auto* text) { return isBlank(*text); });
}

// Runs every check without stopping at the first failure, so one report shows the owner all the
// gaps. It reads the intake, not the candidate, because the candidate's defaults hide absence: a
// missing version is already 0 there. `freeze` must be the verdict on the candidate made from this
// same intake.
std::vector<Blocker> intakeBlockers(const OperatorLocalProfileOwnerIntake& in, const FreezeReport& freeze) {
    std::vector<Blocker> working;
    const auto check = [&working](bool failed, Blocker blocker) { report::appendOnceIf(working, failed, blocker); };
    // The only check that sees the intake's schema version. makeCandidate stamps the freeze's own
    // version on the candidate, so the freeze cannot notice a wrong one here.
    check(in.schemaVersion != OperatorLocalProfileOwnerIntakeSchema::version, Blocker::unsupportedSchemaVersion);
    check(isBlank(in.profileID) || !in.profileVersion, Blocker::missingProfileIdentity);
    // Any stated tier passes. A stated localUntrusted gets through this check and is refused by
    // the freeze as an untrusted tier.
    check(isBlank(in.displayName) || isBlank(in.expiresAt) || !in.trustTier, Blocker::missingReleasePolicy);
    check(isAbsentOrEmpty(in.selectedCIDRs) || isAbsentOrEmpty(in.resolverAddresses) ||
              isAbsentOrEmpty(in.domainSuffixes),
          Blocker::missingLocalPolicy);
    check(anyBlank({&in.signerKeyID, &in.signerPublicKey}), Blocker::missingSignerPublicInputs);
    check(anyBlank({&in.sourceCommit, &in.unsignedProfileArtifactReference, &in.trustManifestReference,
                    &in.plannedTrustManifestSHA256, &in.releasePacketReference}),
          Blocker::missingArtifactReferences);
    // Nine inputs share one blocker: a reference and a digest for each of three reviews, plus
    // three acceptances. One missing digest is enough to raise it, even when all three verdicts
    // are accepted.
    check(anyBlank({&in.releaseSigningReviewReference, &in.releaseSigningReviewSHA256,
                    &in.independentSecurityReviewReference, &in.independentSecurityReviewSHA256,
                    &in.independentQAReviewReference, &in.independentQAReviewSHA256}) ||
              !isPresentAndTrue(in.releaseSigningReviewAccepted) ||
              !isPresentAndTrue(in.independentSecurityVerdictAccepted) ||
              !isPresentAndTrue(in.independentQAVerdictAccepted),
          Blocker::missingReviewEvidence);
    check(!isPresentAndTrue(in.workingTreeClean), Blocker::missingWorkingTreeEvidence);
    // Folds whatever the freeze found into a single blocker; the details stay in the freeze report
    // embedded in the result.
    check(!freeze.blockers.empty(), Blocker::preSignFreezeBlocked);
    // Reports list the distinct blockers by raw value, whatever order the checks found them in.
    std::sort(working.begin(), working.end(), [](Blocker a, Blocker b) { return rawValue(a) < rawValue(b); });
    return working;
}

// The exact text the signing workflow signs, released only when nothing
// blocks. The digest comparison repeats what the freeze computed from the
// same document, so a writer that ever drifted from the freeze's bytes would
// withhold the text rather than hand out bytes nobody reviewed.
std::optional<std::string> materializedUnsignedProfileJSON(const Candidate& candidate, const FreezeReport& freeze,
                                                           const std::vector<Blocker>& blockers) {
    // When both arguments come from one evaluate call the second test adds nothing, as a blocked
    // freeze already put preSignFreezeBlocked in the list. It keeps the rule intact for a caller
    // that passes them separately.
    if (!blockers.empty() || !freeze.blockers.empty()) return std::nullopt;
    const Bytes canonical = SignedProfilePack::unsignedCanonicalData(
        OperatorLocalProfilePreSignFreezeBoundary::unsignedProfileDocument(candidate));
    if (StableHash::sha256Hex(canonical.span()) != freeze.unsignedProfileSHA256) return std::nullopt;
    // These bytes have just been matched against the reported SHA-256, so nothing may be added or
    // reformatted here, not even a final newline.
    return std::string(canonical.asText());
}

// Packs a list into one argument value: "lab.example" and "zz.example" become
// "lab.example,zz.example". An empty list gives an empty text.
std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& entry : list) {
        if (!out.empty()) out.push_back(',');
        out += entry;
    }
    return out;
}

std::string flag(bool value) { return value ? "true" : "false"; }

// Alternates option name and value, 31 pairs or 62 elements, and the test pins both the count and
// the order. Each value is an element of its own, so a display name with spaces needs no quoting.
std::vector<std::string> freezeTemplateArguments(const Candidate& c) {
    return {
        "--profile-id", c.profileID,
        "--profile-version", std::to_string(c.profileVersion),
        "--display-name", c.displayName,
        "--expires-at", c.expiresAt,
        "--required-capabilities", joined(c.requiredCapabilities),
        "--signer-key-id", c.signerKeyID,
        "--signer-public-key", c.signerPublicKey,
        "--trust-tier", std::string(rawValue(c.trustTier)),
        "--dns-role", std::string(rawValue(c.dnsRole)),
        "--allows-all-ipv4", flag(c.allowsAllIPv4),
        "--ipv6-blocked", flag(c.ipv6Blocked),
        "--selected-cidrs", joined(c.selectedCIDRs),
        "--resolver-addresses", joined(c.resolverAddresses),
        "--domain-suffixes", joined(c.domainSuffixes),
        "--source-commit", c.sourceCommit,
        "--unsigned-profile-artifact-reference", c.unsignedProfileArtifactReference,
        "--trust-manifest-reference", c.trustManifestReference,
        "--planned-trust-manifest-sha256", c.plannedTrustManifestSHA256,
        "--release-packet-reference", c.releasePacketReference,
        "--release-signing-review-reference", c.releaseSigningReviewReference,
        "--release-signing-review-sha256", c.releaseSigningReviewSHA256,
        "--security-review-reference", c.independentSecurityReviewReference,
        "--security-review-sha256", c.independentSecurityReviewSHA256,
        "--qa-review-reference", c.independentQAReviewReference,
        "--qa-review-sha256", c.independentQAReviewSHA256,
        "--release-signing-review-accepted", flag(c.releaseSigningReviewAccepted),
        "--security-verdict-accepted", flag(c.independentSecurityVerdictAccepted),
        "--qa-verdict-accepted", flag(c.independentQAVerdictAccepted),
        "--working-tree-clean", flag(c.workingTreeClean),
        // The template never carries authority, whatever a candidate claims.
        "--signing-authorization-granted", "false",
        "--trust-manifest-mutation-authorized", "false",
    };
}

}  // namespace

namespace OperatorLocalProfileOwnerIntakeBoundary {

// Checks nothing and leaves the intake untouched. The defaults lean towards refusal: an absent
// verdict becomes false and an absent tier becomes untrusted, so a gap cannot pass for an
// approval. The lists are handed over in the owner's order; Candidate::make sorts them.
Candidate makeCandidate(const OperatorLocalProfileOwnerIntake& in) {
    const auto text = [](const std::optional<std::string>& value) { return value.value_or(std::string()); };
    const auto list = [](const std::optional<std::vector<std::string>>& value) {
        return value.value_or(std::vector<std::string>());
    };
    // Taken from the freeze boundary rather than spelled out again, so the candidate follows that
    // list when it changes.
    const auto& capabilities = OperatorLocalProfilePreSignFreezeBoundary::localProfileCapabilities();
    return Candidate::make({
        .schemaVersion = std::string(OperatorLocalProfilePreSignFreezeSchema::version),
        .profileID = text(in.profileID),
        .profileVersion = in.profileVersion.value_or(0),
        .displayName = text(in.displayName),
        .expiresAt = text(in.expiresAt),
        .requiredCapabilities = std::vector<std::string>(capabilities.begin(), capabilities.end()),
        .signerKeyID = text(in.signerKeyID),
        .signerPublicKey = text(in.signerPublicKey),
        .trustTier = in.trustTier.value_or(OperatorTrustTier::localUntrusted),
        .profileMode = ProfileEffectMode::localSelectedNetworks,
        .dnsRole = DNSRole::enforcement,
        .allowsAllIPv4 = false,
        .ipv6Blocked = true,
        .selectedCIDRs = list(in.selectedCIDRs),
        .resolverAddresses = list(in.resolverAddresses),
        .domainSuffixes = list(in.domainSuffixes),
        .sourceCommit = text(in.sourceCommit),
        .unsignedProfileArtifactReference = text(in.unsignedProfileArtifactReference),
        .trustManifestReference = text(in.trustManifestReference),
        .plannedTrustManifestSHA256 = text(in.plannedTrustManifestSHA256),
        .releasePacketReference = text(in.releasePacketReference),
        .releaseSigningReviewReference = text(in.releaseSigningReviewReference),
        .releaseSigningReviewSHA256 = text(in.releaseSigningReviewSHA256),
        .independentSecurityReviewReference = text(in.independentSecurityReviewReference),
        .independentSecurityReviewSHA256 = text(in.independentSecurityReviewSHA256),
        .independentQAReviewReference = text(in.independentQAReviewReference),
        .independentQAReviewSHA256 = text(in.independentQAReviewSHA256),
        .releaseSigningReviewAccepted = in.releaseSigningReviewAccepted.value_or(false),
        .independentSecurityVerdictAccepted = in.independentSecurityVerdictAccepted.value_or(false),
        .independentQAVerdictAccepted = in.independentQAVerdictAccepted.value_or(false),
        .workingTreeClean = in.workingTreeClean.value_or(false),
        .signingAuthorizationGranted = false,
        .trustManifestMutationAuthorized = false,
    });
}

OperatorLocalProfileOwnerIntakeReport evaluate(const OperatorLocalProfileOwnerIntake& intake, Date now) {
    Candidate candidate = makeCandidate(intake);
    FreezeReport freeze = OperatorLocalProfilePreSignFreezeBoundary::evaluate(candidate, now);
    std::vector<Blocker> blockers = intakeBlockers(intake, freeze);
    std::optional<std::string> unsignedJSON = materializedUnsignedProfileJSON(candidate, freeze, blockers);
    // Taken before the blockers are moved into the report. The initializers below run in order, so
    // nextRequiredAuthority would otherwise read a vector that has already been moved from.
    const bool unblocked = blockers.empty();
    std::vector<std::string> arguments = unblocked ? freezeTemplateArguments(candidate) : std::vector<std::string>();
    // The candidate and the freeze report are copied, not moved, because later initializers still
    // read from them. The digest is filled in even when the report is blocked, while the JSON it
    // describes is withheld.
    return OperatorLocalProfileOwnerIntakeReport{
        .schemaVersion = std::string(OperatorLocalProfileOwnerIntakeSchema::version),
        .profileID = candidate.profileID,
        .profileVersion = candidate.profileVersion,
        .blockers = std::move(blockers),
        .preSignFreezeCandidate = candidate,
        .preSignFreezeReport = freeze,
        .preSignFreezeArguments = std::move(arguments),
        .unsignedProfileJSON = std::move(unsignedJSON),
        .unsignedProfileArtifactReference = candidate.unsignedProfileArtifactReference,
        .unsignedProfileSHA256 = freeze.unsignedProfileSHA256,
        .materializationSteps = std::vector<std::string>(materializationSteps.begin(), materializationSteps.end()),
        .nextRequiredAuthority = std::string(unblocked ? authorityWhenUnblocked : authorityWhenBlocked),
        .decisionInputSHA256 = report::seal(intake),
    };
}

}  // namespace OperatorLocalProfileOwnerIntakeBoundary

}  // namespace vesk

namespace vesk {

// Pairs with the coder declarations in the header. The field lists there decide what is written,
// so the report's derived answers, such as its readiness, do not appear in the JSON.
VESK_DEFINE_CODER(OperatorLocalProfileOwnerIntake)
VESK_DEFINE_CODER(OperatorLocalProfileOwnerIntakeReport)

}  // namespace vesk

/*
 * Judges one validation packet from its evidence and returns a report of the defects found.
 * `evaluate` runs its checks in a fixed sequence, appends blockers as rules fail and seals the
 * evidence into the report. The profile mode steers much of the work: it selects the packet
 * prefix, the words barred from the packet identifier, the profile and hash that may be bound, and
 * whether local asset readiness is due. The owner's approval is compared with a phrase built again
 * from the same binding, so changing a value quoted there voids an earlier approval.
 */
#include "VeskCore/acceptance-gates/OperatorProfileValidationPacketReadiness.hpp"

#include <array>
#include <map>

#include "VeskCore/acceptance-gates/LabGate.hpp"
#include "VeskCore/contract-runtime/OperatorLocalNetworkRuntimePolicy.hpp"
#include "VeskCore/foundations/EvaluationReport.hpp"
#include "VeskCore/foundations/FullMatchPattern.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"
#include "VeskCore/profile-authoring/LocalProfileValueChecks.hpp"

namespace vesk {
namespace {

using Artifact = OperatorProfileValidationPacketArtifact;
using Binding = OperatorProfileValidationPacketBinding;
using Blocker = OperatorProfileValidationPacketReadinessBlocker;
using Evidence = OperatorProfileValidationPacketReadinessEvidence;
using Mode = ProfileEffectMode;
using LocalProfileValueChecks::isUsableReference;
using StableHash::isHexDigest;

constexpr std::string_view firstForensicProfile = "first-forensic-profile";
constexpr std::string_view fullInternetProfile = "full-internet-ipv4";
constexpr std::string_view rfc1918Profile = "local-network-rfc1918";

// Prefix and forbidden words decide whether a packet identifier fits its mode, while title and
// closing sentence are copied word for word into the approval phrase. Editing either text makes
// phrases approved earlier fail the exact comparison.
struct ModeRule {
    std::string_view prefix;
    std::vector<std::string_view> forbiddenWords;
    std::string_view title;
    std::string_view closingSentence;
};

// The switch picks rows by index, so a row moved or inserted in the table needs its index changed
// as well. The table is static, so the returned reference stays valid after the call.
const ModeRule& ruleOf(Mode mode) {
    static const std::array<ModeRule, 4> rules{{
        {"OPUX-7-APPLE-", {"FULL", "LOCAL"}, "Apple Activation",
         "This approval covers strict Apple Activation default-deny evidence only; it does not validate unrestricted "
         "Internet or Local Network."},
        {"OPUX-7-FULL-", {"APPLE", "LOCAL"}, "No Restriction Internet Access",
         "This approval covers unrestricted IPv4 Internet access with DNS observation only; IPv6 remains blocked and it "
         "does not validate Apple Activation or Local Network."},
        {"OPUX-7-LOCAL-", {"APPLE", "FULL"}, "Local & selected networks",
         "This approval covers the exact trusted Local CIDR/resolver/suffix profile only; no .local/mDNS or Internet "
         "default route is approved."},
        {"OPUX-7-SERVICE-", {"APPLE", "FULL", "LOCAL"}, "Service Allowlist",
         "This approval covers the exact trusted service-name/resolver profile only; direct IP access, all other "
         "names, IPv6 and mDNS remain blocked."},
    }};
    switch (mode) {
        case Mode::appleActivation: return rules[0];
        case Mode::fullInternetIPv4: return rules[1];
        case Mode::localSelectedNetworks: return rules[2];
        case Mode::serviceAllowlist: break;
    }
    return rules[3];
}

bool expectsLocalAssetReadiness(Mode mode) {
    return mode == Mode::localSelectedNetworks || mode == Mode::serviceAllowlist;
}

// Accepts 7 to 40 lowercase hex digits: `0123abc` passes, `0123ab` is one digit short.
bool isSourceCommit(std::string_view text) {
    static const FullMatchPattern pattern("\\A[a-f0-9]{7,40}\\z");
    return pattern.matches(text);
}

// The 3 to 64 characters are counted after `OPUX-7-`, mode word included: in `OPUX-7-APPLE-1` the
// counted part is `APPLE-1`, seven characters. The pattern knows no modes, so the prefix and word
// tests tie the identifier to the bound mode.
bool isValidPacketID(std::string_view packetID, Mode mode) {
    static const FullMatchPattern pattern("\\AOPUX-7-[A-Z0-9-]{3,64}\\z");
    if (!isUsableReference(packetID) || !pattern.matches(packetID)) return false;
    const ModeRule& rule = ruleOf(mode);
    if (!packetID.starts_with(rule.prefix)) return false;
    // Words are searched anywhere in the identifier, not as whole parts between hyphens, so
    // `OPUX-7-APPLE-FULLSCREEN` is refused for containing FULL.
    for (std::string_view word : rule.forbiddenWords)
        if (packetID.find(word) != std::string_view::npos) return false;
    return true;
}

// Built-in profiles need version 1 and the built-in tier; custom ones need the official tier and a
// version of at least 1, and are accepted only in the local and service modes.
bool profileBindingIsSupported(const Binding& b) {
    const bool builtInV1 = b.profileVersion == 1 && b.trustTier == OperatorTrustTier::builtIn;
    const bool officialCustom = b.profileVersion >= 1 && b.trustTier == OperatorTrustTier::official;
    switch (b.profileMode) {
        case Mode::appleActivation: return b.profileID == firstForensicProfile && builtInV1;
        case Mode::fullInternetIPv4: return b.profileID == fullInternetProfile && builtInV1;
        case Mode::localSelectedNetworks:
            // Returning here keeps the RFC 1918 profile from falling through to the custom rule,
            // where the official tier would let it pass.
            if (b.profileID == rfc1918Profile) return builtInV1;
            return b.profileID != firstForensicProfile && b.profileID != fullInternetProfile && officialCustom;
        case Mode::serviceAllowlist:
            return b.profileID != firstForensicProfile && b.profileID != fullInternetProfile &&
                   b.profileID != rfc1918Profile && officialCustom;
    }
    return false;
}

// The hash must be absent for the Apple and full Internet modes and equal to the fixed built-in
// value for the RFC 1918 profile in local mode. Otherwise just its form is judged; the asset
// readiness step compares the value with the embedded report.
bool profileHashBindingIsValid(const Binding& b) {
    switch (b.profileMode) {
        case Mode::appleActivation:
        case Mode::fullInternetIPv4: return !b.profileHash.has_value();
        case Mode::localSelectedNetworks:
            if (b.profileID == rfc1918Profile)
                return b.profileHash && *b.profileHash == OperatorLocalNetworkRuntimePolicy::builtInRFC1918ProfileHash();
            break;
        case Mode::serviceAllowlist: break;
    }
    return b.profileHash && isHexDigest(*b.profileHash);
}

// The eleven declared digests, fields 14 to 24, in artifact order.
std::array<const std::string*, 11> declaredArtifactSHA256Values(const Binding& b) {
    // The pointers lead into `b`, so the result must not outlive it. Position carries meaning:
    // `artifactHashesBindReferences` pairs entry i with the i-th artifact and
    // `approvalArtifactDigest` with the i-th key, so a reordering must be made in all of them.
    return {&b.validationPacketSHA256,  &b.beforeStateEvidenceSHA256,       &b.materializedCommandSetSHA256,
            &b.divezeravaSHA256,        &b.helperSHA256,                    &b.recoveryProcedureSHA256,
            &b.securityReviewSHA256,    &b.qaReviewSHA256,                  &b.desktopVisualVerificationSHA256,
            &b.compactVisualVerificationSHA256, &b.afterStatePlanSHA256};
}

// Looks up the listed digests by artifact and compares them with the declared ones as plain text.
// Form, list order and surplus entries are left to separate checks in `evaluate`, which is why two
// equal malformed digests still bind.
bool artifactHashesBindReferences(const Evidence& e) {
    std::map<Artifact, std::string_view> listed;
    // `emplace` leaves an existing key alone and reports false, so a repeated artifact fails even
    // when both entries carry the same digest.
    for (const auto& entry : e.artifactHashes)
        if (!listed.emplace(entry.artifact, entry.sha256).second) return false;
    const auto declared = declaredArtifactSHA256Values(e.binding);
    const auto artifacts = allCases<Artifact>();
    for (std::size_t i = 0; i < declared.size(); ++i) {
        const auto found = listed.find(artifacts[i]);
        if (found == listed.end() || found->second != *declared[i]) return false;
    }
    if (expectsLocalAssetReadiness(e.binding.profileMode)) {
        const auto found = listed.find(Artifact::localProfileAssetReadiness);
        if (!e.binding.localProfileAssetReadinessSHA256 || found == listed.end() ||
            found->second != *e.binding.localProfileAssetReadinessSHA256)
            return false;
    }
    return true;
}

// The result is readable text, not a hash: `packet=`, `before=` and so on, each followed by its
// digest, and last `localAsset=` with a digest or `absent`. Through it the approval phrase covers
// these exact digests.
std::string approvalArtifactDigest(const Binding& b) {
    static constexpr std::array<std::string_view, 11> keys{"packet=",   "before=", "command=", "divezerava=",
                                                           "helper=",   "recovery=", "security=", "qa=",
                                                           "desktop=",  "compact=",  "after="};
    const auto declared = declaredArtifactSHA256Values(b);
    std::string digest;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        digest.append(keys[i]).append(*declared[i]).append(",");
    }
    digest.append("localAsset=").append(b.localProfileAssetReadinessSHA256.value_or("absent"));
    return digest;
}

void evaluateLocalAssetReadiness(const Binding& b, std::vector<Blocker>& blockers) {
    if (!expectsLocalAssetReadiness(b.profileMode)) {
        report::appendOnceIf(blockers,
                             b.localProfileAssetReadinessReference || b.localProfileAssetReadinessSHA256 ||
                                 b.localProfileAssetReadinessReport,
                             Blocker::unexpectedLocalAssetReadiness);
        return;
    }
    const bool hashWellFormed = b.localProfileAssetReadinessSHA256 && isHexDigest(*b.localProfileAssetReadinessSHA256);
    const bool present = b.localProfileAssetReadinessReference &&
                         isUsableReference(*b.localProfileAssetReadinessReference) && hashWellFormed &&
                         b.localProfileAssetReadinessReport;
    if (!present) {
        report::appendOnce(blockers, Blocker::localAssetReadinessMissing);
        // A missing or malformed digest gets a blocker of its own beside the general one, so it
        // yields two entries where a missing report alone yields one.
        report::appendOnceIf(blockers, !hashWellFormed, Blocker::localAssetReadinessHashMissing);
        return;
    }
    const OperatorLocalProfileAssetReadinessReport& embedded = *b.localProfileAssetReadinessReport;
    report::appendOnceIf(blockers, !embedded.blockers.empty(), Blocker::localAssetReadinessNotAccepted);
    // An absent profile hash counts as a mismatch, so a binding without one is reported both here
    // and by the profile hash check.
    const bool sameProfile = embedded.profileID == b.profileID && embedded.profileVersion == b.profileVersion &&
                             b.profileHash && embedded.profileHash == *b.profileHash;
    report::appendOnceIf(blockers, !sameProfile, Blocker::localAssetReadinessProfileMismatch);
}

}  // namespace

namespace OperatorProfileValidationPacketReadinessBoundary {

// Follows enum order, which puts the local asset readiness last: 11 entries for the Apple and full
// Internet modes, 12 for the other two. `evaluate` compares the listed artifacts with this
// sequence, so a new enumerator changes what a packet must list.
std::vector<Artifact> expectedArtifacts(Mode mode) {
    std::vector<Artifact> artifacts;
    for (Artifact artifact : allCases<Artifact>())
        if (artifact != Artifact::localProfileAssetReadiness || expectsLocalAssetReadiness(mode))
            artifacts.push_back(artifact);
    return artifacts;
}

// Inserts the binding's values as they stand without checking them, so a malformed binding yields
// a phrase too. Spacing and punctuation count, since `evaluate` compares the whole string.
std::string expectedOwnerApprovalPhrase(const Binding& b) {
    const ModeRule& rule = ruleOf(b.profileMode);
    return LabGateChecks::joinPhrase({
        "Approve OPUX-7 " + std::string(rule.title) + " profile-specific validation packet only.",
        "Packet " + b.packetID + " at " + b.packetReference + ", profile " + b.profileID + " mode " +
            std::string(rawValue(b.profileMode)) + ",",
        "session " + b.sessionID + ", Mac " + b.macReference + ", non-target device " + b.nonTargetDeviceReference +
            ",",
        "downstream " + b.downstreamInterfaceReference + ", upstream " + b.upstreamReference + ",",
        "source " + b.sourceCommit + ", observed-state " + b.observedStateSHA256 + ",",
        "before-state " + b.beforeStateEvidenceReference + ", command-set " + b.materializedCommandSetReference + ",",
        "recovery " + b.recoveryProcedureReference + ", after-state plan " + b.afterStatePlanReference + ",",
        "artifact hashes " + approvalArtifactDigest(b) + ",",
        "desktop visual " + b.desktopVisualVerificationReference + ", compact visual " +
            b.compactVisualVerificationReference + ",",
        "Security review " + b.securityReviewReference + ", QA review " + b.qaReviewReference + ",",
        std::string(rule.closingSentence),
        "No approval is granted for any other profile, packet, session, device, interface, helper "
        "install/update/uninstall,",
        "signing/notarization/Keychain, Internet Sharing/bridge mutation, PF/routing/DHCP/DNS/interface/device action "
        "outside this exact packet.",
    });
}

// Moving a check changes the report of a packet with several defects, because blockers appear in
// the order the checks run.
OperatorProfileValidationPacketReadinessReport evaluate(const Evidence& e) {
    const Binding& b = e.binding;
    std::vector<Blocker> blockers;
    const auto check = [&blockers](bool failed, Blocker blocker) { report::appendOnceIf(blockers, failed, blocker); };

    check(e.schemaVersion != OperatorProfileValidationPacketReadinessSchema::version, Blocker::unsupportedSchemaVersion);
    check(!isValidPacketID(b.packetID, b.profileMode) || !isUsableReference(b.sessionID) || b.packetID == b.sessionID,
          Blocker::invalidPacketIdentity);
    check(!profileBindingIsSupported(b), Blocker::unsupportedProfileBinding);
    check(!profileHashBindingIsValid(b), Blocker::invalidProfileHashBinding);
    check(!isUsableReference(b.macReference) || !isUsableReference(b.nonTargetDeviceReference) ||
              !isUsableReference(b.downstreamInterfaceReference) || !isUsableReference(b.upstreamReference),
          Blocker::missingEnvironmentBinding);
    check(!isSourceCommit(b.sourceCommit), Blocker::invalidSourceCommit);
    check(!isHexDigest(b.observedStateSHA256), Blocker::invalidObservedStateHash);
    bool declaredMalformed = false;
    for (const std::string* declared : declaredArtifactSHA256Values(b)) declaredMalformed |= !isHexDigest(*declared);
    check(declaredMalformed, Blocker::invalidArtifactHash);
    check(!isUsableReference(b.packetReference), Blocker::missingPacketReference);
    check(!isUsableReference(b.beforeStateEvidenceReference), Blocker::missingBeforeStateEvidence);
    if (!isUsableReference(b.materializedCommandSetReference)) {
        check(true, Blocker::missingMaterializedCommandSet);
    } else {
        check(unicode::lowercased(b.materializedCommandSetReference).find("template") != std::string::npos,
              Blocker::templateUsedAsCommandSetReference);
    }
    check(!isUsableReference(b.recoveryProcedureReference), Blocker::missingRecoveryProcedure);
    check(!isUsableReference(b.securityReviewReference), Blocker::missingSecurityReview);
    check(!isUsableReference(b.qaReviewReference), Blocker::missingQAReview);
    check(!isUsableReference(b.desktopVisualVerificationReference) ||
              !isUsableReference(b.compactVisualVerificationReference),
          Blocker::missingVisualVerification);
    check(!isUsableReference(b.afterStatePlanReference), Blocker::missingAfterStatePlan);
    std::vector<Artifact> listed;
    for (const auto& entry : e.artifactHashes) listed.push_back(entry.artifact);
    // Compared as whole vectors, so a missing, surplus, repeated or misplaced artifact fails
    // alike.
    check(listed != expectedArtifacts(b.profileMode), Blocker::artifactHashSetMismatch);
    // The listed digests have a check of their own: a second entry of the
    // blocker is deliberate, so it is appended without the once rule.
    for (const auto& entry : e.artifactHashes) {
        if (!isHexDigest(entry.sha256)) {
            blockers.push_back(Blocker::invalidArtifactHash);
            // Stopping at the first bad entry limits the blocker to two appearances in total, one
            // from the declared digests and one from here.
            break;
        }
    }
    check(!artifactHashesBindReferences(e), Blocker::artifactBindingMismatch);
    // Without a usable approval reference the phrase is not compared at all: both blockers are
    // added, even if the text would match.
    if (!isUsableReference(b.ownerApprovalReference)) {
        check(true, Blocker::missingOwnerApproval);
        check(true, Blocker::approvalPhraseIncomplete);
    } else {
        check(b.ownerApprovalPhrase != expectedOwnerApprovalPhrase(b), Blocker::approvalPhraseIncomplete);
    }
    evaluateLocalAssetReadiness(b, blockers);

    // The report states the schema of this evaluation, not the one the evidence claimed, and the
    // seal covers the evidence whether or not blockers were found.
    return {
        .schemaVersion = std::string(OperatorProfileValidationPacketReadinessSchema::version),
        .packetID = b.packetID,
        .profileID = b.profileID,
        .profileMode = b.profileMode,
        .sessionID = b.sessionID,
        .blockers = std::move(blockers),
        .decisionInputSHA256 = report::seal(e),
    };
}

}  // namespace OperatorProfileValidationPacketReadinessBoundary

}  // namespace vesk

namespace vesk {

VESK_DEFINE_CODER(OperatorProfileValidationPacketArtifactHash)
VESK_DEFINE_CODER(OperatorProfileValidationPacketBinding)
VESK_DEFINE_CODER(OperatorProfileValidationPacketReadinessEvidence)
VESK_DEFINE_CODER(OperatorProfileValidationPacketReadinessReport)

}  // namespace vesk

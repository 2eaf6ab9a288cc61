/*
 * Judges one profile evidence record by running fifteen checks in a fixed order and collecting a
 * blocker for each one that fails, so a single report shows every defect found. The helpers fall
 * into three groups: the receipt must match a known profile shape, the manifest must obey its
 * naming rules, and the artifact digests must equal a set rebuilt from the manifest and the
 * record's own digests. The helpers share no state and do not rely on one another's verdicts, so
 * each must cope with input that an earlier check has already rejected.
 */
#include "VeskCore/evidence/OperatorProfileEvidenceAcceptance.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>

#include "VeskCore/contract-runtime/OperatorLocalNetworkRuntimePolicy.hpp"
#include "VeskCore/foundations/EvaluationReport.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/profile-authoring/LocalProfileValueChecks.hpp"

namespace vesk {

VESK_DEFINE_CODER(OperatorProfileEvidenceAcceptance)

namespace OperatorProfileEvidenceAcceptanceBoundary {
namespace {

using Artifact = OperatorProfileEvidenceArtifact;
using Blocker = OperatorProfileEvidenceAcceptanceBlocker;
using LocalProfileValueChecks::isUsableReference;

constexpr std::string_view receiptMember = "profile-receipt.json";
constexpr std::string_view captureMember = "downstream-capture.pcap";
constexpr std::string_view captureMetadataMember = "capture-metadata.json";

// "start-attempt.json" is written before every launch, so every export holds
// it; like the report it has no artifact digest of its own, and its manifest
// entry binds its bytes.
constexpr std::array<std::string_view, 8> allowedMembers = {
    "forensic-report.md", "start-attempt.json", receiptMember, "runtime.log", "status", "dns.log",
    captureMember,        captureMetadataMember};
// These four must be in every manifest. The capture and its metadata are optional but come as a
// pair, and the report and start attempt are allowed without being demanded.
constexpr std::array<std::string_view, 4> requiredMembers = {receiptMember, "runtime.log", "status", "dns.log"};

// These identifiers are reserved: a signed profile that carries one of them is refused whatever
// its hash and tier.
constexpr std::array<std::string_view, 3> builtInProfileIDs = {"first-forensic-profile", "full-internet-ipv4",
                                                               "local-network-rfc1918"};

bool isBuiltInProfileID(std::string_view id) {
    return std::find(builtInProfileIDs.begin(), builtInProfileIDs.end(), id) != builtInProfileIDs.end();
}

// Leaves the profile hash to the caller, because the rule differs: two built-in profiles must
// carry none, while the RFC 1918 one must carry its known hash.
bool isBuiltInShape(const OperatorSessionProfileReceipt& receipt, std::string_view id) {
    return receipt.profileID == id && receipt.profileVersion == 1 && receipt.trustTier == OperatorTrustTier::builtIn;
}

// The hash is tested for presence before it is dereferenced, so the order of these conditions
// matters. For example, "lab-local" at version 3 with a lower-case hex hash and the official tier
// passes, while version 0 fails.
bool isSignedShape(const OperatorSessionProfileReceipt& receipt) {
    return !isBuiltInProfileID(receipt.profileID) && receipt.profileVersion >= 1 && receipt.profileHash &&
           StableHash::isHexDigest(*receipt.profileHash) && receipt.trustTier == OperatorTrustTier::official;
}

// The mode selects which identity the receipt may claim, so a valid identity under the wrong mode
// is still refused. A mode value outside the listed cases falls through to false.
bool receiptBindsOneSupportedProfile(const OperatorSessionProfileReceipt& receipt) {
    switch (receipt.profileMode) {
        case ProfileEffectMode::appleActivation:
            return isBuiltInShape(receipt, "first-forensic-profile") && !receipt.profileHash;
        case ProfileEffectMode::fullInternetIPv4:
            return isBuiltInShape(receipt, "full-internet-ipv4") && !receipt.profileHash;
        case ProfileEffectMode::localSelectedNetworks:
            // The built-in identifier is judged by the built-in rule alone.
            if (receipt.profileID == "local-network-rfc1918")
                return isBuiltInShape(receipt, "local-network-rfc1918") && receipt.profileHash &&
                       *receipt.profileHash == OperatorLocalNetworkRuntimePolicy::builtInRFC1918ProfileHash();
            return isSignedShape(receipt);
        case ProfileEffectMode::serviceAllowlist:
            return isSignedShape(receipt);
    }
    return false;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The set holds views into the manifest's own strings, which outlive it, so no names are copied.
bool hasDuplicateFilename(const OperatorEvidenceArchiveManifest& manifest) {
    std::set<std::string_view> seen;
    for (const auto& file : manifest.files)
        if (!seen.insert(file.filename).second) return true;
    return false;
}

// Checks names, order and session only. Digest format and the binding to artifact digests are
// judged by everyDigestIsHex and artifactHashesBindEvidence.
bool hasValidEvidenceManifest(const OperatorEvidenceArchiveManifest& manifest,
                              const OperatorSessionProfileReceipt& receipt) {
    if (manifest.schemaVersion != OperatorEvidenceArchiveManifestSchema::version) return false;
    if (manifest.sessionID != receipt.sessionID) return false;
    const auto byName = [](const OperatorEvidenceArchiveFile& a, const OperatorEvidenceArchiveFile& b) {
        return a.filename < b.filename;  // byte order, which is scalar-value order in UTF-8
    };
    if (!std::is_sorted(manifest.files.begin(), manifest.files.end(), byName)) return false;
    // The sort test alone lets equal neighbours through, since neither is less than the other, so
    // repeated names need this separate test.
    if (hasDuplicateFilename(manifest)) return false;
    std::set<std::string_view> names;
    for (const auto& file : manifest.files) {
        // Transcript names are open-ended and so are matched by pattern instead of being listed.
        if (!contains(allowedMembers, file.filename) && !isTranscriptName(file.filename)) return false;
        names.insert(file.filename);
    }
    for (std::string_view required : requiredMembers)
        if (!names.contains(required)) return false;
    // True when both are present or both are absent; a capture without metadata fails, and so does
    // metadata without a capture.
    return names.contains(captureMember) == names.contains(captureMetadataMember);
}

// Rebuilds the artifact digests the record ought to list and compares them with those it does
// list. It repeats some manifest tests because evaluate calls it even when
// hasValidEvidenceManifest has failed.
bool artifactHashesBindEvidence(const OperatorProfileEvidenceAcceptance& evidence) {
    const auto& files = evidence.evidenceManifest.files;
    // With a repeated name, emplace below would silently keep the first digest, so such a manifest
    // is refused before the lookup is built.
    if (hasDuplicateFilename(evidence.evidenceManifest)) return false;
    std::map<std::string_view, std::string_view> digestOf;
    std::vector<OperatorEvidenceArchiveFile> transcripts;
    for (const auto& file : files) {
        digestOf.emplace(file.filename, file.sha256);
        if (isTranscriptName(file.filename)) transcripts.push_back(file);
    }
    // Covers the manifest entries of the transcripts in manifest order, not the transcript texts
    // directly. It is computed even for an empty list but only used when there are transcripts.
    const auto transcriptDigest = StableHash::hash(transcripts);
    if (!transcriptDigest) return false;
    // The at() calls below throw on a missing name, so this loop has to come first.
    for (std::string_view required : requiredMembers)
        if (!digestOf.contains(required)) return false;

    // The values are views into the record and into transcriptDigest, both of which outlive the
    // map. These six entries are the minimum; a capture adds two and transcripts add one, giving
    // at most nine.
    std::map<Artifact, std::string_view> expected{
        {Artifact::profileReceipt, evidence.receiptSHA256},
        {Artifact::evidenceArchive, evidence.evidenceArchiveSHA256},
        {Artifact::evidenceManifest, evidence.evidenceManifestSHA256},
        {Artifact::runtimeLog, digestOf.at("runtime.log")},
        {Artifact::sessionStatus, digestOf.at("status")},
        {Artifact::dnsDecisionLog, digestOf.at("dns.log")},
    };
    const bool hasCapture = digestOf.contains(captureMember);
    if (hasCapture != digestOf.contains(captureMetadataMember)) return false;
    if (hasCapture) {
        expected.emplace(Artifact::boundedCapture, digestOf.at(captureMember));
        expected.emplace(Artifact::captureMetadata, digestOf.at(captureMetadataMember));
    }
    if (!transcripts.empty()) expected.emplace(Artifact::diagnosticsTranscript, *transcriptDigest);

    // A repeated artifact keeps its first digest here and fails below.
    std::map<Artifact, std::string_view> actual;
    for (const auto& entry : evidence.artifactHashes) actual.emplace(entry.artifact, entry.sha256);
    // Map equality rejects missing, surplus and differing artifacts alike, and the size comparison
    // catches repeats that the map has folded together. The last condition ties the archive's
    // receipt member to the digest claimed for the embedded receipt.
    return actual == expected && actual.size() == evidence.artifactHashes.size() &&
           digestOf.at(receiptMember) == evidence.receiptSHA256;
}

bool hasArtifactListedTwice(const std::vector<OperatorProfileEvidenceArtifactHash>& hashes) {
    std::set<Artifact> distinct;
    for (const auto& entry : hashes) distinct.insert(entry.artifact);
    return distinct.size() < hashes.size();
}

// The receipt's optional profile hash is not covered here; the profile shape rules judge it.
bool everyDigestIsHex(const OperatorProfileEvidenceAcceptance& evidence) {
    if (!StableHash::isHexDigest(evidence.receiptSHA256) || !StableHash::isHexDigest(evidence.evidenceArchiveSHA256) ||
        !StableHash::isHexDigest(evidence.evidenceManifestSHA256))
        return false;
    for (const auto& file : evidence.evidenceManifest.files)
        if (!StableHash::isHexDigest(file.sha256)) return false;
    for (const auto& entry : evidence.artifactHashes)
        if (!StableHash::isHexDigest(entry.sha256)) return false;
    return true;
}

// A value that cannot be hashed counts as differing, so a hashing failure blocks acceptance.
template <class T>
bool stableHashDiffers(const T& value, const std::string& claimed) {
    const auto digest = StableHash::hash(value);
    return !digest || *digest != claimed;
}

}  // namespace

// The middle part is free text, so "diagnostic-runtime_tail.txt" passes while
// "diagnostic-..runtime_tail.txt" does not. Both manifest helpers use this rule, which keeps them
// agreed on what a transcript is.
bool isTranscriptName(std::string_view name) {
    return name.starts_with("diagnostic-") && name.ends_with(".txt") && name.find('/') == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

OperatorProfileEvidenceAcceptanceReport evaluate(const OperatorProfileEvidenceAcceptance& evidence) {
    const OperatorSessionProfileReceipt& receipt = evidence.receipt;
    std::vector<Blocker> blockers;
    const auto check = [&blockers](bool failed, Blocker blocker) { report::appendOnceIf(blockers, failed, blocker); };

    // The calls must stay in the declaration order of the blocker enum, because reports promise
    // that order and nothing sorts the list afterwards.
    check(evidence.schemaVersion != OperatorProfileEvidenceAcceptanceSchema::version, Blocker::unsupportedSchemaVersion);
    check(receipt.schemaVersion != OperatorSessionProfileReceipt::currentSchemaVersion ||
              !isUsableReference(receipt.sessionID) || !isUsableReference(receipt.verifiedAt),
          Blocker::invalidReceipt);
    check(!receiptBindsOneSupportedProfile(receipt), Blocker::profileModeBindingMismatch);
    // A repeated artifact also fails the binding check below, so it yields two blockers.
    check(hasArtifactListedTwice(evidence.artifactHashes), Blocker::artifactHashSetMismatch);
    check(!everyDigestIsHex(evidence), Blocker::invalidHash);
    check(stableHashDiffers(receipt, evidence.receiptSHA256), Blocker::profileReceiptHashMismatch);
    check(!hasValidEvidenceManifest(evidence.evidenceManifest, receipt), Blocker::invalidEvidenceManifest);
    check(stableHashDiffers(evidence.evidenceManifest, evidence.evidenceManifestSHA256),
          Blocker::evidenceManifestHashMismatch);
    check(!artifactHashesBindEvidence(evidence), Blocker::artifactHashBindingMismatch);
    check(!isUsableReference(evidence.ownerApprovalReference), Blocker::missingOwnerApproval);
    check(!evidence.profileSpecificEvidenceValidated, Blocker::profileSpecificEvidenceNotValidated);
    check(!evidence.desktopVisualVerificationAccepted, Blocker::desktopVisualVerificationMissing);
    check(!evidence.compactVisualVerificationAccepted, Blocker::compactVisualVerificationMissing);
    check(!evidence.independentSecurityVerdictAccepted, Blocker::independentSecurityVerdictMissing);
    check(!evidence.independentQAVerdictAccepted, Blocker::independentQAVerdictMissing);

    // The identity fields are copied from the receipt even when it was rejected, so a blocked
    // report still names its profile and session.
    return {
        .schemaVersion = std::string(OperatorProfileEvidenceAcceptanceSchema::version),
        .profileID = receipt.profileID,
        .profileMode = receipt.profileMode,
        .sessionID = receipt.sessionID,
        .blockers = std::move(blockers),
        .decisionInputSHA256 = report::seal(evidence),
    };
}

}  // namespace OperatorProfileEvidenceAcceptanceBoundary

}  // namespace vesk

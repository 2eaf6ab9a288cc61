#pragma once
// The first step of local profile authoring: the profile owner describes a
// planned local-networks profile in one document in which everything but the
// schema may be missing. The intake checks that each group of inputs is
// present and usable, turns it into a pre-sign freeze candidate, runs the
// freeze and, only when nothing blocks, hands out the exact unsigned profile
// JSON and the argument list of the signing workflow's freeze template. The
// signing itself happens outside the system; the report authorizes nothing.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract/OperatorProfileEffect.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/profile-authoring/OperatorLocalProfilePreSignFreeze.hpp"

namespace vesk {

namespace OperatorLocalProfileOwnerIntakeSchema {
inline constexpr std::string_view version = "vesk.operator-local-profile-owner-intake.v1";
}  // namespace OperatorLocalProfileOwnerIntakeSchema

// An absent field and a JSON null both read as absent; encoding writes only
// the fields that are present.
struct OperatorLocalProfileOwnerIntake {
    std::string schemaVersion;
    std::optional<std::string> profileID;
    std::optional<std::int64_t> profileVersion;
    std::optional<std::string> displayName;
    std::optional<std::string> expiresAt;
    std::optional<OperatorTrustTier> trustTier;
    std::optional<std::vector<std::string>> selectedCIDRs;
    std::optional<std::vector<std::string>> resolverAddresses;
    std::optional<std::vector<std::string>> domainSuffixes;
    std::optional<std::string> signerKeyID;
    std::optional<std::string> signerPublicKey;
    std::optional<std::string> sourceCommit;
    std::optional<std::string> unsignedProfileArtifactReference;
    std::optional<std::string> trustManifestReference;
    std::optional<std::string> plannedTrustManifestSHA256;
    std::optional<std::string> releasePacketReference;
    std::optional<std::string> releaseSigningReviewReference;
    std::optional<std::string> releaseSigningReviewSHA256;
    std::optional<std::string> independentSecurityReviewReference;
    std::optional<std::string> independentSecurityReviewSHA256;
    std::optional<std::string> independentQAReviewReference;
    std::optional<std::string> independentQAReviewSHA256;
    std::optional<bool> releaseSigningReviewAccepted;
    std::optional<bool> independentSecurityVerdictAccepted;
    std::optional<bool> independentQAVerdictAccepted;
    std::optional<bool> workingTreeClean;

    bool operator==(const OperatorLocalProfileOwnerIntake&) const = default;
};
VESK_FIELDS(OperatorLocalProfileOwnerIntake, schemaVersion, profileID, profileVersion, displayName, expiresAt,
            trustTier, selectedCIDRs, resolverAddresses, domainSuffixes, signerKeyID, signerPublicKey, sourceCommit,
            unsignedProfileArtifactReference, trustManifestReference, plannedTrustManifestSHA256,
            releasePacketReference, releaseSigningReviewReference, releaseSigningReviewSHA256,
            independentSecurityReviewReference, independentSecurityReviewSHA256, independentQAReviewReference,
            independentQAReviewSHA256, releaseSigningReviewAccepted, independentSecurityVerdictAccepted,
            independentQAVerdictAccepted, workingTreeClean)
VESK_DECLARE_CODER(OperatorLocalProfileOwnerIntake)

// Declared in the order the checks run; reports list them sorted by raw value.
VESK_ENUM_RAW(OperatorLocalProfileOwnerIntakeBlocker,
              (unsupportedSchemaVersion, "unsupported_schema_version"),
              (missingProfileIdentity, "missing_profile_identity"),
              (missingReleasePolicy, "missing_release_policy"),
              (missingLocalPolicy, "missing_local_policy"),
              (missingSignerPublicInputs, "missing_signer_public_inputs"),
              (missingArtifactReferences, "missing_artifact_references"),
              (missingReviewEvidence, "missing_review_evidence"),
              (missingWorkingTreeEvidence, "missing_working_tree_evidence"),
              (preSignFreezeBlocked, "pre_sign_freeze_blocked"))

struct OperatorLocalProfileOwnerIntakeReport {
    std::string schemaVersion;
    std::string profileID;
    std::int64_t profileVersion = 0;
    std::vector<OperatorLocalProfileOwnerIntakeBlocker> blockers;  // distinct, sorted by raw value
    OperatorLocalProfilePreSignFreezeCandidate preSignFreezeCandidate;
    OperatorLocalProfilePreSignFreezeReport preSignFreezeReport;
    std::vector<std::string> preSignFreezeArguments;  // empty unless nothing blocks
    std::optional<std::string> unsignedProfileJSON;   // present only when nothing blocks
    std::string unsignedProfileArtifactReference;
    std::string unsignedProfileSHA256;
    std::vector<std::string> materializationSteps;
    std::string nextRequiredAuthority;
    std::string decisionInputSHA256;  // stable hash of the intake as received, or empty

    bool readyForPreSignFreezeTemplateOnly() const {
        return blockers.empty() && preSignFreezeReport.blockers.empty() && unsignedProfileJSON.has_value();
    }
    // The intake authorizes nothing, whatever it found.
    static constexpr bool signingAuthorizedByModel() { return false; }
    static constexpr bool executionAuthorizedByModel() { return false; }
    static constexpr bool trustManifestMutationAuthorizedByModel() { return false; }

    bool operator==(const OperatorLocalProfileOwnerIntakeReport&) const = default;
};
VESK_FIELDS(OperatorLocalProfileOwnerIntakeReport, schemaVersion, profileID, profileVersion, blockers,
            preSignFreezeCandidate, preSignFreezeReport, preSignFreezeArguments, unsignedProfileJSON,
            unsignedProfileArtifactReference, unsignedProfileSHA256, materializationSteps, nextRequiredAuthority,
            decisionInputSHA256)
VESK_DECLARE_CODER(OperatorLocalProfileOwnerIntakeReport)

namespace OperatorLocalProfileOwnerIntakeBoundary {

// What the owner does with a report, in order; the same in every report.
inline constexpr std::array<std::string_view, 5> materializationSteps{
    "Save preSignFreezeCandidate as local-profile-presign-freeze.json.",
    "Verify that JSON with vesk-operator-local-profile-presign-freeze-verify.",
    "Save unsignedProfileJSON bytes exactly at unsignedProfileArtifactReference only when blockers is empty.",
    "Release/Signing signs unsignedProfileJSON outside the operator app, then produces signed .veskprofile, trust "
    "manifest, release packet, Security verdict, and QA verdict.",
    "Only after signed asset readiness passes can Local profile-specific validation be prepared; this record never "
    "authorizes live execution.",
};
inline constexpr std::string_view authorityWhenUnblocked =
    "Release/Signing must perform the separately approved signing and trust-manifest release workflow.";
inline constexpr std::string_view authorityWhenBlocked = "Resolve blockers before any Release/Signing action.";

// Judges the intake; `now` only reaches the freeze. Never fails.
OperatorLocalProfileOwnerIntakeReport evaluate(const OperatorLocalProfileOwnerIntake& intake, Date now);

// The freeze candidate of the intake: its values, or empty texts, version 0,
// false verdicts and the untrusted tier where they are absent; always the
// local-networks mode, DNS enforcement, IPv6 blocked, not all of IPv4, the
// two local capabilities and no authority claims. Lists are sorted.
OperatorLocalProfilePreSignFreezeCandidate makeCandidate(const OperatorLocalProfileOwnerIntake& intake);

}  // namespace OperatorLocalProfileOwnerIntakeBoundary

}  // namespace vesk

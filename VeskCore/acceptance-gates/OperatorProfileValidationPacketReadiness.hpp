#pragma once
// A profile validation packet binds one profile (mode, identifier, version,
// hash, tier) to one validation session, its lab environment, a source
// revision, an observed network state, the packet's artifacts with their
// digests, the owner's approval and, for local-networks and service-allowlist
// profiles, the profile's asset readiness report. The readiness evaluation
// checks one packet and yields ordered blockers and a sealed report; a report
// without blockers makes the packet ready for owner-approved review of this
// one packet only. References are judged as text and never opened.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract/OperatorProfileEffect.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/profile-authoring/OperatorLocalProfileAssetReadiness.hpp"

namespace vesk {

namespace OperatorProfileValidationPacketReadinessSchema {
inline constexpr std::string_view version = "vesk.operator-profile-validation-packet-readiness.v1";
}  // namespace OperatorProfileValidationPacketReadinessSchema

VESK_ENUM_RAW(OperatorProfileValidationPacketArtifact,
              (validationPacket, "validation_packet"),
              (freshBeforeStateEvidence, "fresh_before_state_evidence"),
              (materializedCommandSet, "materialized_command_set"),
              (divezeravaArtifact, "divezerava_artifact"),
              (helperArtifact, "helper_artifact"),
              (recoveryProcedure, "recovery_procedure"),
              (securityReview, "security_review"),
              (qaReview, "qa_review"),
              (desktopVisualVerification, "desktop_visual_verification"),
              (compactVisualVerification, "compact_visual_verification"),
              (afterStatePlan, "after_state_plan"),
              (localProfileAssetReadiness, "local_profile_asset_readiness"))

struct OperatorProfileValidationPacketArtifactHash {
    OperatorProfileValidationPacketArtifact artifact = OperatorProfileValidationPacketArtifact::validationPacket;
    std::string sha256;
    bool operator==(const OperatorProfileValidationPacketArtifactHash&) const = default;
};
VESK_FIELDS(OperatorProfileValidationPacketArtifactHash, artifact, sha256)
VESK_DECLARE_CODER(OperatorProfileValidationPacketArtifactHash)

struct OperatorProfileValidationPacketBinding {
    std::string packetID;
    std::string profileID;
    ProfileEffectMode profileMode = ProfileEffectMode::appleActivation;
    std::int64_t profileVersion = 0;
    std::optional<std::string> profileHash;
    OperatorTrustTier trustTier = OperatorTrustTier::localUntrusted;
    std::string sessionID;
    std::string macReference;
    std::string nonTargetDeviceReference;
    std::string downstreamInterfaceReference;
    std::string upstreamReference;
    std::string sourceCommit;
    std::string observedStateSHA256;
    // Declared digests of artifacts 0 to 10, in artifact order.
    std::string validationPacketSHA256;
    std::string beforeStateEvidenceSHA256;
    std::string materializedCommandSetSHA256;
    std::string divezeravaSHA256;
    std::string helperSHA256;
    std::string recoveryProcedureSHA256;
    std::string securityReviewSHA256;
    std::string qaReviewSHA256;
    std::string desktopVisualVerificationSHA256;
    std::string compactVisualVerificationSHA256;
    std::string afterStatePlanSHA256;
    std::string packetReference;
    std::string beforeStateEvidenceReference;
    std::string materializedCommandSetReference;
    std::string recoveryProcedureReference;
    std::string securityReviewReference;
    std::string qaReviewReference;
    std::string desktopVisualVerificationReference;
    std::string compactVisualVerificationReference;
    std::string afterStatePlanReference;
    std::string ownerApprovalReference;
    std::string ownerApprovalPhrase;
    std::optional<std::string> localProfileAssetReadinessReference;
    std::optional<std::string> localProfileAssetReadinessSHA256;
    std::optional<OperatorLocalProfileAssetReadinessReport> localProfileAssetReadinessReport;
    bool operator==(const OperatorProfileValidationPacketBinding&) const = default;
};
VESK_FIELDS(OperatorProfileValidationPacketBinding, packetID, profileID, profileMode, profileVersion, profileHash,
            trustTier, sessionID, macReference, nonTargetDeviceReference, downstreamInterfaceReference,
            upstreamReference, sourceCommit, observedStateSHA256, validationPacketSHA256, beforeStateEvidenceSHA256,
            materializedCommandSetSHA256, divezeravaSHA256, helperSHA256, recoveryProcedureSHA256,
            securityReviewSHA256, qaReviewSHA256, desktopVisualVerificationSHA256, compactVisualVerificationSHA256,
            afterStatePlanSHA256, packetReference, beforeStateEvidenceReference, materializedCommandSetReference,
            recoveryProcedureReference, securityReviewReference, qaReviewReference,
            desktopVisualVerificationReference, compactVisualVerificationReference, afterStatePlanReference,
            ownerApprovalReference, ownerApprovalPhrase, localProfileAssetReadinessReference,
            localProfileAssetReadinessSHA256, localProfileAssetReadinessReport)
VESK_DECLARE_CODER(OperatorProfileValidationPacketBinding)

struct OperatorProfileValidationPacketReadinessEvidence {
    std::string schemaVersion;
    OperatorProfileValidationPacketBinding binding;
    std::vector<OperatorProfileValidationPacketArtifactHash> artifactHashes;
    bool operator==(const OperatorProfileValidationPacketReadinessEvidence&) const = default;
};
VESK_FIELDS(OperatorProfileValidationPacketReadinessEvidence, schemaVersion, binding, artifactHashes)
VESK_DECLARE_CODER(OperatorProfileValidationPacketReadinessEvidence)

// In check order; `invalidArtifactHash` is the one exception: its check of the
// declared digests runs right after the observed-state check, and its check of
// the listed digests runs in its own place, so it can stand twice.
VESK_ENUM_RAW(OperatorProfileValidationPacketReadinessBlocker,
              (unsupportedSchemaVersion, "unsupported_schema_version"),
              (invalidPacketIdentity, "invalid_packet_identity"),
              (unsupportedProfileBinding, "unsupported_profile_binding"),
              (invalidProfileHashBinding, "invalid_profile_hash_binding"),
              (missingEnvironmentBinding, "missing_environment_binding"),
              (invalidSourceCommit, "invalid_source_commit"),
              (invalidObservedStateHash, "invalid_observed_state_hash"),
              (missingPacketReference, "missing_packet_reference"),
              (missingBeforeStateEvidence, "missing_before_state_evidence"),
              (missingMaterializedCommandSet, "missing_materialized_command_set"),
              (templateUsedAsCommandSetReference, "template_used_as_command_set_reference"),
              (missingRecoveryProcedure, "missing_recovery_procedure"),
              (missingSecurityReview, "missing_security_review"),
              (missingQAReview, "missing_qa_review"),
              (missingVisualVerification, "missing_visual_verification"),
              (missingAfterStatePlan, "missing_after_state_plan"),
              (artifactHashSetMismatch, "artifact_hash_set_mismatch"),
              (invalidArtifactHash, "invalid_artifact_hash"),
              (artifactBindingMismatch, "artifact_binding_mismatch"),
              (missingOwnerApproval, "missing_owner_approval"),
              (approvalPhraseIncomplete, "approval_phrase_incomplete"),
              (localAssetReadinessMissing, "local_asset_readiness_missing"),
              (localAssetReadinessHashMissing, "local_asset_readiness_hash_missing"),
              (localAssetReadinessNotAccepted, "local_asset_readiness_not_accepted"),
              (localAssetReadinessProfileMismatch, "local_asset_readiness_profile_mismatch"),
              (unexpectedLocalAssetReadiness, "unexpected_local_asset_readiness"))

struct OperatorProfileValidationPacketReadinessReport {
    std::string schemaVersion;
    std::string packetID;
    std::string profileID;
    ProfileEffectMode profileMode = ProfileEffectMode::appleActivation;
    std::string sessionID;
    std::vector<OperatorProfileValidationPacketReadinessBlocker> blockers;
    std::string decisionInputSHA256;  // stable hash of the evidence, or empty

    bool readyForOwnerApprovedPacketReviewOnly() const { return blockers.empty(); }
    static constexpr bool executionAuthorizedByModel() { return false; }

    bool operator==(const OperatorProfileValidationPacketReadinessReport&) const = default;
};
VESK_FIELDS(OperatorProfileValidationPacketReadinessReport, schemaVersion, packetID, profileID, profileMode, sessionID,
            blockers, decisionInputSHA256)
VESK_DECLARE_CODER(OperatorProfileValidationPacketReadinessReport)

namespace OperatorProfileValidationPacketReadinessBoundary {

// Judges one packet; never fails: every check runs and each defect is a blocker.
OperatorProfileValidationPacketReadinessReport evaluate(const OperatorProfileValidationPacketReadinessEvidence& evidence);

// The exact text the binding's owner approval phrase must be.
std::string expectedOwnerApprovalPhrase(const OperatorProfileValidationPacketBinding& binding);

// Artifacts 0 to 10 in order, and the local asset readiness for the
// local-networks and service-allowlist modes.
std::vector<OperatorProfileValidationPacketArtifact> expectedArtifacts(ProfileEffectMode mode);

}  // namespace OperatorProfileValidationPacketReadinessBoundary

}  // namespace vesk

#pragma once
// Whether the lab evidence of one built-in or signed profile is complete and
// self-consistent: one session's profile receipt, the exported evidence
// archive's digest, that archive's manifest and its digest, one digest per
// artifact the evidence must cover, the owner's approval and five review
// verdicts. The evaluation runs every check, reads nothing but its argument
// and never fails; a report without blockers accepts the evidence of this one
// profile and never authorises execution.

#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract/OperatorEvidenceArchiveManifest.hpp"
#include "VeskCore/contract/OperatorSessionProfileReceipt.hpp"
#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

namespace OperatorProfileEvidenceAcceptanceSchema {
inline constexpr std::string_view version = "vesk.operator-profile-evidence-acceptance.v2";
}  // namespace OperatorProfileEvidenceAcceptanceSchema

// What one artifact digest of the record stands for.
VESK_ENUM_RAW(OperatorProfileEvidenceArtifact,
              (profileReceipt, "profile_receipt"),                  // the record's receiptSHA256
              (evidenceArchive, "evidence_archive"),                // the record's evidenceArchiveSHA256
              (evidenceManifest, "evidence_manifest"),              // the record's evidenceManifestSHA256
              (runtimeLog, "runtime_log"),                          // manifest entry "runtime.log"
              (sessionStatus, "session_status"),                    // manifest entry "status"
              (dnsDecisionLog, "dns_decision_log"),                 // manifest entry "dns.log"
              (boundedCapture, "bounded_capture"),                  // "downstream-capture.pcap", when captured
              (captureMetadata, "capture_metadata"),                // "capture-metadata.json", when captured
              (diagnosticsTranscript, "diagnostics_transcript"))    // stable hash of the transcript entries

struct OperatorProfileEvidenceArtifactHash {
    OperatorProfileEvidenceArtifact artifact = OperatorProfileEvidenceArtifact::profileReceipt;
    std::string sha256;
    bool operator==(const OperatorProfileEvidenceArtifactHash&) const = default;
};
VESK_FIELDS(OperatorProfileEvidenceArtifactHash, artifact, sha256)

// Every key is required when decoded.
struct OperatorProfileEvidenceAcceptance {
    std::string schemaVersion;
    OperatorSessionProfileReceipt receipt;  // as found in the archive's "profile-receipt.json"
    std::string receiptSHA256;              // stable hash of `receipt`
    std::string evidenceArchiveSHA256;      // SHA-256 of the exported archive file
    OperatorEvidenceArchiveManifest evidenceManifest;  // the archive's "evidence-manifest.json"
    std::string evidenceManifestSHA256;     // stable hash of `evidenceManifest`
    std::vector<OperatorProfileEvidenceArtifactHash> artifactHashes;
    std::string ownerApprovalReference;
    bool profileSpecificEvidenceValidated = false;
    bool desktopVisualVerificationAccepted = false;
    bool compactVisualVerificationAccepted = false;
    bool independentSecurityVerdictAccepted = false;
    bool independentQAVerdictAccepted = false;

    bool operator==(const OperatorProfileEvidenceAcceptance&) const = default;
};
VESK_FIELDS(OperatorProfileEvidenceAcceptance, schemaVersion, receipt, receiptSHA256, evidenceArchiveSHA256,
            evidenceManifest, evidenceManifestSHA256, artifactHashes, ownerApprovalReference,
            profileSpecificEvidenceValidated, desktopVisualVerificationAccepted, compactVisualVerificationAccepted,
            independentSecurityVerdictAccepted, independentQAVerdictAccepted)
VESK_DECLARE_CODER(OperatorProfileEvidenceAcceptance)

// In check order, which is the order of every report.
VESK_ENUM_RAW(OperatorProfileEvidenceAcceptanceBlocker,
              (unsupportedSchemaVersion, "unsupported_schema_version"),
              (invalidReceipt, "invalid_profile_receipt"),
              (profileModeBindingMismatch, "profile_mode_binding_mismatch"),
              (artifactHashSetMismatch, "artifact_hash_set_mismatch"),
              (invalidHash, "invalid_hash"),
              (profileReceiptHashMismatch, "profile_receipt_hash_mismatch"),
              (invalidEvidenceManifest, "invalid_evidence_manifest"),
              (evidenceManifestHashMismatch, "evidence_manifest_hash_mismatch"),
              (artifactHashBindingMismatch, "artifact_hash_binding_mismatch"),
              (missingOwnerApproval, "missing_owner_approval"),
              (profileSpecificEvidenceNotValidated, "profile_specific_evidence_not_validated"),
              (desktopVisualVerificationMissing, "desktop_visual_verification_missing"),
              (compactVisualVerificationMissing, "compact_visual_verification_missing"),
              (independentSecurityVerdictMissing, "independent_security_verdict_missing"),
              (independentQAVerdictMissing, "independent_qa_verdict_missing"))

struct OperatorProfileEvidenceAcceptanceReport {
    std::string schemaVersion;  // always the schema constant, whatever the input carried
    std::string profileID;
    ProfileEffectMode profileMode = ProfileEffectMode::appleActivation;
    std::string sessionID;
    std::vector<OperatorProfileEvidenceAcceptanceBlocker> blockers;
    std::string decisionInputSHA256;  // stable hash of the whole input, or empty

    bool acceptedForProfileEvidenceOnly() const { return blockers.empty(); }
    static constexpr bool executionAuthorizedByModel() { return false; }

    bool operator==(const OperatorProfileEvidenceAcceptanceReport&) const = default;
};
VESK_FIELDS(OperatorProfileEvidenceAcceptanceReport, schemaVersion, profileID, profileMode, sessionID, blockers,
            decisionInputSHA256)

namespace OperatorProfileEvidenceAcceptanceBoundary {

// Judges one record; never fails: every check runs and each defect is a blocker.
OperatorProfileEvidenceAcceptanceReport evaluate(const OperatorProfileEvidenceAcceptance& evidence);

// A diagnostic transcript's member name: "diagnostic-" … ".txt", without "/" or "..".
bool isTranscriptName(std::string_view name);

}  // namespace OperatorProfileEvidenceAcceptanceBoundary

}  // namespace vesk

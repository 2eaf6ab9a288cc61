#pragma once
// The evidence of one complete validation cycle: exactly three profiles, one
// each of the apple-activation, full-internet and local-networks modes, each
// with its validation packet and its profile evidence record. The packets go
// through the packet-set readiness gate and every record through the profile
// evidence acceptance; the set adds its own consistency checks and binds each
// record to the packet of its mode. A report without blockers accepts the
// set for profile-specific evidence only; nothing is ever executed.

#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/acceptance-gates/OperatorProfileValidationPacketSetReadiness.hpp"
#include "VeskCore/evidence/OperatorProfileEvidenceAcceptance.hpp"
#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

namespace OperatorProfileEvidenceSetAcceptanceSchema {
inline constexpr std::string_view version = "vesk.operator-profile-evidence-set-acceptance.v1";
}  // namespace OperatorProfileEvidenceSetAcceptanceSchema

struct OperatorProfileEvidenceSetAcceptance {
    std::string schemaVersion;
    std::vector<OperatorProfileValidationPacketReadinessEvidence> packetReadiness;
    std::vector<OperatorProfileEvidenceAcceptance> profileEvidence;

    bool operator==(const OperatorProfileEvidenceSetAcceptance&) const = default;
};
VESK_FIELDS(OperatorProfileEvidenceSetAcceptance, schemaVersion, packetReadiness, profileEvidence)

// In check order, which is the order of every report.
VESK_ENUM_RAW(OperatorProfileEvidenceSetAcceptanceBlocker,
              (unsupportedSchemaVersion, "unsupported_schema_version"),
              (unexpectedPacketReadinessCount, "unexpected_packet_readiness_count"),
              (unexpectedProfileEvidenceCount, "unexpected_profile_evidence_count"),
              (duplicateReadinessProfileMode, "duplicate_readiness_profile_mode"),
              (duplicateEvidenceProfileMode, "duplicate_evidence_profile_mode"),
              (missingAppleActivationEvidence, "missing_apple_activation_evidence"),
              (missingFullInternetIPv4Evidence, "missing_full_internet_ipv4_evidence"),
              (missingLocalSelectedNetworksEvidence, "missing_local_selected_networks_evidence"),
              (duplicateEvidenceSessionID, "duplicate_evidence_session_id"),
              (duplicateEvidenceArchiveHash, "duplicate_evidence_archive_hash"),
              (duplicateEvidenceOwnerApprovalReference, "duplicate_evidence_owner_approval_reference"),
              (packetSetReadinessBlocked, "packet_set_readiness_blocked"),
              (profileEvidenceAcceptanceBlocked, "profile_evidence_acceptance_blocked"),
              (readinessEvidenceProfileMismatch, "readiness_evidence_profile_mismatch"),
              (readinessEvidenceSessionMismatch, "readiness_evidence_session_mismatch"),
              (readinessEvidenceOwnerApprovalMismatch, "readiness_evidence_owner_approval_mismatch"))

struct OperatorProfileEvidenceSetAcceptanceReport {
    std::string schemaVersion;  // always the schema constant
    // The set's own blockers; those of the packet gate and of the records
    // reach it only as packetSetReadinessBlocked and profileEvidenceAcceptanceBlocked.
    std::vector<OperatorProfileEvidenceSetAcceptanceBlocker> blockers;
    OperatorProfileValidationPacketSetReadinessReport packetReadinessReport;  // the packet gate's report, unchanged
    std::vector<OperatorProfileEvidenceAcceptanceReport> evidenceReports;     // one per record, in input order
    std::string decisionInputSHA256;  // stable hash of the whole input, or empty

    bool acceptedForOPUX7ProfileSpecificEvidenceOnly() const { return blockers.empty(); }
    static constexpr bool executionAuthorizedByModel() { return false; }

    bool operator==(const OperatorProfileEvidenceSetAcceptanceReport&) const = default;
};
VESK_FIELDS(OperatorProfileEvidenceSetAcceptanceReport, schemaVersion, blockers, packetReadinessReport,
            evidenceReports, decisionInputSHA256)

namespace OperatorProfileEvidenceSetAcceptanceBoundary {

// Judges the set; never fails.
OperatorProfileEvidenceSetAcceptanceReport evaluate(const OperatorProfileEvidenceSetAcceptance& set);

}  // namespace OperatorProfileEvidenceSetAcceptanceBoundary

}  // namespace vesk

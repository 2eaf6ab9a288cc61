#pragma once
// Gate B of the owned-routing lab changes interface, DHCP, DNS, forwarding,
// NAT and PF routing on one named non-target device and verifies the
// rollback. Its readiness request carries the accepted product PF Phase 19
// report, the accepted Gate A report, a binding that names every piece of
// evidence, the Mac, the packet, the device, the interface, the evidence root
// and the exact command set, the nine artifact digests, and the owner's
// approval phrase, word for word the one the binding implies. A report
// without blockers means ready for final review, never authorised to execute.

#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/acceptance-gates/LabGate.hpp"
#include "VeskCore/acceptance-gates/OwnedRoutingGateAAcceptance.hpp"
#include "VeskCore/acceptance-gates/ProductPFPhase19Acceptance.hpp"

namespace vesk {

namespace OwnedRoutingGateB {
inline constexpr std::string_view evidenceRootPrefix = "/private/tmp/vesk-p20-gate-b-";
}  // namespace OwnedRoutingGateB

VESK_ENUM(OwnedRoutingGateBArtifact, packet, sessionPlan, generatedPolicy, syntaxValidation, negativePolicyMatrix,
          recoveryEquivalencePlan, driftCrashAlternateUplinkPlan, evidenceManifest, commandTranscript)

using OwnedRoutingGateBArtifactHash = LabGateArtifactHash<OwnedRoutingGateBArtifact>;

struct OwnedRoutingGateBApprovalBinding {
    std::string acceptedPhase19EvidenceReference;
    std::string acceptedPhase19EvidenceSHA256;
    std::string phase19AcceptanceReportReference;
    std::string phase19GateBReadinessReportReference;
    std::string acceptedPhase20GateAEvidenceReference;
    std::string acceptedPhase20GateAEvidenceSHA256;
    std::string phase20GateAAcceptanceReportReference;
    std::string macReference;
    std::string packetReference;
    std::string nonTargetDeviceReference;
    std::string selectedInterfaceReference;
    std::string gateBEvidenceRoot;
    std::string materializedCommandSetReference;
    bool exactOwnerApprovalGranted = false;
    std::string approvalPhrase;
    bool operator==(const OwnedRoutingGateBApprovalBinding&) const = default;
};
VESK_FIELDS(OwnedRoutingGateBApprovalBinding, acceptedPhase19EvidenceReference, acceptedPhase19EvidenceSHA256,
            phase19AcceptanceReportReference, phase19GateBReadinessReportReference,
            acceptedPhase20GateAEvidenceReference, acceptedPhase20GateAEvidenceSHA256,
            phase20GateAAcceptanceReportReference, macReference, packetReference, nonTargetDeviceReference,
            selectedInterfaceReference, gateBEvidenceRoot, materializedCommandSetReference, exactOwnerApprovalGranted,
            approvalPhrase)
VESK_DECLARE_CODER(OwnedRoutingGateBApprovalBinding)

struct OwnedRoutingGateBReadinessRequest {
    std::string schemaVersion;
    ProductPFPhase19AcceptanceReport phase19AcceptanceReport;
    OwnedRoutingGateAAcceptanceReport phase20GateAAcceptanceReport;
    OwnedRoutingGateBApprovalBinding binding;
    std::vector<OwnedRoutingGateBArtifactHash> artifactHashes;
    bool operator==(const OwnedRoutingGateBReadinessRequest&) const = default;
};
VESK_FIELDS(OwnedRoutingGateBReadinessRequest, schemaVersion, phase19AcceptanceReport, phase20GateAAcceptanceReport,
            binding, artifactHashes)
VESK_DECLARE_CODER(OwnedRoutingGateBReadinessRequest)

// In check order. `phase20GateAAcceptanceClaimsExecutionAuthority` decodes but
// is never appended: an embedded report's execution flag is derived.
VESK_ENUM_RAW(OwnedRoutingGateBReadinessBlocker,
              (unsupportedSchemaVersion, "unsupported_schema_version"),
              (missingAcceptedPhase19Evidence, "missing_accepted_phase19_evidence"),
              (invalidAcceptedPhase19EvidenceHash, "invalid_accepted_phase19_evidence_hash"),
              (phase19AcceptanceNotAccepted, "phase19_acceptance_not_accepted"),
              (phase19AcceptanceContextMissing, "phase19_acceptance_context_missing"),
              (phase19AcceptanceContextMismatch, "phase19_acceptance_context_mismatch"),
              (missingPhase19AcceptanceReportReference, "missing_phase19_acceptance_report_reference"),
              (missingPhase19GateBReadinessReportReference, "missing_phase19_gate_b_readiness_report_reference"),
              (missingAcceptedPhase20GateAEvidence, "missing_accepted_phase20_gate_a_evidence"),
              (invalidAcceptedPhase20GateAEvidenceHash, "invalid_accepted_phase20_gate_a_evidence_hash"),
              (missingPhase20GateAAcceptanceReportReference, "missing_phase20_gate_a_acceptance_report_reference"),
              (phase20GateAAcceptanceNotAccepted, "phase20_gate_a_acceptance_not_accepted"),
              (phase20GateAAcceptanceContextMissing, "phase20_gate_a_acceptance_context_missing"),
              (phase20GateAAcceptanceContextMismatch, "phase20_gate_a_acceptance_context_mismatch"),
              (phase20GateAAcceptanceClaimsExecutionAuthority, "phase20_gate_a_acceptance_claims_execution_authority"),
              (missingMacReference, "missing_mac_reference"),
              (missingPacketReference, "missing_packet_reference"),
              (missingNonTargetDeviceReference, "missing_non_target_device_reference"),
              (missingSelectedInterfaceReference, "missing_selected_interface_reference"),
              (invalidGateBEvidenceRoot, "invalid_gate_b_evidence_root"),
              (artifactHashSetMismatch, "artifact_hash_set_mismatch"),
              (invalidArtifactHash, "invalid_artifact_hash"),
              (missingMaterializedCommandSetReference, "missing_materialized_command_set_reference"),
              (templateUsedAsCommandSetReference, "template_used_as_command_set_reference"),
              (missingExactOwnerApproval, "missing_exact_owner_approval"),
              (approvalPhraseIncomplete, "approval_phrase_incomplete"))

struct OwnedRoutingGateBReadinessReport : LabGateReport<OwnedRoutingGateBReadinessBlocker> {
    static constexpr std::string_view flagKey = "readyForFinalReview";
    bool readyForFinalReview() const { return blockers.empty(); }
    bool operator==(const OwnedRoutingGateBReadinessReport&) const = default;
};

namespace OwnedRoutingGateBReadinessBoundary {

// Judges the request; never fails: every check runs and each defect is a blocker.
OwnedRoutingGateBReadinessReport evaluate(const OwnedRoutingGateBReadinessRequest& request);

// Holds the Gate B template reference, or "TEMPLATE" in any letter case.
bool isTemplateCommandSetReference(std::string_view reference);

// The exact phrase the owner approves, built from the binding.
std::string expectedGateBApprovalPhrase(const OwnedRoutingGateBApprovalBinding& binding);

// Every bound field and fixed fragment usable and held by the phrase, and the
// phrase equal to the expected one.
bool approvalPhraseBindsRequiredFields(const OwnedRoutingGateBApprovalBinding& binding);

}  // namespace OwnedRoutingGateBReadinessBoundary

}  // namespace vesk

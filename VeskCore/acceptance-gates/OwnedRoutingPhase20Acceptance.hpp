#pragma once
// When both owned-routing gates have run, one phase evidence document names
// and embeds the accepted product PF Phase 19 report, the accepted Gate A
// report and the Gate B readiness report, carries both owner approval phrases,
// the Mac, packet, device and interface, both evidence roots and command sets,
// the nine Gate B artifact digests, the nineteen final evidence digests and
// six attestations about the live run. Each embedded report is checked for
// acceptance and context; the Gate B request is rebuilt from the document to
// check the Gate B report's seal. An accepted report closes the phase; it
// never authorises execution.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/acceptance-gates/OwnedRoutingGateBReadiness.hpp"

namespace vesk {

VESK_ENUM(OwnedRoutingPhase20EvidenceArtifact, commandTranscript, beforeEvidence, afterEvidence, currentSnapshot,
          observedState, interfaceSubnetCollisionProof, internetSharingConflictVerdict, pfRuntimePreservationProof,
          recoveryCardStopConditionEvaluation, barrierBeforeRouteTrace, dhcpDNSLeaseProcessProof,
          forwardingNATPFOwnershipProof, alternateUplinkChecklist, disconnectReconnectProof, driftCrashStopEvidence,
          rollbackOutcomeEvidence, afterStateEquivalenceReport, securityVerdict, qaVerdict)

using OwnedRoutingPhase20EvidenceHash = LabGateArtifactHash<OwnedRoutingPhase20EvidenceArtifact>;

struct OwnedRoutingPhase20AcceptanceEvidence {
    std::string schemaVersion;
    std::string acceptedPhase19EvidenceReference;
    std::string acceptedPhase19EvidenceSHA256;
    std::string phase19AcceptanceReportReference;
    std::string phase19GateBReadinessReportReference;
    ProductPFPhase19AcceptanceReport phase19AcceptanceReport;
    std::string acceptedGateAEvidenceReference;
    std::string acceptedGateAEvidenceSHA256;
    std::string gateAAcceptanceReportReference;
    OwnedRoutingGateAAcceptanceReport gateAAcceptanceReport;
    std::string gateBReadinessReportReference;
    std::optional<std::string> gateBReadinessReportArtifactSHA256;
    std::string gateAApprovalReference;
    std::string gateAApprovalPhrase;
    std::string gateBApprovalReference;
    std::string gateBApprovalPhrase;
    std::string macReference;
    std::string packetReference;
    std::string nonTargetDeviceReference;
    std::string selectedInterfaceReference;
    std::string gateAEvidenceRoot;
    std::string gateBEvidenceRoot;
    std::string readOnlyCommandSetReference;
    std::string materializedCommandSetReference;
    std::vector<OwnedRoutingGateBArtifactHash> artifactHashes;
    std::vector<OwnedRoutingPhase20EvidenceHash> finalEvidenceHashes;
    OwnedRoutingGateBReadinessReport gateBReadinessReport;
    bool noUsableRouteBeforeTargetReady = false;
    bool onlyVESKOwnedPrimitivesChanged = false;
    bool disconnectReconnectCreatesNewSession = false;
    bool rollbackVerifiedOrManualRecovery = false;
    bool independentSecurityVerdictAccepted = false;
    bool independentQAVerdictAccepted = false;
    bool operator==(const OwnedRoutingPhase20AcceptanceEvidence&) const = default;
};
VESK_FIELDS(OwnedRoutingPhase20AcceptanceEvidence, schemaVersion, acceptedPhase19EvidenceReference,
            acceptedPhase19EvidenceSHA256, phase19AcceptanceReportReference, phase19GateBReadinessReportReference,
            phase19AcceptanceReport, acceptedGateAEvidenceReference, acceptedGateAEvidenceSHA256,
            gateAAcceptanceReportReference, gateAAcceptanceReport, gateBReadinessReportReference,
            gateBReadinessReportArtifactSHA256, gateAApprovalReference, gateAApprovalPhrase, gateBApprovalReference,
            gateBApprovalPhrase, macReference, packetReference, nonTargetDeviceReference, selectedInterfaceReference,
            gateAEvidenceRoot, gateBEvidenceRoot, readOnlyCommandSetReference, materializedCommandSetReference,
            artifactHashes, finalEvidenceHashes, gateBReadinessReport, noUsableRouteBeforeTargetReady,
            onlyVESKOwnedPrimitivesChanged, disconnectReconnectCreatesNewSession, rollbackVerifiedOrManualRecovery,
            independentSecurityVerdictAccepted, independentQAVerdictAccepted)
VESK_DECLARE_CODER(OwnedRoutingPhase20AcceptanceEvidence)

// In check order. The three "claims execution authority" cases decode but are
// never appended: an embedded report's execution flag is derived.
VESK_ENUM_RAW(OwnedRoutingPhase20AcceptanceBlocker,
              (unsupportedSchemaVersion, "unsupported_schema_version"),
              (missingAcceptedPhase19Evidence, "missing_accepted_phase19_evidence"),
              (invalidAcceptedPhase19EvidenceHash, "invalid_accepted_phase19_evidence_hash"),
              (missingPhase19AcceptanceReportReference, "missing_phase19_acceptance_report_reference"),
              (missingPhase19GateBReadinessReportReference, "missing_phase19_gate_b_readiness_report_reference"),
              (phase19AcceptanceNotAccepted, "phase19_acceptance_not_accepted"),
              (phase19AcceptanceContextMissing, "phase19_acceptance_context_missing"),
              (phase19AcceptanceContextMismatch, "phase19_acceptance_context_mismatch"),
              (phase19AcceptanceClaimsExecutionAuthority, "phase19_acceptance_claims_execution_authority"),
              (missingAcceptedGateAEvidence, "missing_accepted_gate_a_evidence"),
              (invalidAcceptedGateAEvidenceHash, "invalid_accepted_gate_a_evidence_hash"),
              (missingGateAAcceptanceReportReference, "missing_gate_a_acceptance_report_reference"),
              (gateAAcceptanceNotAccepted, "gate_a_acceptance_not_accepted"),
              (gateAAcceptanceContextMissing, "gate_a_acceptance_context_missing"),
              (gateAAcceptanceContextMismatch, "gate_a_acceptance_context_mismatch"),
              (gateAAcceptanceClaimsExecutionAuthority, "gate_a_acceptance_claims_execution_authority"),
              (missingGateBReadinessReportReference, "missing_gate_b_readiness_report_reference"),
              (invalidGateBReadinessReportArtifactHash, "invalid_gate_b_readiness_report_artifact_hash"),
              (missingApprovalReference, "missing_approval_reference"),
              (approvalPhraseIncomplete, "approval_phrase_incomplete"),
              (missingPacketBinding, "missing_packet_binding"),
              (invalidGateAEvidenceRoot, "invalid_gate_a_evidence_root"),
              (invalidGateBEvidenceRoot, "invalid_gate_b_evidence_root"),
              (readOnlyCommandSetMismatch, "read_only_command_set_mismatch"),
              (materializedCommandSetMissing, "materialized_command_set_missing"),
              (artifactHashSetMismatch, "artifact_hash_set_mismatch"),
              (invalidArtifactHash, "invalid_artifact_hash"),
              (finalEvidenceHashSetMismatch, "final_evidence_hash_set_mismatch"),
              (invalidFinalEvidenceHash, "invalid_final_evidence_hash"),
              (gateBReadinessNotReady, "gate_b_readiness_not_ready"),
              (gateBReadinessContextMismatch, "gate_b_readiness_context_mismatch"),
              (gateBReadinessClaimsExecutionAuthority, "gate_b_readiness_claims_execution_authority"),
              (noUsableRouteBeforeTargetReadyUnproven, "no_usable_route_before_target_ready_unproven"),
              (nonVESKOwnedPrimitiveChange, "non_vesk_owned_primitive_change"),
              (reconnectNewSessionUnproven, "reconnect_new_session_unproven"),
              (rollbackOutcomeUnproven, "rollback_outcome_unproven"),
              (missingIndependentSecurityVerdict, "missing_independent_security_verdict"),
              (missingIndependentQAVerdict, "missing_independent_qa_verdict"))

struct OwnedRoutingPhase20AcceptanceReport : LabGateReport<OwnedRoutingPhase20AcceptanceBlocker> {
    static constexpr std::string_view flagKey = "acceptedForPhaseClose";
    bool acceptedForPhaseClose() const { return blockers.empty(); }
    bool operator==(const OwnedRoutingPhase20AcceptanceReport&) const = default;
};

namespace OwnedRoutingPhase20AcceptanceBoundary {

// Judges the phase evidence; never fails.
OwnedRoutingPhase20AcceptanceReport evaluate(const OwnedRoutingPhase20AcceptanceEvidence& evidence);

std::string expectedGateAApprovalPhrase(const OwnedRoutingPhase20AcceptanceEvidence& evidence);
// The Gate B phrase of the rebuilt Gate B binding.
std::string expectedGateBApprovalPhrase(const OwnedRoutingPhase20AcceptanceEvidence& evidence);
bool gateAApprovalPhraseBindsRequiredFields(const OwnedRoutingPhase20AcceptanceEvidence& evidence);
bool gateBApprovalPhraseBindsRequiredFields(const OwnedRoutingPhase20AcceptanceEvidence& evidence);

// The Gate B readiness request this evidence implies: its reports, references
// and artifact digests, the Gate B phrase and the approval granted.
OwnedRoutingGateBReadinessRequest gateBReadinessRequest(const OwnedRoutingPhase20AcceptanceEvidence& evidence);

// The seal a Gate B readiness report over this evidence must carry, or empty.
std::string gateBReadinessDecisionInputSHA256(const OwnedRoutingPhase20AcceptanceEvidence& evidence);

}  // namespace OwnedRoutingPhase20AcceptanceBoundary

}  // namespace vesk

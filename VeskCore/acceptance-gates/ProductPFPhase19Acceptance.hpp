/*
 * Defines what goes into and comes out of the last judgement of the product PF lab. A caller fills
 * or decodes the evidence and passes it to evaluate, which returns a report listing the blockers
 * that remain. Acceptance is computed from that list when asked for and is not stored. The struct,
 * its field list, the blocker enum and the checks in evaluate describe the same facts, so a change
 * to one usually needs the others to follow.
 */
#pragma once
// Once both gates of the product PF lab have run, the phase evidence sums up
// the lab: its approvals and evidence, both evidence roots, the command sets
// used, the nine Gate B digests, the Gate B readiness report that preceded the
// run and eleven reviewed facts about the run. An accepted report makes the
// phase a satisfied prerequisite of the owned-routing lab; it never
// authorises execution.

#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/acceptance-gates/ProductPFGateBReadiness.hpp"

namespace vesk {

// Holds plain values and enforces nothing itself, so incomplete or contradictory evidence can be
// built, stored and decoded. The rules for the fields are applied in evaluate.
struct ProductPFPhase19AcceptanceEvidence {
    std::string schemaVersion;
    std::string acceptedGateAEvidenceReference;
    // Both approvals share one blocker, missingApprovalReference, which does not tell which of the
    // two is absent.
    std::string gateAApprovalReference;
    std::string gateBApprovalReference;
    std::string macReference;
    std::string packetReference;
    // Each root is checked against the path prefix of its own gate, so a valid Gate B root is
    // refused here, and the other way round.
    std::string gateAEvidenceRoot;
    std::string gateBEvidenceRoot;
    // Has to equal ProductPFSchema::gateACommandSetReference to the letter. A trailing space is
    // enough for a mismatch.
    std::string readOnlyCommandSetReference;
    // Has to contain the full attachment point declaration. A shortened text such as "anchor all"
    // counts as missing.
    std::string productPFAttachmentPointReference;
    // Names the concrete command set that was run. The name of a template is refused even though
    // it is not blank.
    std::string materializedCommandSetReference;
    // One entry per Gate B artifact, in the expected order. A missing, repeated or swapped entry
    // is an artifactHashSetMismatch, while a badly formed digest is reported separately.
    std::vector<ProductPFGateBArtifactHash> artifactHashes;
    // The reference by which the report is known. It is checked on its own and does not replace
    // the embedded report below.
    std::string gateBReadinessReportReference;
    // Embedded by value, so the hash of the evidence also covers the readiness report. It counts
    // as ready with the right version and no blockers, and it needs its seal.
    ProductPFGateBReadinessReport gateBReadinessReport;
    // From here on each fact defaults to false and has to be set on purpose. Evidence that leaves
    // one out is blocked and not accepted by default.
    bool recursiveAnchorTableInventoryCaptured = false;
    bool pfEnabledStateCaptured = false;
    bool productNamespaceCollisionProofAccepted = false;
    bool syntaxAndNegativePolicyChecksPassed = false;
    bool beforeAfterRulesetAndStateEvidenceCaptured = false;
    bool noDeviceRouteOrRoutingSideEffects = false;
    bool natFilterOrderingWithoutDownstreamActivation = false;
    bool recoveryCardAndStopConditionsAccepted = false;
    // One flag stands for either outcome: the state afterwards was equivalent, or a manual
    // recovery took place. The evidence does not record which.
    bool afterStateEquivalenceOrManualRecovery = false;
    bool independentSecurityVerdictAccepted = false;
    bool independentQAVerdictAccepted = false;
    // Compares field by field, including the embedded report. The tests use it to show that
    // decoding the JSON gives back the same evidence.
    bool operator==(const ProductPFPhase19AcceptanceEvidence&) const = default;
};
// Names the 25 members in the order of their declaration. A member added to the struct belongs in
// this list as well, at the same place.
VESK_FIELDS(ProductPFPhase19AcceptanceEvidence, schemaVersion, acceptedGateAEvidenceReference, gateAApprovalReference,
            gateBApprovalReference, macReference, packetReference, gateAEvidenceRoot, gateBEvidenceRoot,
            readOnlyCommandSetReference, productPFAttachmentPointReference, materializedCommandSetReference,
            artifactHashes, gateBReadinessReportReference, gateBReadinessReport, recursiveAnchorTableInventoryCaptured,
            pfEnabledStateCaptured, productNamespaceCollisionProofAccepted, syntaxAndNegativePolicyChecksPassed,
            beforeAfterRulesetAndStateEvidenceCaptured, noDeviceRouteOrRoutingSideEffects,
            natFilterOrderingWithoutDownstreamActivation, recoveryCardAndStopConditionsAccepted,
            afterStateEquivalenceOrManualRecovery, independentSecurityVerdictAccepted, independentQAVerdictAccepted)
VESK_DECLARE_CODER(ProductPFPhase19AcceptanceEvidence)

// In check order. `gateBReadinessClaimsExecutionAuthority` stays in the
// vocabulary and decodes, but is never appended: an embedded report's
// execution flag is derived and always false.
VESK_ENUM_RAW(ProductPFPhase19AcceptanceBlocker,
              (unsupportedSchemaVersion, "unsupported_schema_version"),
              (missingAcceptedGateAEvidence, "missing_accepted_gate_a_evidence"),
              (missingApprovalReference, "missing_approval_reference"),
              (missingPacketBinding, "missing_packet_binding"),
              (invalidGateAEvidenceRoot, "invalid_gate_a_evidence_root"),
              (invalidGateBEvidenceRoot, "invalid_gate_b_evidence_root"),
              (readOnlyCommandSetMismatch, "read_only_command_set_mismatch"),
              (productPFAttachmentPointMissing, "product_pf_attachment_point_missing"),
              (materializedCommandSetMissing, "materialized_command_set_missing"),
              (artifactHashSetMismatch, "artifact_hash_set_mismatch"),
              (invalidArtifactHash, "invalid_artifact_hash"),
              (missingGateBReadinessReportReference, "missing_gate_b_readiness_report_reference"),
              (gateBReadinessNotReady, "gate_b_readiness_not_ready"),
              (gateBReadinessContextMissing, "gate_b_readiness_context_missing"),
              (gateBReadinessClaimsExecutionAuthority, "gate_b_readiness_claims_execution_authority"),
              (recursiveAnchorInventoryMissing, "recursive_anchor_inventory_missing"),
              (pfEnabledStateMissing, "pf_enabled_state_missing"),
              (productNamespaceCollisionUnproven, "product_namespace_collision_unproven"),
              (syntaxOrNegativePolicyUnproven, "syntax_or_negative_policy_unproven"),
              (beforeAfterPFStateEvidenceMissing, "before_after_pf_state_evidence_missing"),
              (deviceRouteOrRoutingSideEffectUnproven, "device_route_or_routing_side_effect_unproven"),
              (natFilterOrderingUnproven, "nat_filter_ordering_unproven"),
              (recoveryStopConditionsUnproven, "recovery_stop_conditions_unproven"),
              (afterStateEquivalenceUnproven, "after_state_equivalence_unproven"),
              (missingIndependentSecurityVerdict, "missing_independent_security_verdict"),
              (missingIndependentQAVerdict, "missing_independent_qa_verdict"))

struct ProductPFPhase19AcceptanceReport : LabGateReport<ProductPFPhase19AcceptanceBlocker> {
    // The key under which the derived acceptance appears in the JSON of the report, followed there
    // by the execution flag.
    static constexpr std::string_view flagKey = "acceptedForPhase20Prerequisite";
    // Computed from the blockers on each call, so the answer cannot drift from the list. Code that
    // adds a blocker needs no second step to withdraw acceptance.
    bool acceptedForPhase20Prerequisite() const { return blockers.empty(); }
    // The defaulted comparison includes the base class, which is where the data of the report is
    // held.
    bool operator==(const ProductPFPhase19AcceptanceReport&) const = default;
};

namespace ProductPFPhase19AcceptanceBoundary {

// Judges the phase evidence; never fails.
ProductPFPhase19AcceptanceReport evaluate(const ProductPFPhase19AcceptanceEvidence& evidence);

}  // namespace ProductPFPhase19AcceptanceBoundary

}  // namespace vesk

#pragma once
// Gate B of the product PF lab mutates the product-owned PF state live and
// verifies the rollback. Before it may run, a readiness request binds the Mac,
// the lab packet, the accepted Gate A evidence, the Gate B evidence root, the
// attachment-point proof and the materialized command set, carries the
// owner's exact approval and phrase, and lists the nine artifact digests. A
// report without blockers means ready for final review, never authorised to
// execute.

#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/acceptance-gates/LabGate.hpp"
#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

namespace ProductPFSchema {
inline constexpr std::string_view gateBReadinessVersion = "vesk.product-pf.gate-b-readiness.v1";
inline constexpr std::string_view phase19AcceptanceVersion = "vesk.product-pf.phase19-acceptance.v1";
inline constexpr std::string_view gateACommandSetReference = "P19-001 Gate A read-only command set v1";
inline constexpr std::string_view gateBTemplateReference = "P19-002 Gate B live command-set template v1";
inline constexpr std::string_view productPFAnchorName = "com.vesk.davurero";
inline constexpr std::string_view productPFAttachmentPointDeclaration = "anchor \"com.vesk.davurero\" all";
inline constexpr std::string_view gateBLivePFAwareness =
    "I understand Gate B includes live product-owned PF mutation and rollback verification.";
inline constexpr std::string_view gateAEvidenceRootPrefix = "/private/tmp/vesk-p19-gate-a-";
inline constexpr std::string_view gateBEvidenceRootPrefix = "/private/tmp/vesk-p19-gate-b-";
}  // namespace ProductPFSchema

VESK_ENUM(ProductPFGateBArtifact, packet, productPFAttachmentPointProof, materializedCommandSet, generatedPolicy,
          syntaxValidation, negativePolicyMatrix, recoveryEquivalencePlan, evidenceManifest, commandTranscript)

using ProductPFGateBArtifactHash = LabGateArtifactHash<ProductPFGateBArtifact>;

struct ProductPFGateBApprovalBinding {
    std::string macReference;
    std::string packetReference;
    std::string acceptedGateAEvidenceReference;
    std::string gateBEvidenceRoot;
    std::string productPFAttachmentPointReference;
    std::string materializedCommandSetReference;
    bool exactOwnerApprovalGranted = false;
    std::string approvalPhrase;
    bool operator==(const ProductPFGateBApprovalBinding&) const = default;
};
VESK_FIELDS(ProductPFGateBApprovalBinding, macReference, packetReference, acceptedGateAEvidenceReference,
            gateBEvidenceRoot, productPFAttachmentPointReference, materializedCommandSetReference,
            exactOwnerApprovalGranted, approvalPhrase)
VESK_DECLARE_CODER(ProductPFGateBApprovalBinding)

struct ProductPFGateBReadinessRequest {
    std::string schemaVersion;
    ProductPFGateBApprovalBinding binding;
    std::vector<ProductPFGateBArtifactHash> artifactHashes;
    bool operator==(const ProductPFGateBReadinessRequest&) const = default;
};
VESK_FIELDS(ProductPFGateBReadinessRequest, schemaVersion, binding, artifactHashes)
VESK_DECLARE_CODER(ProductPFGateBReadinessRequest)

// In check order, which is the order of every report.
VESK_ENUM_RAW(ProductPFGateBReadinessBlocker,
              (unsupportedSchemaVersion, "unsupported_schema_version"),
              (missingMacReference, "missing_mac_reference"),
              (missingPacketReference, "missing_packet_reference"),
              (missingAcceptedGateAEvidence, "missing_accepted_gate_a_evidence"),
              (invalidGateBEvidenceRoot, "invalid_gate_b_evidence_root"),
              (artifactHashSetMismatch, "artifact_hash_set_mismatch"),
              (invalidArtifactHash, "invalid_artifact_hash"),
              (missingProductPFAttachmentPoint, "missing_product_pf_attachment_point"),
              (missingMaterializedCommandSetReference, "missing_materialized_command_set_reference"),
              (templateUsedAsCommandSetReference, "template_used_as_command_set_reference"),
              (missingExactOwnerApproval, "missing_exact_owner_approval"),
              (approvalPhraseIncomplete, "approval_phrase_incomplete"))

struct ProductPFGateBReadinessReport : LabGateReport<ProductPFGateBReadinessBlocker> {
    static constexpr std::string_view flagKey = "readyForFinalReview";
    bool readyForFinalReview() const { return blockers.empty(); }
    bool operator==(const ProductPFGateBReadinessReport&) const = default;
};

namespace ProductPFGateBReadinessBoundary {

// Judges the request; never fails: every check runs and each defect is a blocker.
ProductPFGateBReadinessReport evaluate(const ProductPFGateBReadinessRequest& request);

// The exact phrase the owner approves, built from the binding's references.
std::string expectedGateBApprovalPhrase(const ProductPFGateBApprovalBinding& binding);

// Not empty, not padded, not a placeholder, and holding the exact
// attachment-point declaration.
bool isValidProductPFAttachmentPointReference(std::string_view reference);

// Holds the Gate B template reference, or "TEMPLATE" in any letter case.
bool isTemplateCommandSetReference(std::string_view reference);

}  // namespace ProductPFGateBReadinessBoundary

}  // namespace vesk

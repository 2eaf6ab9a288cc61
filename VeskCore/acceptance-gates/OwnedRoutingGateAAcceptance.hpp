/*
 * Defines the data that goes into and comes out of the Gate A decision. The evidence is a plain
 * record that can be encoded and decoded, with its output digests held as pairs of artifact and
 * hash. The evaluation maps it to a report built on the shared lab gate template, and acceptance
 * is read from that report's blocker list rather than stored beside it.
 */
#pragma once
// Gate A of the owned-routing lab runs a fixed read-only command set that
// observes the Mac, its PF anchors, the selected device interface and possible
// conflicts, and changes nothing. Its evidence records the approval it ran
// under, what it was bound to, where its evidence lies, the digests of its six
// outputs and fifteen reviewed facts. Acceptance makes Gate A a prerequisite
// of Gate B; it never authorises execution.

#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/acceptance-gates/LabGate.hpp"
#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

namespace OwnedRoutingGateA {
// The evaluation passes this prefix to the evidence root check, so changing it changes which roots
// are accepted.
inline constexpr std::string_view evidenceRootPrefix = "/private/tmp/vesk-p20-gate-a-";
}  // namespace OwnedRoutingGateA

// The order matters: the output hash check asks for every artifact in order, so moving or adding a
// name here changes which hash lists pass.
VESK_ENUM(OwnedRoutingGateAOutputArtifact, commandResults, pfRecursiveAnchorRules, pfRecursiveAnchorChildren,
          pfRecursiveAnchorErrors, artifactHashes, gateASummary)

using OwnedRoutingGateAOutputHash = LabGateArtifactHash<OwnedRoutingGateAOutputArtifact>;

// A new member has to be added in three places to take effect: here, in the field list below and,
// if it should be able to block, as a check in evaluate with a blocker of its own.
struct OwnedRoutingGateAAcceptanceEvidence {
    std::string schemaVersion;
    std::string approvalReference;
    // Holds the digest of the approval phrase as hex text, not the phrase itself.
    std::string approvalPhraseSHA256;
    // This and the next three references are judged as one binding: a single unusable one is
    // enough to raise missingPacketBinding.
    std::string macReference;
    std::string packetReference;
    std::string nonTargetDeviceReference;
    std::string selectedInterfaceReference;
    std::string gateAEvidenceRoot;
    // Has to equal the schema's command set reference character for character.
    std::string readOnlyCommandSetReference;
    // A vector keeps order and repeated entries as they were supplied, so the evaluation can judge
    // both.
    std::vector<OwnedRoutingGateAOutputHash> outputHashes;
    // This and the flags after it start as false, and false blocks, so a fact that nobody has set
    // counts as unproven instead of passing by default.
    bool commandResultsCaptured = false;
    bool noUnapprovedCommands = false;
    bool expectedReadOnlyAbsencesClassified = false;
    bool recursivePFInventoryComplete = false;
    bool perAnchorChildrenCaptured = false;
    bool selectedInterfaceBoundBeyondBSDName = false;
    // Negative facts are worded so that true is the good answer here as well; setting this to true
    // says the interface is not the upstream one.
    bool selectedInterfaceNotUpstream = false;
    bool noSubnetRouteVPNVMDHCPCollision = false;
    // One flag covers both halves, observed only and inactive, so it should be true only when both
    // hold.
    bool internetSharingObservedOnlyAndInactive = false;
    // True covers either of two cases, no bridge conflict or one treated as a stop condition, and
    // the report does not tell them apart.
    bool bridgeConflictAbsentOrStopCondition = false;
    bool productPFNamespaceCollisionFree = false;
    bool recoveryCardAvailable = false;
    bool evidenceManifestHashed = false;
    bool secondPassNoVolatileDrift = false;
    // Checked last, so when it is the only flag left false in an otherwise sound record, the
    // report holds just gateAReviewMissing.
    bool gateAReviewAccepted = false;
    bool operator==(const OwnedRoutingGateAAcceptanceEvidence&) const = default;
};
// Lists all 25 members in the order of their declaration; keep the two in step when the struct
// changes.
VESK_FIELDS(OwnedRoutingGateAAcceptanceEvidence, schemaVersion, approvalReference, approvalPhraseSHA256, macReference,
            packetReference, nonTargetDeviceReference, selectedInterfaceReference, gateAEvidenceRoot,
            readOnlyCommandSetReference, outputHashes, commandResultsCaptured, noUnapprovedCommands,
            expectedReadOnlyAbsencesClassified, recursivePFInventoryComplete, perAnchorChildrenCaptured,
            selectedInterfaceBoundBeyondBSDName, selectedInterfaceNotUpstream, noSubnetRouteVPNVMDHCPCollision,
            internetSharingObservedOnlyAndInactive, bridgeConflictAbsentOrStopCondition,
            productPFNamespaceCollisionFree, recoveryCardAvailable, evidenceManifestHashed, secondPassNoVolatileDrift,
            gateAReviewAccepted)
VESK_DECLARE_CODER(OwnedRoutingGateAAcceptanceEvidence)

// In check order, which is the order of every report.
VESK_ENUM_RAW(OwnedRoutingGateAAcceptanceBlocker,
              (unsupportedSchemaVersion, "unsupported_schema_version"),
              (missingApprovalReference, "missing_approval_reference"),
              (invalidApprovalPhraseHash, "invalid_approval_phrase_hash"),
              (missingPacketBinding, "missing_packet_binding"),
              (invalidGateAEvidenceRoot, "invalid_gate_a_evidence_root"),
              (readOnlyCommandSetMismatch, "read_only_command_set_mismatch"),
              (outputHashSetMismatch, "output_hash_set_mismatch"),
              (invalidOutputHash, "invalid_output_hash"),
              (commandResultsMissing, "command_results_missing"),
              (unapprovedCommandsUnproven, "unapproved_commands_unproven"),
              (expectedReadOnlyAbsencesUnclassified, "expected_read_only_absences_unclassified"),
              (recursivePFInventoryIncomplete, "recursive_pf_inventory_incomplete"),
              (perAnchorChildrenMissing, "per_anchor_children_missing"),
              (selectedInterfaceIdentityUnproven, "selected_interface_identity_unproven"),
              (selectedInterfaceUpstreamUnproven, "selected_interface_upstream_unproven"),
              (collisionProofMissing, "collision_proof_missing"),
              (internetSharingConflictUnproven, "internet_sharing_conflict_unproven"),
              (bridgeConflictUnproven, "bridge_conflict_unproven"),
              (productPFNamespaceCollisionUnproven, "product_pf_namespace_collision_unproven"),
              (recoveryCardMissing, "recovery_card_missing"),
              (evidenceManifestMissing, "evidence_manifest_missing"),
              (volatileDriftUnproven, "volatile_drift_unproven"),
              (gateAReviewMissing, "gate_a_review_missing"))

struct OwnedRoutingGateAAcceptanceReport : LabGateReport<OwnedRoutingGateAAcceptanceBlocker> {
    // Spelled the same as the method below, so rename both together.
    static constexpr std::string_view flagKey = "acceptedForGateBPrerequisite";
    // Worked out from the blockers on each call, so the answer cannot drift from the list that
    // explains it.
    bool acceptedForGateBPrerequisite() const { return blockers.empty(); }
    // The defaulted comparison includes the base report, which is where the blockers live.
    bool operator==(const OwnedRoutingGateAAcceptanceReport&) const = default;
};

namespace OwnedRoutingGateAAcceptanceBoundary {

// Judges the Gate A evidence; never fails.
OwnedRoutingGateAAcceptanceReport evaluate(const OwnedRoutingGateAAcceptanceEvidence& evidence);

}  // namespace OwnedRoutingGateAAcceptanceBoundary

}  // namespace vesk

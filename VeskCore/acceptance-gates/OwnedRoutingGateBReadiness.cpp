/*
 * Judges a Gate B readiness request by running one fixed sequence of checks and collecting a
 * blocker for each that fails. No check returns early, so a request with several defects gets all
 * their blockers in one report. The approval phrase ties the parts together: it is rebuilt here
 * from the binding and the owner's text must equal it, so changing one bound field makes an
 * earlier approval stale. The finished list is sealed together with the request it was judged on.
 */
#include "VeskCore/acceptance-gates/OwnedRoutingGateBReadiness.hpp"

#include "VeskCore/foundations/EvaluationReport.hpp"
#include "VeskCore/foundations/EvidenceReferenceChecks.hpp"
#include "VeskCore/owned-routing/OwnedRoutingSchema.hpp"

namespace vesk::OwnedRoutingGateBReadinessBoundary {
namespace {

// Both digests well formed and different: a malformed one is reported by its
// own check, not as a mismatch.
bool digestsDiffer(const std::string& bound, const std::string& reported) {
    return StableHash::isHexDigest(bound) && StableHash::isHexDigest(reported) && bound != reported;
}

}  // namespace

bool isTemplateCommandSetReference(std::string_view reference) {
    // Containment decides, not equality: "x P20-002 Gate B live command-set template v1" and
    // "template-1" are both caught, while "p20-gate-b-commands-1" passes.
    return LabGateChecks::isTemplateCommandSetReference(reference, OwnedRoutingSchema::gateBTemplateReference);
}

std::string expectedGateBApprovalPhrase(const OwnedRoutingGateBApprovalBinding& b) {
    // joinPhrase puts one space between the pieces, so a piece carries its own comma and no space
    // at either end. Fields go in unchecked: an empty packetReference gives "packet , evidence
    // root". Rewording a piece makes phrases already approved fail the equality check, and the
    // fragments listed in approvalPhraseBindsRequiredFields must stay substrings of this text.
    return LabGateChecks::joinPhrase({
        "Approve P20-002 Gate B live Owned USB Routing Lab execution only after accepted Phase 19 PF lab evidence " +
            b.acceptedPhase19EvidenceReference,
        "with SHA-256 " + b.acceptedPhase19EvidenceSHA256,
        "and source-only Phase 19 acceptance report " + b.phase19AcceptanceReportReference + ",",
        "upstream P19 Gate B readiness report " + b.phase19GateBReadinessReportReference + ",",
        "accepted Phase 20 Gate A evidence " + b.acceptedPhase20GateAEvidenceReference,
        "with SHA-256 " + b.acceptedPhase20GateAEvidenceSHA256 + ",",
        "and source-only Phase 20 Gate A acceptance report " + b.phase20GateAAcceptanceReportReference + ",",
        "for current VESK Mac " + b.macReference + ", non-target device " + b.nonTargetDeviceReference +
            ", selected interface " + b.selectedInterfaceReference + ",",
        "packet " + b.packetReference + ", evidence root " + b.gateBEvidenceRoot + ",",
        "artifact hashes packet/session/policy/syntax/negative-matrix/recovery/drift-crash-uplink/evidence/transcript,",
        "and exact command set " + b.materializedCommandSetReference + ".",
        std::string(OwnedRoutingSchema::gateBLiveRoutingAwareness),
        "No forensic target, no Phase 21 policy validation, no Internet Sharing/bridge mutation,",
        "no helper install/update/uninstall, no signing/notarization/Keychain, no command outside this packet.",
    });
}

bool approvalPhraseBindsRequiredFields(const OwnedRoutingGateBApprovalBinding& b) {
    // Equality with the expected phrase is not enough: for a device reference of "<device>" a
    // freshly built phrase matches, yet the unusable part still fails.
    return LabGateChecks::phraseBindsRequiredParts(
        b.approvalPhrase,
        {b.acceptedPhase19EvidenceReference, b.acceptedPhase19EvidenceSHA256, b.phase19AcceptanceReportReference,
         b.phase19GateBReadinessReportReference, b.acceptedPhase20GateAEvidenceReference,
         b.acceptedPhase20GateAEvidenceSHA256, b.phase20GateAAcceptanceReportReference, b.macReference,
         b.packetReference, b.nonTargetDeviceReference, b.selectedInterfaceReference, b.gateBEvidenceRoot,
         b.materializedCommandSetReference, OwnedRoutingSchema::gateBLiveRoutingAwareness, "No forensic target",
         "no Phase 21 policy validation", "no Internet Sharing/bridge mutation", "no helper install/update/uninstall",
         "no signing/notarization/Keychain", "no command outside this packet"},
        expectedGateBApprovalPhrase(b));
}

OwnedRoutingGateBReadinessReport evaluate(const OwnedRoutingGateBReadinessRequest& r) {
    using Blocker = OwnedRoutingGateBReadinessBlocker;
    using EvidenceReferenceChecks::isUsableReference;
    using StableHash::isHexDigest;
    const OwnedRoutingGateBApprovalBinding& b = r.binding;
    const ProductPFPhase19AcceptanceReport& phase19 = r.phase19AcceptanceReport;
    const OwnedRoutingGateAAcceptanceReport& gateA = r.phase20GateAAcceptanceReport;
    std::vector<Blocker> blockers;
    // Conditions are written as defects, so true means blocked. The calls below follow the order
    // of the blocker enum, and the report keeps that order.
    const auto check = [&blockers](bool failed, Blocker blocker) { report::appendOnceIf(blockers, failed, blocker); };
    check(r.schemaVersion != OwnedRoutingSchema::gateBReadinessVersion, Blocker::unsupportedSchemaVersion);
    check(!isUsableReference(b.acceptedPhase19EvidenceReference), Blocker::missingAcceptedPhase19Evidence);
    check(!isHexDigest(b.acceptedPhase19EvidenceSHA256), Blocker::invalidAcceptedPhase19EvidenceHash);
    // The version is tested along with the blockers because a default-built report has an empty
    // blocker list and would otherwise pass as accepted.
    check(phase19.schemaVersion != ProductPFSchema::phase19AcceptanceVersion || !phase19.blockers.empty(),
          Blocker::phase19AcceptanceNotAccepted);
    check(!isHexDigest(phase19.decisionInputSHA256), Blocker::phase19AcceptanceContextMissing);
    // Ties the digest quoted in the approval phrase to the input the Phase 19 report was sealed
    // over, so a sound report on other evidence does not count.
    check(digestsDiffer(b.acceptedPhase19EvidenceSHA256, phase19.decisionInputSHA256),
          Blocker::phase19AcceptanceContextMismatch);
    check(!isUsableReference(b.phase19AcceptanceReportReference), Blocker::missingPhase19AcceptanceReportReference);
    check(!isUsableReference(b.phase19GateBReadinessReportReference),
          Blocker::missingPhase19GateBReadinessReportReference);
    check(!isUsableReference(b.acceptedPhase20GateAEvidenceReference), Blocker::missingAcceptedPhase20GateAEvidence);
    check(!isHexDigest(b.acceptedPhase20GateAEvidenceSHA256), Blocker::invalidAcceptedPhase20GateAEvidenceHash);
    check(!isUsableReference(b.phase20GateAAcceptanceReportReference),
          Blocker::missingPhase20GateAAcceptanceReportReference);
    check(gateA.schemaVersion != OwnedRoutingSchema::gateAAcceptanceVersion || !gateA.blockers.empty(),
          Blocker::phase20GateAAcceptanceNotAccepted);
    check(!isHexDigest(gateA.decisionInputSHA256), Blocker::phase20GateAAcceptanceContextMissing);
    check(digestsDiffer(b.acceptedPhase20GateAEvidenceSHA256, gateA.decisionInputSHA256),
          Blocker::phase20GateAAcceptanceContextMismatch);
    check(!isUsableReference(b.macReference), Blocker::missingMacReference);
    check(!isUsableReference(b.packetReference), Blocker::missingPacketReference);
    check(!isUsableReference(b.nonTargetDeviceReference), Blocker::missingNonTargetDeviceReference);
    check(!isUsableReference(b.selectedInterfaceReference), Blocker::missingSelectedInterfaceReference);
    check(!LabGateChecks::isValidEvidenceRoot(b.gateBEvidenceRoot, OwnedRoutingGateB::evidenceRootPrefix),
          Blocker::invalidGateBEvidenceRoot);
    // The set and the digests are judged apart: an empty list is a set mismatch but holds no
    // malformed digest, while a full list with two bad digests gives invalidArtifactHash alone.
    check(!LabGateChecks::listsEveryArtifactInOrder(r.artifactHashes), Blocker::artifactHashSetMismatch);
    check(LabGateChecks::hasMalformedDigest(r.artifactHashes), Blocker::invalidArtifactHash);
    // An unusable reference is reported as missing only; the template test is for references that
    // could otherwise stand.
    if (!isUsableReference(b.materializedCommandSetReference)) {
        check(true, Blocker::missingMaterializedCommandSetReference);
    } else {
        check(isTemplateCommandSetReference(b.materializedCommandSetReference),
              Blocker::templateUsedAsCommandSetReference);
    }
    // The flag and the phrase are separate conditions: the exact phrase without the flag is still
    // blocked, and so is the flag with an altered phrase.
    check(!b.exactOwnerApprovalGranted, Blocker::missingExactOwnerApproval);
    check(!approvalPhraseBindsRequiredFields(b), Blocker::approvalPhraseIncomplete);

    // The version passed is the constant, not r.schemaVersion, so even a report on an empty
    // request carries the current one. Passing r whole makes the digest cover the embedded reports
    // and the phrase too.
    return sealedLabGateReport<OwnedRoutingGateBReadinessReport>(OwnedRoutingSchema::gateBReadinessVersion, std::move(blockers), r);
}

}  // namespace vesk::OwnedRoutingGateBReadinessBoundary

namespace vesk {

VESK_DEFINE_CODER(OwnedRoutingGateBApprovalBinding)
VESK_DEFINE_CODER(OwnedRoutingGateBReadinessRequest)

}  // namespace vesk

/*
 * Turns the Phase 19 evidence into a report by running a fixed series of independent checks and
 * collecting a blocker for each one that fails. The checks go from the schema and references
 * through the digests and the embedded Gate B report to the reviewed facts. No check ends the run
 * early, so one call names the problems together, in a stable order. The finished list is sealed
 * with a hash of the evidence it was drawn from.
 */
#include "VeskCore/acceptance-gates/ProductPFPhase19Acceptance.hpp"

#include "VeskCore/foundations/EvaluationReport.hpp"
#include "VeskCore/foundations/EvidenceReferenceChecks.hpp"

namespace vesk::ProductPFPhase19AcceptanceBoundary {

ProductPFPhase19AcceptanceReport evaluate(const ProductPFPhase19AcceptanceEvidence& e) {
    using Blocker = ProductPFPhase19AcceptanceBlocker;
    using EvidenceReferenceChecks::isUsableReference;
    using LabGateChecks::isValidEvidenceRoot;
    // The order of the checks below is the order of the report, and the tests compare it exactly.
    // A new check belongs at the place its blocker has in the enum.
    std::vector<Blocker> blockers;
    // The first argument says that the check failed, so each condition below is written as the
    // fault and not as the requirement.
    const auto check = [&blockers](bool failed, Blocker blocker) { report::appendOnceIf(blockers, failed, blocker); };
    check(e.schemaVersion != ProductPFSchema::phase19AcceptanceVersion, Blocker::unsupportedSchemaVersion);
    // Usable means more than not empty: the tests show that a reference ending in a space is
    // refused as well.
    check(!isUsableReference(e.acceptedGateAEvidenceReference), Blocker::missingAcceptedGateAEvidence);
    check(!isUsableReference(e.gateAApprovalReference) || !isUsableReference(e.gateBApprovalReference),
          Blocker::missingApprovalReference);
    check(!isUsableReference(e.macReference) || !isUsableReference(e.packetReference), Blocker::missingPacketBinding);
    check(!isValidEvidenceRoot(e.gateAEvidenceRoot, ProductPFSchema::gateAEvidenceRootPrefix),
          Blocker::invalidGateAEvidenceRoot);
    check(!isValidEvidenceRoot(e.gateBEvidenceRoot, ProductPFSchema::gateBEvidenceRootPrefix),
          Blocker::invalidGateBEvidenceRoot);
    check(e.readOnlyCommandSetReference != ProductPFSchema::gateACommandSetReference,
          Blocker::readOnlyCommandSetMismatch);
    check(!ProductPFGateBReadinessBoundary::isValidProductPFAttachmentPointReference(
              e.productPFAttachmentPointReference),
          Blocker::productPFAttachmentPointMissing);
    // A template name is a usable reference, so the second test is needed to tell it from a
    // command set that was really filled in.
    check(!isUsableReference(e.materializedCommandSetReference) ||
              ProductPFGateBReadinessBoundary::isTemplateCommandSetReference(e.materializedCommandSetReference),
          Blocker::materializedCommandSetMissing);
    // This check looks at which artifacts are listed and in what order, the next one at the form
    // of their digests. One list can fail both.
    check(!LabGateChecks::listsEveryArtifactInOrder(e.artifactHashes), Blocker::artifactHashSetMismatch);
    check(LabGateChecks::hasMalformedDigest(e.artifactHashes), Blocker::invalidArtifactHash);
    check(!isUsableReference(e.gateBReadinessReportReference), Blocker::missingGateBReadinessReportReference);
    const ProductPFGateBReadinessReport& gateB = e.gateBReadinessReport;
    // Readiness is read from the stored version and blocker list, because the derived flags of an
    // embedded report do not survive decoding.
    check(gateB.schemaVersion != ProductPFSchema::gateBReadinessVersion || !gateB.blockers.empty(),
          Blocker::gateBReadinessNotReady);
    // An empty seal fails here, and that is also what decoding leaves when the key is absent.
    check(!StableHash::isHexDigest(gateB.decisionInputSHA256), Blocker::gateBReadinessContextMissing);
    // An embedded report's execution flag is derived and always false, so
    // gateBReadinessClaimsExecutionAuthority has no evidence that could raise it.
    check(!e.recursiveAnchorTableInventoryCaptured, Blocker::recursiveAnchorInventoryMissing);
    // The facts start out false in the struct, so one that was never set blocks acceptance just
    // like one that was denied.
    check(!e.pfEnabledStateCaptured, Blocker::pfEnabledStateMissing);
    check(!e.productNamespaceCollisionProofAccepted, Blocker::productNamespaceCollisionUnproven);
    check(!e.syntaxAndNegativePolicyChecksPassed, Blocker::syntaxOrNegativePolicyUnproven);
    check(!e.beforeAfterRulesetAndStateEvidenceCaptured, Blocker::beforeAfterPFStateEvidenceMissing);
    // The facts are worded so that true is the good outcome, here that no side effects were found.
    check(!e.noDeviceRouteOrRoutingSideEffects, Blocker::deviceRouteOrRoutingSideEffectUnproven);
    check(!e.natFilterOrderingWithoutDownstreamActivation, Blocker::natFilterOrderingUnproven);
    check(!e.recoveryCardAndStopConditionsAccepted, Blocker::recoveryStopConditionsUnproven);
    check(!e.afterStateEquivalenceOrManualRecovery, Blocker::afterStateEquivalenceUnproven);
    check(!e.independentSecurityVerdictAccepted, Blocker::missingIndependentSecurityVerdict);
    check(!e.independentQAVerdictAccepted, Blocker::missingIndependentQAVerdict);

    // The list is moved into the report, so blockers must not be read after this line. The version
    // passed is that of the report and not e.schemaVersion, which may be the very thing that was
    // refused.
    return sealedLabGateReport<ProductPFPhase19AcceptanceReport>(ProductPFSchema::phase19AcceptanceVersion, std::move(blockers), e);
}

}  // namespace vesk::ProductPFPhase19AcceptanceBoundary

namespace vesk {

// Stands in namespace vesk, where the evidence type and its VESK_DECLARE_CODER line are, and not
// in the nested namespace of evaluate.
VESK_DEFINE_CODER(ProductPFPhase19AcceptanceEvidence)

}  // namespace vesk

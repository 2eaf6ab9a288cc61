/*
 * Turns one Gate A evidence record into a report by running a fixed series of checks over it.
 * Versions, references and digests come first, then the yes-or-no facts. No check returns early,
 * so one pass collects the full list of blockers, which is then handed on with the evidence to
 * build the sealed report.
 */
#include "VeskCore/acceptance-gates/OwnedRoutingGateAAcceptance.hpp"

#include "VeskCore/foundations/EvaluationReport.hpp"
#include "VeskCore/foundations/EvidenceReferenceChecks.hpp"
#include "VeskCore/owned-routing/OwnedRoutingSchema.hpp"

namespace vesk::OwnedRoutingGateAAcceptanceBoundary {

OwnedRoutingGateAAcceptanceReport evaluate(const OwnedRoutingGateAAcceptanceEvidence& e) {
    using Blocker = OwnedRoutingGateAAcceptanceBlocker;
    using EvidenceReferenceChecks::isUsableReference;
    std::vector<Blocker> blockers;
    const auto check = [&blockers](bool failed, Blocker blocker) { report::appendOnceIf(blockers, failed, blocker); };
    check(e.schemaVersion != OwnedRoutingSchema::gateAAcceptanceVersion, Blocker::unsupportedSchemaVersion);
    check(!isUsableReference(e.approvalReference), Blocker::missingApprovalReference);
    // Takes the digest alone, so what is judged here is its form as a hex digest.
    check(!StableHash::isHexDigest(e.approvalPhraseSHA256), Blocker::invalidApprovalPhraseHash);
    // Four references share one blocker: if both the Mac and the packet reference are unusable,
    // the report still holds a single missingPacketBinding.
    check(!isUsableReference(e.macReference) || !isUsableReference(e.packetReference) ||
              !isUsableReference(e.nonTargetDeviceReference) || !isUsableReference(e.selectedInterfaceReference),
          Blocker::missingPacketBinding);
    check(!LabGateChecks::isValidEvidenceRoot(e.gateAEvidenceRoot, OwnedRoutingGateA::evidenceRootPrefix),
          Blocker::invalidGateAEvidenceRoot);
    // This is an exact text comparison, so a padded or differently cased reference counts as a
    // mismatch.
    check(e.readOnlyCommandSetReference != OwnedRoutingSchema::gateACommandSetReference,
          Blocker::readOnlyCommandSetMismatch);
    // This check and the next read the same list for different things, first which artifacts it
    // names and then how their digests are formed, so one list can raise both blockers.
    check(!LabGateChecks::listsEveryArtifactInOrder(e.outputHashes), Blocker::outputHashSetMismatch);
    check(LabGateChecks::hasMalformedDigest(e.outputHashes), Blocker::invalidOutputHash);
    // From here on each fact must be true to pass. A record sound but for recoveryCardAvailable
    // gets recoveryCardMissing and nothing else.
    check(!e.commandResultsCaptured, Blocker::commandResultsMissing);
    check(!e.noUnapprovedCommands, Blocker::unapprovedCommandsUnproven);
    check(!e.expectedReadOnlyAbsencesClassified, Blocker::expectedReadOnlyAbsencesUnclassified);
    check(!e.recursivePFInventoryComplete, Blocker::recursivePFInventoryIncomplete);
    check(!e.perAnchorChildrenCaptured, Blocker::perAnchorChildrenMissing);
    check(!e.selectedInterfaceBoundBeyondBSDName, Blocker::selectedInterfaceIdentityUnproven);
    check(!e.selectedInterfaceNotUpstream, Blocker::selectedInterfaceUpstreamUnproven);
    check(!e.noSubnetRouteVPNVMDHCPCollision, Blocker::collisionProofMissing);
    check(!e.internetSharingObservedOnlyAndInactive, Blocker::internetSharingConflictUnproven);
    check(!e.bridgeConflictAbsentOrStopCondition, Blocker::bridgeConflictUnproven);
    check(!e.productPFNamespaceCollisionFree, Blocker::productPFNamespaceCollisionUnproven);
    check(!e.recoveryCardAvailable, Blocker::recoveryCardMissing);
    check(!e.evidenceManifestHashed, Blocker::evidenceManifestMissing);
    check(!e.secondPassNoVolatileDrift, Blocker::volatileDriftUnproven);
    check(!e.gateAReviewAccepted, Blocker::gateAReviewMissing);

    // The blockers are moved out here, so any new check has to go above this line.
    return sealedLabGateReport<OwnedRoutingGateAAcceptanceReport>(OwnedRoutingSchema::gateAAcceptanceVersion, std::move(blockers), e);
}

}  // namespace vesk::OwnedRoutingGateAAcceptanceBoundary

namespace vesk {

VESK_DEFINE_CODER(OwnedRoutingGateAAcceptanceEvidence)

}  // namespace vesk

/*
 * Judges whether a finished owned-routing phase may close, by turning one evidence document into a
 * list of blockers. The accepted Phase 19 and Gate A reports are checked for acceptance and tied
 * to digests the evidence names. The Gate B readiness report is tied in differently: its original
 * request is rebuilt from the evidence, and that one rebuild feeds both the seal comparison and
 * the Gate B phrase test. The functions keep no state, so a verdict depends on the evidence alone,
 * and the report is sealed over that same evidence.
 */
#include "VeskCore/acceptance-gates/OwnedRoutingPhase20Acceptance.hpp"

#include "VeskCore/foundations/EvaluationReport.hpp"
#include "VeskCore/foundations/EvidenceReferenceChecks.hpp"
#include "VeskCore/owned-routing/OwnedRoutingSchema.hpp"

namespace vesk::OwnedRoutingPhase20AcceptanceBoundary {
namespace {

using Evidence = OwnedRoutingPhase20AcceptanceEvidence;

// True only when both values are well-formed digests and still unequal. A malformed value is left
// to its own blocker, so one bad digest is not reported a second time as a mismatch.
bool digestsDiffer(const std::string& bound, const std::string& reported) {
    return StableHash::isHexDigest(bound) && StableHash::isHexDigest(reported) && bound != reported;
}

}  // namespace

// Copies fields without judging them. Two values do not come from the evidence: the schema version
// is the current Gate B constant, and the approval is set to true because the evidence has no such
// field. The seal made from this request therefore stands for a readiness request whose approval
// was granted.
OwnedRoutingGateBReadinessRequest gateBReadinessRequest(const Evidence& e) {
    // C++20 requires designated initialisers to follow the declaration order of the request and
    // its binding, so a field moved there must be moved here too.
    return {
        .schemaVersion = std::string(OwnedRoutingSchema::gateBReadinessVersion),
        .phase19AcceptanceReport = e.phase19AcceptanceReport,
        .phase20GateAAcceptanceReport = e.gateAAcceptanceReport,
        .binding =
            {
                .acceptedPhase19EvidenceReference = e.acceptedPhase19EvidenceReference,
                .acceptedPhase19EvidenceSHA256 = e.acceptedPhase19EvidenceSHA256,
                .phase19AcceptanceReportReference = e.phase19AcceptanceReportReference,
                .phase19GateBReadinessReportReference = e.phase19GateBReadinessReportReference,
                .acceptedPhase20GateAEvidenceReference = e.acceptedGateAEvidenceReference,
                .acceptedPhase20GateAEvidenceSHA256 = e.acceptedGateAEvidenceSHA256,
                .phase20GateAAcceptanceReportReference = e.gateAAcceptanceReportReference,
                .macReference = e.macReference,
                .packetReference = e.packetReference,
                .nonTargetDeviceReference = e.nonTargetDeviceReference,
                .selectedInterfaceReference = e.selectedInterfaceReference,
                .gateBEvidenceRoot = e.gateBEvidenceRoot,
                .materializedCommandSetReference = e.materializedCommandSetReference,
                .exactOwnerApprovalGranted = true,
                .approvalPhrase = e.gateBApprovalPhrase,
            },
        .artifactHashes = e.artifactHashes,
    };
}

// Recomputed from the evidence on each call, never read from the embedded Gate B report, which is
// what gives the comparison in evaluate its meaning.
std::string gateBReadinessDecisionInputSHA256(const Evidence& e) { return report::seal(gateBReadinessRequest(e)); }

// The references are spliced in as they stand: a macReference of "mac-1" gives "current VESK Mac
// mac-1,". Fragments of the fixed wording are repeated in gateAApprovalPhraseBindsRequiredFields,
// so both places must be edited together.
std::string expectedGateAApprovalPhrase(const Evidence& e) {
    return LabGateChecks::joinPhrase({
        "Approve P20-001 Gate A read-only preflight only for current VESK Mac " + e.macReference + ",",
        "proposed non-target device " + e.nonTargetDeviceReference + ", proposed USB routing interface " +
            e.selectedInterfaceReference + ",",
        "packet " + e.packetReference + ", evidence root " + e.gateAEvidenceRoot + ",",
        "and read-only command set " + e.readOnlyCommandSetReference +
            " using repo runner Tools/p20-gate-a-readonly-preflight.sh.",
        "I understand Gate A includes USB hardware inventory via system_profiler/ioreg and sudo read-only PF state "
        "inspection including pfctl -s states.",
        "No live mutation, no Gate B, no Internet Sharing/bridge changes, no helper install, no "
        "signing/notarization/Keychain, no forensic target.",
    });
}

// The Gate B wording stays in the readiness boundary; only the binding is supplied here, so both
// stages expect the same text.
std::string expectedGateBApprovalPhrase(const Evidence& e) {
    return OwnedRoutingGateBReadinessBoundary::expectedGateBApprovalPhrase(gateBReadinessRequest(e).binding);
}

// Passes on the owner's phrase, the parts it must bind and the full expected phrase. Each fixed
// part must stay a literal substring of the expected phrase; rewording a disclaimer in only one of
// the two functions would make them contradict each other.
bool gateAApprovalPhraseBindsRequiredFields(const Evidence& e) {
    return LabGateChecks::phraseBindsRequiredParts(
        e.gateAApprovalPhrase,
        {e.macReference, e.nonTargetDeviceReference, e.selectedInterfaceReference, e.packetReference,
         e.gateAEvidenceRoot, e.readOnlyCommandSetReference, "Tools/p20-gate-a-readonly-preflight.sh",
         "I understand Gate A includes USB hardware inventory", "sudo read-only PF state inspection",
         "pfctl -s states", "No live mutation", "no Gate B", "no Internet Sharing/bridge changes", "no helper install",
         "no signing/notarization/Keychain", "no forensic target"},
        expectedGateAApprovalPhrase(e));
}

bool gateBApprovalPhraseBindsRequiredFields(const Evidence& e) {
    // The rebuilt binding carries the evidence's fields in the Gate B
    // binding's places; its binding test requires the same twenty items.
    return OwnedRoutingGateBReadinessBoundary::approvalPhraseBindsRequiredFields(gateBReadinessRequest(e).binding);
}

// There is no early return, so one pass reports every defect found. The order of the checks is the
// order of the blockers in the report, and moving a check changes the output. An empty list is
// what acceptedForPhaseClose reads as acceptance.
OwnedRoutingPhase20AcceptanceReport evaluate(const Evidence& e) {
    using Blocker = OwnedRoutingPhase20AcceptanceBlocker;
    using EvidenceReferenceChecks::isUsableReference;
    using LabGateChecks::isValidEvidenceRoot;
    using StableHash::isHexDigest;
    const ProductPFPhase19AcceptanceReport& phase19 = e.phase19AcceptanceReport;
    const OwnedRoutingGateAAcceptanceReport& gateA = e.gateAAcceptanceReport;
    const OwnedRoutingGateBReadinessReport& gateB = e.gateBReadinessReport;
    std::vector<Blocker> blockers;
    // Arguments are evaluated before the call, so each condition runs even when earlier ones
    // failed and must tolerate malformed evidence by itself.
    const auto check = [&blockers](bool failed, Blocker blocker) { report::appendOnceIf(blockers, failed, blocker); };
    check(e.schemaVersion != OwnedRoutingSchema::phase20AcceptanceVersion, Blocker::unsupportedSchemaVersion);
    check(!isUsableReference(e.acceptedPhase19EvidenceReference), Blocker::missingAcceptedPhase19Evidence);
    check(!isHexDigest(e.acceptedPhase19EvidenceSHA256), Blocker::invalidAcceptedPhase19EvidenceHash);
    check(!isUsableReference(e.phase19AcceptanceReportReference), Blocker::missingPhase19AcceptanceReportReference);
    check(!isUsableReference(e.phase19GateBReadinessReportReference),
          Blocker::missingPhase19GateBReadinessReportReference);
    // Acceptance is read from the embedded report's own blocker list; a wrong schema version
    // counts as not accepted as well.
    check(phase19.schemaVersion != ProductPFSchema::phase19AcceptanceVersion || !phase19.blockers.empty(),
          Blocker::phase19AcceptanceNotAccepted);
    check(!isHexDigest(phase19.decisionInputSHA256), Blocker::phase19AcceptanceContextMissing);
    // Ties the report to the evidence named as accepted: the digest given here must equal the
    // input seal the report carries. If the report's seal is malformed, only the context-missing
    // blocker above is added, not this one.
    check(digestsDiffer(e.acceptedPhase19EvidenceSHA256, phase19.decisionInputSHA256),
          Blocker::phase19AcceptanceContextMismatch);
    check(!isUsableReference(e.acceptedGateAEvidenceReference), Blocker::missingAcceptedGateAEvidence);
    check(!isHexDigest(e.acceptedGateAEvidenceSHA256), Blocker::invalidAcceptedGateAEvidenceHash);
    check(!isUsableReference(e.gateAAcceptanceReportReference), Blocker::missingGateAAcceptanceReportReference);
    // Gate A repeats the Phase 19 pattern: acceptance first, then a well-formed seal, then
    // equality with the named digest.
    check(gateA.schemaVersion != OwnedRoutingSchema::gateAAcceptanceVersion || !gateA.blockers.empty(),
          Blocker::gateAAcceptanceNotAccepted);
    check(!isHexDigest(gateA.decisionInputSHA256), Blocker::gateAAcceptanceContextMissing);
    check(digestsDiffer(e.acceptedGateAEvidenceSHA256, gateA.decisionInputSHA256),
          Blocker::gateAAcceptanceContextMismatch);
    check(!isUsableReference(e.gateBReadinessReportReference), Blocker::missingGateBReadinessReportReference);
    // The presence test must come first, since dereferencing an empty optional is undefined. An
    // absent digest and a malformed one share this blocker.
    check(!e.gateBReadinessReportArtifactSHA256 || !isHexDigest(*e.gateBReadinessReportArtifactSHA256),
          Blocker::invalidGateBReadinessReportArtifactHash);
    check(!isUsableReference(e.gateAApprovalReference) || !isUsableReference(e.gateBApprovalReference),
          Blocker::missingApprovalReference);
    // Both gates share one blocker, so it does not tell which phrase failed; the same holds for
    // the approval references above.
    check(!gateAApprovalPhraseBindsRequiredFields(e) || !gateBApprovalPhraseBindsRequiredFields(e),
          Blocker::approvalPhraseIncomplete);
    check(!isUsableReference(e.macReference) || !isUsableReference(e.packetReference) ||
              !isUsableReference(e.nonTargetDeviceReference) || !isUsableReference(e.selectedInterfaceReference),
          Blocker::missingPacketBinding);
    check(!isValidEvidenceRoot(e.gateAEvidenceRoot, OwnedRoutingGateA::evidenceRootPrefix),
          Blocker::invalidGateAEvidenceRoot);
    check(!isValidEvidenceRoot(e.gateBEvidenceRoot, OwnedRoutingGateB::evidenceRootPrefix),
          Blocker::invalidGateBEvidenceRoot);
    // The read-only command set must equal one fixed constant, while the materialized set below
    // may be any usable reference that is not the template.
    check(e.readOnlyCommandSetReference != OwnedRoutingSchema::gateACommandSetReference,
          Blocker::readOnlyCommandSetMismatch);
    check(!isUsableReference(e.materializedCommandSetReference) ||
              OwnedRoutingGateBReadinessBoundary::isTemplateCommandSetReference(e.materializedCommandSetReference),
          Blocker::materializedCommandSetMissing);
    // Completeness and order are judged apart from digest form, so one list can earn both
    // blockers. The final evidence list gets the same pair of tests.
    check(!LabGateChecks::listsEveryArtifactInOrder(e.artifactHashes), Blocker::artifactHashSetMismatch);
    check(LabGateChecks::hasMalformedDigest(e.artifactHashes), Blocker::invalidArtifactHash);
    check(!LabGateChecks::listsEveryArtifactInOrder(e.finalEvidenceHashes), Blocker::finalEvidenceHashSetMismatch);
    check(LabGateChecks::hasMalformedDigest(e.finalEvidenceHashes), Blocker::invalidFinalEvidenceHash);
    check(gateB.schemaVersion != OwnedRoutingSchema::gateBReadinessVersion || !gateB.blockers.empty(),
          Blocker::gateBReadinessNotReady);
    // Compared directly rather than through digestsDiffer, because Gate B has no context-missing
    // blocker: a malformed seal has to show up here. If readiness was sealed over packet P1 and
    // the evidence now names P2, the rebuilt request differs and so does its seal.
    check(gateB.decisionInputSHA256 != gateBReadinessDecisionInputSHA256(e), Blocker::gateBReadinessContextMismatch);
    // The six attestations default to false in the struct, so evidence built without setting one
    // gets the matching blocker.
    check(!e.noUsableRouteBeforeTargetReady, Blocker::noUsableRouteBeforeTargetReadyUnproven);
    check(!e.onlyVESKOwnedPrimitivesChanged, Blocker::nonVESKOwnedPrimitiveChange);
    check(!e.disconnectReconnectCreatesNewSession, Blocker::reconnectNewSessionUnproven);
    check(!e.rollbackVerifiedOrManualRecovery, Blocker::rollbackOutcomeUnproven);
    check(!e.independentSecurityVerdictAccepted, Blocker::missingIndependentSecurityVerdict);
    check(!e.independentQAVerdictAccepted, Blocker::missingIndependentQAVerdict);

    // The list is moved out, so no check may follow this line.
    return sealedLabGateReport<OwnedRoutingPhase20AcceptanceReport>(OwnedRoutingSchema::phase20AcceptanceVersion, std::move(blockers), e);
}

}  // namespace vesk::OwnedRoutingPhase20AcceptanceBoundary

namespace vesk {

// Defined in namespace vesk, outside the boundary namespace, because the header declares the coder
// there.
VESK_DEFINE_CODER(OwnedRoutingPhase20AcceptanceEvidence)

}  // namespace vesk

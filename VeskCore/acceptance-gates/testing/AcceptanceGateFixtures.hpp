/*
 * Builds the sound documents that the gate tests start from and offers a table-driven helper that
 * breaks them one change at a time. Builders return fresh values, so a test may alter its copy
 * freely. Later documents are made by running the real evaluators on earlier ones, which makes the
 * embedded reports and seals genuine and not typed in. Approval phrases are derived last, once the
 * fields they quote are filled. If an evaluator gains a rule, the matching builder has to satisfy
 * it, or tests further along the chain fail as well.
 */
#pragma once
// Test-only: one sound document of every evaluated kind, each free of
// blockers, and the lab gate chain built from them (Phase 19 report and Gate A
// report into the Gate B request, all three into the Phase 20 evidence).

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "VeskCore/acceptance-gates/OperatorProfileValidationPacketReadiness.hpp"
#include "VeskCore/acceptance-gates/OwnedRoutingGateAAcceptance.hpp"
#include "VeskCore/acceptance-gates/OwnedRoutingGateBReadiness.hpp"
#include "VeskCore/acceptance-gates/OwnedRoutingPhase20Acceptance.hpp"
#include "VeskCore/acceptance-gates/ProductPFGateBReadiness.hpp"
#include "VeskCore/acceptance-gates/ProductPFPhase19Acceptance.hpp"
#include "VeskCore/contract-runtime/OperatorLocalNetworkRuntimePolicy.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/owned-routing/OwnedRoutingSchema.hpp"

namespace vesk {
// Blockers and issues print as their raw values in test failures.
template <DeclaredEnum E>
void PrintTo(const E& value, std::ostream* out) {
    *out << rawValue(value);
}
}  // namespace vesk

namespace vesk::testing {

// Gives text in the form of a SHA-256 digest, for example 64 times the character 1 for
// digestOf('1'). Pass 0 to 9 or a lower-case a to f, since the gates refuse upper-case digits.
inline std::string digestOf(char digit) { return std::string(64, digit); }

// The artifact type cannot be deduced from the digit, so callers name it, as in
// everyArtifact<ProductPFGateBArtifact>('1').
template <class E>
std::vector<LabGateArtifactHash<E>> everyArtifact(char digit) {
    std::vector<LabGateArtifactHash<E>> hashes;
    // Follows the order of allCases, which is the order the gates expect of a sound list. The
    // entries share one digest, so a test that swaps two of them changes only which artifact
    // stands where.
    for (E artifact : allCases<E>()) hashes.push_back({artifact, digestOf(digit)});
    return hashes;
}

template <class T>
std::string jsonOf(const T& value) {
    // Takes the encoded text without looking for an error first, so it is meant for documents that
    // are expected to encode.
    return json::encode(value).value();
}

// One change to a sound document and the blockers its gate must then name, in order.
template <class Document, class Blocker>
struct ChangeCase {
    // Printed when the case fails, which is the only way to tell the rows of a table apart.
    const char* name;
    // Receives the copy by reference and edits it in place. A std::function lets each row bring
    // its own lambda.
    std::function<void(Document&)> change;
    // The complete expected list. Vectors are compared, so an extra blocker, a duplicate or
    // another order fails the case just like a missing one.
    std::vector<Blocker> blockers;
};

// Each case changes its own copy of `sound`; `blockersOf` judges the copy.
template <class Document, class Blocker, std::size_t N, class BlockersOf>
void expectEachChangeNamesItsBlockers(const Document& sound, const ChangeCase<Document, Blocker> (&cases)[N],
                                      BlockersOf blockersOf) {
    // The table is taken as a reference to an array, so its length is deduced and a new row needs
    // no count to be changed.
    for (const auto& c : cases) {
        // A fresh copy for each row keeps the changes from adding up: the third row does not see
        // what the first two did.
        Document changed = sound;
        c.change(changed);
        // An EXPECT and not an ASSERT, so one failing row does not keep the later rows from being
        // judged.
        EXPECT_EQ(blockersOf(changed), c.blockers) << c.name;
    }
}

// ---- Profile validation packets ----

inline const char* modeTag(ProfileEffectMode mode) {
    // There is no default label, so compilers that warn about unhandled enum values can point here
    // when a mode is added. The allow-list mode leaves the switch and takes the return below,
    // which also gives the function a result on every path.
    switch (mode) {
        case ProfileEffectMode::appleActivation: return "APPLE";
        case ProfileEffectMode::fullInternetIPv4: return "FULL";
        case ProfileEffectMode::localSelectedNetworks: return "LOCAL";
        case ProfileEffectMode::serviceAllowlist: break;
    }
    return "SERVICE";
}

// A sound packet of the mode; references carry `tag` so two packets of one
// mode stay distinct. The phrase is the evaluator's own expected phrase.
inline OperatorProfileValidationPacketReadinessEvidence soundPacket(ProfileEffectMode mode, std::string tag = "1") {
    // For the apple mode and the default tag this is APPLE-1, which makes the packet ID
    // OPUX-7-APPLE-1 and the session session-APPLE-1.
    const std::string t = std::string(modeTag(mode)) + "-" + tag;
    // The digests use a different digit for each role, from 0 for the validation packet to a for
    // the after-state plan. A gate that mixed up two of them would therefore see a mismatch. The
    // values fit the apple mode as they stand, and the code below adjusts them for the other
    // modes.
    OperatorProfileValidationPacketBinding b{
        .packetID = "OPUX-7-" + t,
        .profileID = "first-forensic-profile",
        .profileMode = mode,
        .profileVersion = 1,
        .profileHash = std::nullopt,
        .trustTier = OperatorTrustTier::builtIn,
        .sessionID = "session-" + t,
        .macReference = "mac-lab-1",
        .nonTargetDeviceReference = "device-lab-1",
        .downstreamInterfaceReference = "en7",
        .upstreamReference = "en0",
        .sourceCommit = "0123abc",
        .observedStateSHA256 = digestOf('f'),
        .validationPacketSHA256 = digestOf('0'),
        .beforeStateEvidenceSHA256 = digestOf('1'),
        .materializedCommandSetSHA256 = digestOf('2'),
        .divezeravaSHA256 = digestOf('3'),
        .helperSHA256 = digestOf('4'),
        .recoveryProcedureSHA256 = digestOf('5'),
        .securityReviewSHA256 = digestOf('6'),
        .qaReviewSHA256 = digestOf('7'),
        .desktopVisualVerificationSHA256 = digestOf('8'),
        .compactVisualVerificationSHA256 = digestOf('9'),
        .afterStatePlanSHA256 = digestOf('a'),
        .packetReference = "packet-" + t,
        .beforeStateEvidenceReference = "before-" + t,
        .materializedCommandSetReference = "commands-" + t,
        .recoveryProcedureReference = "recovery-" + t,
        .securityReviewReference = "security-" + t,
        .qaReviewReference = "qa-" + t,
        .desktopVisualVerificationReference = "desktop-" + t,
        .compactVisualVerificationReference = "compact-" + t,
        .afterStatePlanReference = "after-" + t,
        .ownerApprovalReference = "approval-" + t,
        .ownerApprovalPhrase = "",
        .localProfileAssetReadinessReference = std::nullopt,
        .localProfileAssetReadinessSHA256 = std::nullopt,
        .localProfileAssetReadinessReport = std::nullopt,
    };
    if (mode == ProfileEffectMode::fullInternetIPv4) b.profileID = "full-internet-ipv4";
    // These two modes carry a local profile asset report and a profile hash. The other modes leave
    // those optional fields empty.
    const bool local = mode == ProfileEffectMode::localSelectedNetworks || mode == ProfileEffectMode::serviceAllowlist;
    if (local) {
        if (mode == ProfileEffectMode::localSelectedNetworks) {
            b.profileID = "local-network-rfc1918";
            // Taken from the runtime policy and not written out, so the fixture follows the
            // built-in profile when its hash changes.
            b.profileHash = OperatorLocalNetworkRuntimePolicy::builtInRFC1918ProfileHash();
        } else {
            b.profileID = "lab-service-allowlist";
            b.profileHash = digestOf('c');
            // This profile is not one of the built-in ones, so the tier set in the initializer
            // above has to be replaced.
            b.trustTier = OperatorTrustTier::official;
        }
        b.localProfileAssetReadinessReference = "local-asset-" + t;
        b.localProfileAssetReadinessSHA256 = digestOf('b');
        // The report repeats the ID, version and hash of the binding so that the two agree. It has
        // to be built after the branch above, because it dereferences profileHash, which both arms
        // set.
        b.localProfileAssetReadinessReport = OperatorLocalProfileAssetReadinessReport{
            .schemaVersion = std::string(OperatorLocalProfileAssetReadinessSchema::version),
            .profileID = b.profileID,
            .profileVersion = b.profileVersion,
            .profileHash = *b.profileHash,
            .blockers = {},
            .decisionInputSHA256 = digestOf('d'),
        };
    }
    // The phrase is derived from the binding, so the mode-specific fields have to be final by now.
    // A test that changes a quoted field later has to rebuild the phrase, or it gets a phrase
    // blocker too.
    b.ownerApprovalPhrase = OperatorProfileValidationPacketReadinessBoundary::expectedOwnerApprovalPhrase(b);
    // The binding is copied here. Changes made to b after this point would not reach the evidence.
    OperatorProfileValidationPacketReadinessEvidence evidence{
        .schemaVersion = std::string(OperatorProfileValidationPacketReadinessSchema::version),
        .binding = b,
        .artifactHashes = {},
    };
    // The order has to match expectedArtifacts, because the loop below pairs the two lists by
    // position and not by name. The pointers refer to the local b, which lives until the function
    // returns.
    const std::string* declared[] = {&b.validationPacketSHA256,
                                     &b.beforeStateEvidenceSHA256,
                                     &b.materializedCommandSetSHA256,
                                     &b.divezeravaSHA256,
                                     &b.helperSHA256,
                                     &b.recoveryProcedureSHA256,
                                     &b.securityReviewSHA256,
                                     &b.qaReviewSHA256,
                                     &b.desktopVisualVerificationSHA256,
                                     &b.compactVisualVerificationSHA256,
                                     &b.afterStatePlanSHA256};
    std::size_t i = 0;
    // The first eleven artifacts take the digests 0 to a from the table. A twelfth, which only the
    // local modes can supply, takes the asset digest made of b. The optional is dereferenced only
    // in that case, so a list for the other modes must not be longer than eleven.
    for (auto artifact : OperatorProfileValidationPacketReadinessBoundary::expectedArtifacts(mode))
        evidence.artifactHashes.push_back(
            {artifact, i < 11 ? *declared[i++] : *b.localProfileAssetReadinessSHA256});
    return evidence;
}

// ---- Product PF lab ----

inline ProductPFGateBReadinessRequest soundProductPFGateBRequest() {
    // The references and the root are the ones quoted in the golden phrase of the gate tests, so
    // changing a text here means changing that phrase too.
    ProductPFGateBReadinessRequest request{
        .schemaVersion = std::string(ProductPFSchema::gateBReadinessVersion),
        .binding =
            {
                .macReference = "mac-lab-1",
                .packetReference = "p19-packet-1",
                .acceptedGateAEvidenceReference = "p19-gate-a-evidence-1",
                .gateBEvidenceRoot = "/private/tmp/vesk-p19-gate-b-run1",
                .productPFAttachmentPointReference = "attachment: anchor \"com.vesk.davurero\" all",
                .materializedCommandSetReference = "p19-gate-b-commands-1",
                .exactOwnerApprovalGranted = true,
                .approvalPhrase = "",
            },
        .artifactHashes = everyArtifact<ProductPFGateBArtifact>('1'),
    };
    // Left empty in the initializer because the phrase is computed from the finished binding,
    // which has to exist first.
    request.binding.approvalPhrase = ProductPFGateBReadinessBoundary::expectedGateBApprovalPhrase(request.binding);
    return request;
}

// Repeats the Mac, packet, evidence root, attachment point and command set of the sound Gate B
// request, so the evidence describes the same run as the report it embeds. That report comes from
// evaluating the request, which gives it a real seal and an empty blocker list.
inline ProductPFPhase19AcceptanceEvidence soundPhase19Evidence() {
    return {
        .schemaVersion = std::string(ProductPFSchema::phase19AcceptanceVersion),
        .acceptedGateAEvidenceReference = "p19-gate-a-evidence-1",
        .gateAApprovalReference = "p19-gate-a-approval-1",
        .gateBApprovalReference = "p19-gate-b-approval-1",
        .macReference = "mac-lab-1",
        .packetReference = "p19-packet-1",
        .gateAEvidenceRoot = "/private/tmp/vesk-p19-gate-a-run1",
        .gateBEvidenceRoot = "/private/tmp/vesk-p19-gate-b-run1",
        .readOnlyCommandSetReference = std::string(ProductPFSchema::gateACommandSetReference),
        .productPFAttachmentPointReference = "attachment: anchor \"com.vesk.davurero\" all",
        .materializedCommandSetReference = "p19-gate-b-commands-1",
        .artifactHashes = everyArtifact<ProductPFGateBArtifact>('1'),
        .gateBReadinessReportReference = "p19-gate-b-report-1",
        .gateBReadinessReport = ProductPFGateBReadinessBoundary::evaluate(soundProductPFGateBRequest()),
        .recursiveAnchorTableInventoryCaptured = true,
        .pfEnabledStateCaptured = true,
        .productNamespaceCollisionProofAccepted = true,
        .syntaxAndNegativePolicyChecksPassed = true,
        .beforeAfterRulesetAndStateEvidenceCaptured = true,
        .noDeviceRouteOrRoutingSideEffects = true,
        .natFilterOrderingWithoutDownstreamActivation = true,
        .recoveryCardAndStopConditionsAccepted = true,
        .afterStateEquivalenceOrManualRecovery = true,
        .independentSecurityVerdictAccepted = true,
        .independentQAVerdictAccepted = true,
    };
}

// ---- Owned-routing lab ----

inline OwnedRoutingGateAAcceptanceEvidence soundGateAEvidence() {
    // The Mac, packet, device and interface are the same as in the owned-routing Gate B request
    // below, and the root is the one repeated in the Phase 20 evidence. Change such a text in each
    // of these places together. The output digests use 3, apart from the 2 of the approval phrase
    // digest.
    return {
        .schemaVersion = std::string(OwnedRoutingSchema::gateAAcceptanceVersion),
        .approvalReference = "p20-gate-a-approval-1",
        .approvalPhraseSHA256 = digestOf('2'),
        .macReference = "mac-lab-1",
        .packetReference = "p20-packet-1",
        .nonTargetDeviceReference = "device-lab-1",
        .selectedInterfaceReference = "en7",
        .gateAEvidenceRoot = "/private/tmp/vesk-p20-gate-a-run1",
        .readOnlyCommandSetReference = std::string(OwnedRoutingSchema::gateACommandSetReference),
        .outputHashes = everyArtifact<OwnedRoutingGateAOutputArtifact>('3'),
        .commandResultsCaptured = true,
        .noUnapprovedCommands = true,
        .expectedReadOnlyAbsencesClassified = true,
        .recursivePFInventoryComplete = true,
        .perAnchorChildrenCaptured = true,
        .selectedInterfaceBoundBeyondBSDName = true,
        .selectedInterfaceNotUpstream = true,
        .noSubnetRouteVPNVMDHCPCollision = true,
        .internetSharingObservedOnlyAndInactive = true,
        .bridgeConflictAbsentOrStopCondition = true,
        .productPFNamespaceCollisionFree = true,
        .recoveryCardAvailable = true,
        .evidenceManifestHashed = true,
        .secondPassNoVolatileDrift = true,
        .gateAReviewAccepted = true,
    };
}

// The Gate B request over the sound Phase 19 and Gate A reports; the bound
// digests are those reports' seals.
inline OwnedRoutingGateBReadinessRequest soundGateBRequest() {
    // The binding starts out empty because it needs the seals of the two reports, and these exist
    // only once the request holds them.
    OwnedRoutingGateBReadinessRequest request{
        .schemaVersion = std::string(OwnedRoutingSchema::gateBReadinessVersion),
        .phase19AcceptanceReport = ProductPFPhase19AcceptanceBoundary::evaluate(soundPhase19Evidence()),
        .phase20GateAAcceptanceReport = OwnedRoutingGateAAcceptanceBoundary::evaluate(soundGateAEvidence()),
        .binding = {},
        .artifactHashes = everyArtifact<OwnedRoutingGateBArtifact>('4'),
    };
    // Both digests are copied from the reports just evaluated. A change to either evidence builder
    // thus moves the seal and the bound digest together.
    request.binding = {
        .acceptedPhase19EvidenceReference = "p19-evidence-1",
        .acceptedPhase19EvidenceSHA256 = request.phase19AcceptanceReport.decisionInputSHA256,
        .phase19AcceptanceReportReference = "p19-acceptance-report-1",
        .phase19GateBReadinessReportReference = "p19-gate-b-report-1",
        .acceptedPhase20GateAEvidenceReference = "p20-gate-a-evidence-1",
        .acceptedPhase20GateAEvidenceSHA256 = request.phase20GateAAcceptanceReport.decisionInputSHA256,
        .phase20GateAAcceptanceReportReference = "p20-gate-a-report-1",
        .macReference = "mac-lab-1",
        .packetReference = "p20-packet-1",
        .nonTargetDeviceReference = "device-lab-1",
        .selectedInterfaceReference = "en7",
        .gateBEvidenceRoot = "/private/tmp/vesk-p20-gate-b-run1",
        .materializedCommandSetReference = "p20-gate-b-commands-1",
        .exactOwnerApprovalGranted = true,
        .approvalPhrase = "",
    };
    // Runs after the assignment above, which replaces the whole binding and would wipe a phrase
    // set earlier.
    request.binding.approvalPhrase = OwnedRoutingGateBReadinessBoundary::expectedGateBApprovalPhrase(request.binding);
    return request;
}

// The Phase 20 evidence that repeats the sound Gate B request and embeds its report.
inline OwnedRoutingPhase20AcceptanceEvidence soundPhase20Evidence() {
    // The request is built once and kept, so the references, reports and digests below all come
    // from the same run. The short name b refers into it, and the evidence copies what it takes,
    // so nothing points back here after the return.
    const OwnedRoutingGateBReadinessRequest gateB = soundGateBRequest();
    const OwnedRoutingGateBApprovalBinding& b = gateB.binding;
    // Values already present in the request are copied from it and not typed again, which keeps
    // the two documents in agreement. Texts are written out only where the request has no such
    // field, such as the approval references and the Gate A root. The digits 5 and 6 keep the
    // report file and the final evidence apart from the 4 of the Gate B artifacts.
    OwnedRoutingPhase20AcceptanceEvidence e{
        .schemaVersion = std::string(OwnedRoutingSchema::phase20AcceptanceVersion),
        .acceptedPhase19EvidenceReference = b.acceptedPhase19EvidenceReference,
        .acceptedPhase19EvidenceSHA256 = b.acceptedPhase19EvidenceSHA256,
        .phase19AcceptanceReportReference = b.phase19AcceptanceReportReference,
        .phase19GateBReadinessReportReference = b.phase19GateBReadinessReportReference,
        .phase19AcceptanceReport = gateB.phase19AcceptanceReport,
        .acceptedGateAEvidenceReference = b.acceptedPhase20GateAEvidenceReference,
        .acceptedGateAEvidenceSHA256 = b.acceptedPhase20GateAEvidenceSHA256,
        .gateAAcceptanceReportReference = b.phase20GateAAcceptanceReportReference,
        .gateAAcceptanceReport = gateB.phase20GateAAcceptanceReport,
        .gateBReadinessReportReference = "p20-gate-b-report-1",
        .gateBReadinessReportArtifactSHA256 = digestOf('5'),
        .gateAApprovalReference = "p20-gate-a-approval-1",
        .gateAApprovalPhrase = "",
        .gateBApprovalReference = "p20-gate-b-approval-1",
        .gateBApprovalPhrase = b.approvalPhrase,
        .macReference = b.macReference,
        .packetReference = b.packetReference,
        .nonTargetDeviceReference = b.nonTargetDeviceReference,
        .selectedInterfaceReference = b.selectedInterfaceReference,
        .gateAEvidenceRoot = "/private/tmp/vesk-p20-gate-a-run1",
        .gateBEvidenceRoot = b.gateBEvidenceRoot,
        .readOnlyCommandSetReference = std::string(OwnedRoutingSchema::gateACommandSetReference),
        .materializedCommandSetReference = b.materializedCommandSetReference,
        .artifactHashes = gateB.artifactHashes,
        .finalEvidenceHashes = everyArtifact<OwnedRoutingPhase20EvidenceArtifact>('6'),
        .gateBReadinessReport = OwnedRoutingGateBReadinessBoundary::evaluate(gateB),
        .noUsableRouteBeforeTargetReady = true,
        .onlyVESKOwnedPrimitivesChanged = true,
        .disconnectReconnectCreatesNewSession = true,
        .rollbackVerifiedOrManualRecovery = true,
        .independentSecurityVerdictAccepted = true,
        .independentQAVerdictAccepted = true,
    };
    // The Gate A phrase is derived from the evidence itself, so it can only be set once the other
    // fields are in place. The Gate B phrase needs no such step, as it was copied ready-made from
    // the binding.
    e.gateAApprovalPhrase = OwnedRoutingPhase20AcceptanceBoundary::expectedGateAApprovalPhrase(e);
    return e;
}

}  // namespace vesk::testing

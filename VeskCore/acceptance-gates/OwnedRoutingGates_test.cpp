/*
 * Exercises Gate A acceptance, Gate B readiness and Phase 20 acceptance, starting from sound
 * fixtures that give no blockers. Most tests then spoil one thing and expect exactly the blockers
 * it causes, while others judge wholly empty input or compare the approval phrases with text
 * written by hand. The phases are chained: Phase 20 rebuilds the Gate B request from its own
 * evidence and compares that request's digest with the seal in the Gate B report. A test that
 * changes a shared field must therefore rebuild the phrases first and the seal after them, or
 * stale values add blockers of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "VeskCore/acceptance-gates/OwnedRoutingGateAAcceptance.hpp"
#include "VeskCore/acceptance-gates/OwnedRoutingGateBReadiness.hpp"
#include "VeskCore/acceptance-gates/OwnedRoutingPhase20Acceptance.hpp"
#include "VeskCore/acceptance-gates/testing/AcceptanceGateFixtures.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {
namespace {

using testing::digestOf;
using GateABlocker = OwnedRoutingGateAAcceptanceBlocker;
using GateBBlocker = OwnedRoutingGateBReadinessBlocker;
using Phase20Blocker = OwnedRoutingPhase20AcceptanceBlocker;
namespace gateA = OwnedRoutingGateAAcceptanceBoundary;
namespace gateB = OwnedRoutingGateBReadinessBoundary;
namespace phase20 = OwnedRoutingPhase20AcceptanceBoundary;

// ---- Gate A ----

TEST(OwnedRoutingGateAAcceptance, SoundEvidenceIsAcceptedAsPrerequisite) {
    const auto report = gateA::evaluate(testing::soundGateAEvidence());
    EXPECT_TRUE(report.blockers.empty());
    // The closing brace in the expected text pins these two flags as the last keys of the object.
    // Acceptance never turns the execution flag on, so both are checked in one string.
    EXPECT_NE(testing::jsonOf(report).find(R"("acceptedForGateBPrerequisite":true,"executionAuthorizedByModel":false})"),
              std::string::npos);
}

TEST(OwnedRoutingGateAAcceptance, EachCheckNamesItsBlocker) {
    using Evidence = OwnedRoutingGateAAcceptanceEvidence;
    using Case = testing::ChangeCase<Evidence, GateABlocker>;
    // The two phrase digests fail for different reasons: 64 letters 'A' have the right length but
    // the wrong case, 63 letters 'a' the right case but one too few. The rotation moves the last
    // output hash to the front and keeps all entries, so order alone causes the mismatch. The two
    // evidence roots differ from a Gate A root only in phase or gate, which shows that the prefix
    // is compared in full. Two malformed digests still give one blocker.
    const Case cases[] = {
        {"upper-case phrase digest", [](Evidence& e) { e.approvalPhraseSHA256 = std::string(64, 'A'); },
         {GateABlocker::invalidApprovalPhraseHash}},
        {"short phrase digest", [](Evidence& e) { e.approvalPhraseSHA256 = std::string(63, 'a'); },
         {GateABlocker::invalidApprovalPhraseHash}},
        {"interface", [](Evidence& e) { e.selectedInterfaceReference = ""; }, {GateABlocker::missingPacketBinding}},
        {"all four",
         [](Evidence& e) {
             // Four empty references fold into one missingPacketBinding, the same result as the
             // single empty interface above.
             e.macReference = e.packetReference = e.nonTargetDeviceReference = e.selectedInterfaceReference = "";
         },
         {GateABlocker::missingPacketBinding}},
        {"phase 19 root", [](Evidence& e) { e.gateAEvidenceRoot = "/private/tmp/vesk-p19-gate-a-run1"; },
         {GateABlocker::invalidGateAEvidenceRoot}},
        {"gate B root", [](Evidence& e) { e.gateAEvidenceRoot = "/private/tmp/vesk-p20-gate-b-run1"; },
         {GateABlocker::invalidGateAEvidenceRoot}},
        {"phase 19 command set", [](Evidence& e) { e.readOnlyCommandSetReference = "P19-001 Gate A read-only command set v1"; },
         {GateABlocker::readOnlyCommandSetMismatch}},
        {"summary first", [](Evidence& e) { std::rotate(e.outputHashes.begin(), e.outputHashes.end() - 1, e.outputHashes.end()); },
         {GateABlocker::outputHashSetMismatch}},
        {"two malformed",
         [](Evidence& e) { e.outputHashes[0].sha256 = e.outputHashes[1].sha256 = "x"; },
         {GateABlocker::invalidOutputHash}},
        {"every fact false",
         [](Evidence& e) {
             // Fifteen facts are cleared here and the approval reference below makes sixteen
             // edits, matched by sixteen expected blockers. A new fact needs an entry in both
             // lists, or its blocker goes untested.
             e.commandResultsCaptured = e.noUnapprovedCommands = e.expectedReadOnlyAbsencesClassified =
                 e.recursivePFInventoryComplete = e.perAnchorChildrenCaptured = e.selectedInterfaceBoundBeyondBSDName =
                     e.selectedInterfaceNotUpstream = e.noSubnetRouteVPNVMDHCPCollision =
                         e.internetSharingObservedOnlyAndInactive = e.bridgeConflictAbsentOrStopCondition =
                             e.productPFNamespaceCollisionFree = e.recoveryCardAvailable = e.evidenceManifestHashed =
                                 e.secondPassNoVolatileDrift = e.gateAReviewAccepted = false;
             // Edited last, yet its blocker heads the expected list: that list does not follow the
             // order of the edits.
             e.approvalReference = "";
         },
         {GateABlocker::missingApprovalReference, GateABlocker::commandResultsMissing,
          GateABlocker::unapprovedCommandsUnproven, GateABlocker::expectedReadOnlyAbsencesUnclassified,
          GateABlocker::recursivePFInventoryIncomplete, GateABlocker::perAnchorChildrenMissing,
          GateABlocker::selectedInterfaceIdentityUnproven, GateABlocker::selectedInterfaceUpstreamUnproven,
          GateABlocker::collisionProofMissing, GateABlocker::internetSharingConflictUnproven,
          GateABlocker::bridgeConflictUnproven, GateABlocker::productPFNamespaceCollisionUnproven,
          GateABlocker::recoveryCardMissing, GateABlocker::evidenceManifestMissing,
          GateABlocker::volatileDriftUnproven, GateABlocker::gateAReviewMissing}},
    };
    // The lambda passes on only the blockers, so these cases say nothing of the report's version
    // or digest.
    testing::expectEachChangeNamesItsBlockers(testing::soundGateAEvidence(), cases,
                                              [](const Evidence& e) { return gateA::evaluate(e).blockers; });
}

// ---- Gate B ----

std::vector<GateBBlocker> gateBBlockers(OwnedRoutingGateBReadinessRequest request, bool rebuildPhrase = true) {
    // The request is taken by value, so the caller's copy keeps its phrase. Rebuilding must come
    // after the change under test: a new packet reference with the old phrase would add
    // approvalPhraseIncomplete to the blocker being looked for. Cases that edit the phrase itself
    // pass false, since rebuilding would undo the edit.
    if (rebuildPhrase) request.binding.approvalPhrase = gateB::expectedGateBApprovalPhrase(request.binding);
    return gateB::evaluate(request).blockers;
}

TEST(OwnedRoutingGateBReadiness, SoundRequestOverTheLabChainIsReady) {
    const OwnedRoutingGateBReadinessRequest request = testing::soundGateBRequest();
    // A fixture whose earlier gates are blocked stops here, instead of showing up below as
    // phase19AcceptanceNotAccepted or its Gate A counterpart.
    ASSERT_TRUE(request.phase19AcceptanceReport.blockers.empty());
    ASSERT_TRUE(request.phase20GateAAcceptanceReport.blockers.empty());
    const auto report = gateB::evaluate(request);
    EXPECT_TRUE(report.blockers.empty());
    // The seal is the hash of the whole request, phrase and embedded reports included. Phase 20
    // relies on this when it recomputes the digest from its own evidence.
    EXPECT_EQ(report.decisionInputSHA256, StableHash::hash(request).value());
    EXPECT_NE(testing::jsonOf(report).find(R"("readyForFinalReview":true,"executionAuthorizedByModel":false})"),
              std::string::npos);
}

// The Gate B phrase of the fixture binding, written out by hand.
std::string goldenGateBPhrase() {
    // Only the two digests are read from the fixture. The references, the interface and the
    // evidence root are literals below, so changing one of them in the fixture means changing this
    // text as well.
    const OwnedRoutingGateBReadinessRequest request = testing::soundGateBRequest();
    // Both references point into the local request, which stays alive until the returned string
    // has been built.
    const std::string& p19 = request.binding.acceptedPhase19EvidenceSHA256;
    const std::string& p20 = request.binding.acceptedPhase20GateAEvidenceSHA256;
    return "Approve P20-002 Gate B live Owned USB Routing Lab execution only after accepted Phase 19 PF lab evidence "
              "p19-evidence-1 with SHA-256 " +
                  p19 +
                  " and source-only Phase 19 acceptance report p19-acceptance-report-1, upstream P19 Gate B readiness "
                  "report p19-gate-b-report-1, accepted Phase 20 Gate A evidence p20-gate-a-evidence-1 with SHA-256 " +
                  p20 +
                  ", and source-only Phase 20 Gate A acceptance report p20-gate-a-report-1, for current VESK Mac "
                  "mac-lab-1, non-target device device-lab-1, selected interface en7, packet p20-packet-1, evidence "
                  "root /private/tmp/vesk-p20-gate-b-run1, artifact hashes "
                  "packet/session/policy/syntax/negative-matrix/recovery/drift-crash-uplink/evidence/transcript, and "
                  "exact command set p20-gate-b-commands-1. I understand Gate B includes live "
                  "interface/DHCP/DNS/forwarding/NAT/PF routing mutation on the named non-target device and rollback "
                  "verification. No forensic target, no Phase 21 policy validation, no Internet Sharing/bridge "
                  "mutation, no helper install/update/uninstall, no signing/notarization/Keychain, no command outside "
                  "this packet.";
}

TEST(OwnedRoutingGateBReadiness, ExpectedPhraseIsTheGoldenText) {
    // Compares whole strings, so it also fixes the single spaces and the commas that come from
    // joining the pieces, not just the words.
    EXPECT_EQ(gateB::expectedGateBApprovalPhrase(testing::soundGateBRequest().binding), goldenGateBPhrase());
}

TEST(OwnedRoutingGateBReadiness, AllEmptyRequestGivesTheListedSequence) {
    // Of the 26 blockers, 21 appear. The two context mismatches need a pair of well-formed
    // digests, invalidArtifactHash needs an entry to be malformed, and
    // templateUsedAsCommandSetReference is skipped when the reference is missing. The fifth,
    // phase20GateAAcceptanceClaimsExecutionAuthority, is not appended by evaluate at all.
    const auto report = gateB::evaluate(OwnedRoutingGateBReadinessRequest{});
    EXPECT_EQ(report.blockers,
              (std::vector<GateBBlocker>{
                  GateBBlocker::unsupportedSchemaVersion, GateBBlocker::missingAcceptedPhase19Evidence,
                  GateBBlocker::invalidAcceptedPhase19EvidenceHash, GateBBlocker::phase19AcceptanceNotAccepted,
                  GateBBlocker::phase19AcceptanceContextMissing, GateBBlocker::missingPhase19AcceptanceReportReference,
                  GateBBlocker::missingPhase19GateBReadinessReportReference,
                  GateBBlocker::missingAcceptedPhase20GateAEvidence,
                  GateBBlocker::invalidAcceptedPhase20GateAEvidenceHash,
                  GateBBlocker::missingPhase20GateAAcceptanceReportReference,
                  GateBBlocker::phase20GateAAcceptanceNotAccepted, GateBBlocker::phase20GateAAcceptanceContextMissing,
                  GateBBlocker::missingMacReference, GateBBlocker::missingPacketReference,
                  GateBBlocker::missingNonTargetDeviceReference, GateBBlocker::missingSelectedInterfaceReference,
                  GateBBlocker::invalidGateBEvidenceRoot, GateBBlocker::artifactHashSetMismatch,
                  GateBBlocker::missingMaterializedCommandSetReference, GateBBlocker::missingExactOwnerApproval,
                  GateBBlocker::approvalPhraseIncomplete}));
    // The request's own version was empty, so this value comes from evaluate and is not copied
    // from the input.
    EXPECT_EQ(report.schemaVersion, OwnedRoutingSchema::gateBReadinessVersion);
}

// Several cases show where one check ends and the next begins. An upper-case bound digest is
// invalid but not also a mismatch, because a mismatch needs both digests well formed. The device
// "<device>" gives two blockers, as the phrase check also demands usable parts, even of a rebuilt
// phrase. The root ending in ".." gives one, since it is still usable as a phrase part and only
// the root check refuses it, while the root with "<x>" fails both.
TEST(OwnedRoutingGateBReadiness, EachCheckNamesItsBlocker) {
    using Request = OwnedRoutingGateBReadinessRequest;
    using Case = testing::ChangeCase<Request, GateBBlocker>;
    // Changes of the binding, each judged with the approval phrase written anew for it.
    const Case cases[] = {
        {"phase 19 digests differ", [](Request& r) { r.binding.acceptedPhase19EvidenceSHA256 = digestOf('e'); },
         {GateBBlocker::phase19AcceptanceContextMismatch}},
        {"phase 19 bound digest upper case",
         [](Request& r) { r.binding.acceptedPhase19EvidenceSHA256 = std::string(64, 'E'); },
         {GateBBlocker::invalidAcceptedPhase19EvidenceHash}},
        {"gate A seal upper case",
         [](Request& r) { r.phase20GateAAcceptanceReport.decisionInputSHA256 = std::string(64, 'E'); },
         {GateBBlocker::phase20GateAAcceptanceContextMissing}},
        {"gate A digests differ", [](Request& r) { r.phase20GateAAcceptanceReport.decisionInputSHA256 = digestOf('e'); },
         {GateBBlocker::phase20GateAAcceptanceContextMismatch}},
        {"phase 19 blocked",
         [](Request& r) { r.phase19AcceptanceReport.blockers = {ProductPFPhase19AcceptanceBlocker::pfEnabledStateMissing}; },
         {GateBBlocker::phase19AcceptanceNotAccepted}},
        {"gate A wrong schema",
         [](Request& r) { r.phase20GateAAcceptanceReport.schemaVersion = std::string(OwnedRoutingSchema::gateBReadinessVersion); },
         {GateBBlocker::phase20GateAAcceptanceNotAccepted}},
        {"device", [](Request& r) { r.binding.nonTargetDeviceReference = "<device>"; },
         {GateBBlocker::missingNonTargetDeviceReference, GateBBlocker::approvalPhraseIncomplete}},
        {"root with dots", [](Request& r) { r.binding.gateBEvidenceRoot = "/private/tmp/vesk-p20-gate-b-.."; },
         {GateBBlocker::invalidGateBEvidenceRoot}},
        {"root with angle", [](Request& r) { r.binding.gateBEvidenceRoot = "/private/tmp/vesk-p20-gate-b-<x>"; },
         {GateBBlocker::invalidGateBEvidenceRoot, GateBBlocker::approvalPhraseIncomplete}},
        {"one artifact missing", [](Request& r) { r.artifactHashes.erase(r.artifactHashes.begin() + 3); },
         {GateBBlocker::artifactHashSetMismatch}},
        {"two malformed", [](Request& r) { r.artifactHashes[1].sha256 = r.artifactHashes[2].sha256 = ""; },
         {GateBBlocker::invalidArtifactHash}},
        {"holds the template",
         [](Request& r) { r.binding.materializedCommandSetReference = "x P20-002 Gate B live command-set template v1"; },
         {GateBBlocker::templateUsedAsCommandSetReference}},
        {"lower-case template", [](Request& r) { r.binding.materializedCommandSetReference = "template-1"; },
         {GateBBlocker::templateUsedAsCommandSetReference}},
    };
    // Runs with the default, so each changed binding is judged with a phrase that matches it.
    testing::expectEachChangeNamesItsBlockers(testing::soundGateBRequest(), cases,
                                              [](const Request& r) { return gateBBlockers(r); });
    // Edits of the phrase itself, judged as they stand.
    const Case phraseEdits[] = {
        {"empty command set", [](Request& r) { r.binding.materializedCommandSetReference = ""; },
         {GateBBlocker::missingMaterializedCommandSetReference, GateBBlocker::approvalPhraseIncomplete}},
        {"double space",
         [](Request& r) {
             // Doubles the space after "p19-evidence-1", where " with" first occurs. Each required
             // part is still in the phrase, so only the comparison with the expected text can
             // catch this. The next case works the same way: it removes the character three past
             // the start of "en7,", which is the comma.
             r.binding.approvalPhrase.replace(r.binding.approvalPhrase.find(" with"), 1, "  ");
         },
         {GateBBlocker::approvalPhraseIncomplete}},
        {"missing comma",
         [](Request& r) { r.binding.approvalPhrase.erase(r.binding.approvalPhrase.find("en7,") + 3, 1); },
         {GateBBlocker::approvalPhraseIncomplete}},
        {"missing closing sentence",
         [](Request& r) {
             std::string& p = r.binding.approvalPhrase;
             // With one argument, erase cuts to the end of the string. The helper, signing and "no
             // command outside this packet" fragments all go, and the phrase ends at "mutation,".
             p.erase(p.find(" no helper install"));
         },
         {GateBBlocker::approvalPhraseIncomplete}},
    };
    // False keeps the phrase as it stands. With a rebuild, the three text edits would be
    // overwritten and yield no blockers, and the empty command set would no longer be paired with
    // a stale phrase.
    testing::expectEachChangeNamesItsBlockers(testing::soundGateBRequest(), phraseEdits,
                                              [](const Request& r) { return gateBBlockers(r, false); });
}

// ---- Phase 20 ----

TEST(OwnedRoutingPhase20Acceptance, TheLabChainIsAccepted) {
    const OwnedRoutingPhase20AcceptanceEvidence evidence = testing::soundPhase20Evidence();
    // The rebuilt Gate B request is the one the owner filed, so its seal is the report's.
    EXPECT_EQ(phase20::gateBReadinessRequest(evidence), testing::soundGateBRequest());
    // Ties the helper to the report: this is the digest that evaluate expects to find as the Gate
    // B report's seal, and the out-of-context test below changes exactly that value.
    EXPECT_EQ(phase20::gateBReadinessDecisionInputSHA256(evidence), evidence.gateBReadinessReport.decisionInputSHA256);
    const auto report = phase20::evaluate(evidence);
    EXPECT_TRUE(report.blockers.empty());
    EXPECT_TRUE(report.acceptedForPhaseClose());
    // Follows the same rule as the Gate B seal, one level up: the digest covers the complete
    // evidence, including the reports embedded in it.
    EXPECT_EQ(report.decisionInputSHA256, StableHash::hash(evidence).value());
    EXPECT_NE(testing::jsonOf(report).find(R"("acceptedForPhaseClose":true,"executionAuthorizedByModel":false})"),
              std::string::npos);
}

TEST(OwnedRoutingPhase20Acceptance, ExpectedPhrasesAreTheGoldenTexts) {
    const OwnedRoutingPhase20AcceptanceEvidence evidence = testing::soundPhase20Evidence();
    // This phrase quotes no digest, so it can be a literal from end to end. It also does not name
    // the materialized command set, which is why a test below can change that set without
    // rebuilding the Gate A phrase.
    EXPECT_EQ(phase20::expectedGateAApprovalPhrase(evidence),
              "Approve P20-001 Gate A read-only preflight only for current VESK Mac mac-lab-1, proposed non-target "
              "device device-lab-1, proposed USB routing interface en7, packet p20-packet-1, evidence root "
              "/private/tmp/vesk-p20-gate-a-run1, and read-only command set P20-001 Gate A read-only command set v1 "
              "using repo runner Tools/p20-gate-a-readonly-preflight.sh. I understand Gate A includes USB hardware "
              "inventory via system_profiler/ioreg and sudo read-only PF state inspection including pfctl -s states. "
              "No live mutation, no Gate B, no Internet Sharing/bridge changes, no helper install, no "
              "signing/notarization/Keychain, no forensic target.");
    // Phase 20 must arrive at the same words from its own fields as Gate B did from the binding.
    // If the two builders drifted apart, a phrase approved at Gate B would no longer match when
    // the phase is closed.
    EXPECT_EQ(phase20::expectedGateBApprovalPhrase(evidence), goldenGateBPhrase());
}

TEST(OwnedRoutingPhase20Acceptance, AllEmptyEvidenceGivesEveryCaseButTheSevenNamed) {
    std::vector<Phase20Blocker> expected;
    // The expected list is built by walking the enum, so the test also demands that evaluate
    // reports its blockers in the order in which they are declared.
    for (Phase20Blocker blocker : allCases<Phase20Blocker>()) {
        switch (blocker) {
            // The seven cases fall through to a continue that acts on the for loop, so these
            // blockers are left out. The Gate B context mismatch is not among them: an empty seal
            // does not match the digest of the request rebuilt from empty evidence.
            case Phase20Blocker::phase19AcceptanceContextMismatch:
            case Phase20Blocker::gateAAcceptanceContextMismatch:
            case Phase20Blocker::invalidArtifactHash:
            case Phase20Blocker::invalidFinalEvidenceHash:
            case Phase20Blocker::phase19AcceptanceClaimsExecutionAuthority:
            case Phase20Blocker::gateAAcceptanceClaimsExecutionAuthority:
            case Phase20Blocker::gateBReadinessClaimsExecutionAuthority: continue;
            default: expected.push_back(blocker);
        }
    }
    // 31 expected and 7 skipped make 38 blockers. One added to the enum lands in the default
    // branch and makes 32, so the test stops here until someone decides whether empty evidence
    // should raise it.
    ASSERT_EQ(expected.size(), 31u);
    EXPECT_EQ(phase20::evaluate(OwnedRoutingPhase20AcceptanceEvidence{}).blockers, expected);
}

TEST(OwnedRoutingPhase20Acceptance, GateBReportOutOfContext) {
    using Evidence = OwnedRoutingPhase20AcceptanceEvidence;
    // A Gate B report over a request that differs from the one this evidence implies.
    struct Case {
        const char* name;
        // A std::function lets the generic lambdas below, written with auto&, be stored in a plain
        // table.
        std::function<void(OwnedRoutingGateBReadinessRequest&)> change;
    };
    // Five single edits, down to one extra full stop in the phrase or one other artifact digest.
    // The stale phrase that the first two leave behind does no harm, as the altered request is
    // only hashed and not judged.
    const Case cases[] = {
        {"other packet", [](auto& r) { r.binding.packetReference = "p20-packet-2"; }},
        {"other root", [](auto& r) { r.binding.gateBEvidenceRoot = "/private/tmp/vesk-p20-gate-b-run2"; }},
        {"approval refused", [](auto& r) { r.binding.exactOwnerApprovalGranted = false; }},
        {"other phrase", [](auto& r) { r.binding.approvalPhrase += "."; }},
        {"other artifact digest", [](auto& r) { r.artifactHashes[0].sha256 = digestOf('9'); }},
    };
    for (const Case& c : cases) {
        // Built anew in each round, so the edits do not pile up.
        OwnedRoutingGateBReadinessRequest other = testing::soundGateBRequest();
        c.change(other);
        Evidence evidence = testing::soundPhase20Evidence();
        // Only the seal is replaced and the report's own blocker list stays empty. That keeps
        // gateBReadinessNotReady out of the result, even for the request whose approval was
        // refused.
        evidence.gateBReadinessReport.decisionInputSHA256 = StableHash::hash(other).value();
        EXPECT_EQ(phase20::evaluate(evidence).blockers,
                  std::vector<Phase20Blocker>{Phase20Blocker::gateBReadinessContextMismatch})
            << c.name;
    }
}

TEST(OwnedRoutingPhase20Acceptance, EachCheckNamesItsBlocker) {
    using Evidence = OwnedRoutingPhase20AcceptanceEvidence;
    // Changes that leave the Gate B request untouched, so its report stays in context.
    using Case = testing::ChangeCase<Evidence, Phase20Blocker>;
    // An absent report digest counts as an invalid one. A wrong Gate A root or command set gives
    // two blockers, because the filed Gate A phrase still names the old value. The final evidence
    // list has 19 entries with the QA verdict last: swapping entries 0 and 18 breaks only the
    // order, and pop_back only the completeness. The digest of 64 letters 'G' has the right length
    // but no hex digits.
    const Case cases[] = {
        {"no report file digest", [](Evidence& e) { e.gateBReadinessReportArtifactSHA256.reset(); },
         {Phase20Blocker::invalidGateBReadinessReportArtifactHash}},
        {"gate B approval reference", [](Evidence& e) { e.gateBApprovalReference = ""; },
         {Phase20Blocker::missingApprovalReference}},
        {"gate A phrase", [](Evidence& e) { e.gateAApprovalPhrase += " "; }, {Phase20Blocker::approvalPhraseIncomplete}},
        {"gate A root", [](Evidence& e) { e.gateAEvidenceRoot = "/private/tmp/vesk-p20-gate-b-run1"; },
         {Phase20Blocker::approvalPhraseIncomplete, Phase20Blocker::invalidGateAEvidenceRoot}},
        {"read-only command set", [](Evidence& e) { e.readOnlyCommandSetReference = "P20-001"; },
         {Phase20Blocker::approvalPhraseIncomplete, Phase20Blocker::readOnlyCommandSetMismatch}},
        {"final evidence order", [](Evidence& e) { std::swap(e.finalEvidenceHashes[0], e.finalEvidenceHashes[18]); },
         {Phase20Blocker::finalEvidenceHashSetMismatch}},
        {"qa verdict missing", [](Evidence& e) { e.finalEvidenceHashes.pop_back(); },
         {Phase20Blocker::finalEvidenceHashSetMismatch}},
        {"malformed final digest", [](Evidence& e) { e.finalEvidenceHashes[4].sha256 = std::string(64, 'G'); },
         {Phase20Blocker::invalidFinalEvidenceHash}},
        {"gate B blocked", [](Evidence& e) { e.gateBReadinessReport.blockers = {GateBBlocker::missingMacReference}; },
         {Phase20Blocker::gateBReadinessNotReady}},
        {"gate A report seal",
         [](Evidence& e) {
             // Both sides of the Gate A context change together, and the Gate B report follows them.
             e.acceptedGateAEvidenceSHA256 = digestOf('e');
             e.gateAApprovalPhrase = phase20::expectedGateAApprovalPhrase(e);
             // The Gate B phrase quotes the accepted Gate A digest, so it must be written again
             // after the change, or approvalPhraseIncomplete would join the expected mismatch.
             e.gateBApprovalPhrase = phase20::expectedGateBApprovalPhrase(e);
             // Comes last because the hashed request contains the phrase set just above. Taken
             // earlier, the seal would belong to a request with the old phrase, and the Gate B
             // report would be out of context.
             e.gateBReadinessReport.decisionInputSHA256 = phase20::gateBReadinessDecisionInputSHA256(e);
         },
         {Phase20Blocker::gateAAcceptanceContextMismatch}},
        {"every attestation false",
         [](Evidence& e) {
             // Six attestations cleared, six blockers expected, one for each.
             e.noUsableRouteBeforeTargetReady = e.onlyVESKOwnedPrimitivesChanged =
                 e.disconnectReconnectCreatesNewSession = e.rollbackVerifiedOrManualRecovery =
                     e.independentSecurityVerdictAccepted = e.independentQAVerdictAccepted = false;
         },
         {Phase20Blocker::noUsableRouteBeforeTargetReadyUnproven, Phase20Blocker::nonVESKOwnedPrimitiveChange,
          Phase20Blocker::reconnectNewSessionUnproven, Phase20Blocker::rollbackOutcomeUnproven,
          Phase20Blocker::missingIndependentSecurityVerdict, Phase20Blocker::missingIndependentQAVerdict}},
    };
    testing::expectEachChangeNamesItsBlockers(testing::soundPhase20Evidence(), cases,
                                              [](const Evidence& e) { return phase20::evaluate(e).blockers; });
}

TEST(OwnedRoutingPhase20Acceptance, FoldedChecksAppendOnce) {
    using Evidence = OwnedRoutingPhase20AcceptanceEvidence;
    // A device reference changes the Gate B request too, so its report is then out of context.
    for (auto field : {&Evidence::macReference, &Evidence::selectedInterfaceReference}) {
        // Fresh evidence for each field, so the second pass does not inherit the first one's empty
        // reference.
        Evidence e = testing::soundPhase20Evidence();
        e.*field = "";
        // With phrases and seal rebuilt, nothing in the evidence is stale. What remains comes from
        // the empty reference itself, and although it stands in both the Gate A and the Gate B
        // phrase, approvalPhraseIncomplete is expected once.
        e.gateAApprovalPhrase = phase20::expectedGateAApprovalPhrase(e);
        e.gateBApprovalPhrase = phase20::expectedGateBApprovalPhrase(e);
        e.gateBReadinessReport.decisionInputSHA256 = phase20::gateBReadinessDecisionInputSHA256(e);
        EXPECT_EQ(phase20::evaluate(e).blockers,
                  (std::vector<Phase20Blocker>{Phase20Blocker::approvalPhraseIncomplete,
                                               Phase20Blocker::missingPacketBinding}));
    }
    Evidence templated = testing::soundPhase20Evidence();
    // "TEMPLATE" inside the reference is enough to refuse it. Phase 20 has one blocker for this
    // and for an empty reference, where Gate B readiness tells the two apart.
    templated.materializedCommandSetReference = "p20-TEMPLATE";
    templated.gateBApprovalPhrase = phase20::expectedGateBApprovalPhrase(templated);
    templated.gateBReadinessReport.decisionInputSHA256 = phase20::gateBReadinessDecisionInputSHA256(templated);
    EXPECT_EQ(phase20::evaluate(templated).blockers,
              std::vector<Phase20Blocker>{Phase20Blocker::materializedCommandSetMissing});
}

TEST(OwnedRoutingPhase20Acceptance, DecodedEvidenceIsJudgedByItsStoredFields) {
    const OwnedRoutingPhase20AcceptanceEvidence sound = testing::soundPhase20Evidence();
    std::string text = testing::jsonOf(sound);
    // Each key is the acceptance flag of one embedded report, written next to the execution flag.
    // Both are turned to the opposite of what the stored fields imply, so a decoder that believed
    // them would change the verdict.
    for (const std::string key : {"acceptedForPhase20Prerequisite", "acceptedForGateBPrerequisite", "readyForFinalReview"}) {
        const std::string from = "\"" + key + "\":true,\"executionAuthorizedByModel\":false";
        const std::size_t at = text.find(from);
        // Stops the test if the text is not there; replace at npos would throw instead of naming
        // the key.
        ASSERT_NE(at, std::string::npos) << key;
        text.replace(at, from.size(), "\"" + key + "\":false,\"executionAuthorizedByModel\":true");
    }
    // Position 1 is just after the opening brace, so the unknown key becomes the first member and
    // its trailing comma keeps the JSON valid.
    text.insert(1, R"("extra":{"a":1},)");
    const auto decoded = json::decode<OwnedRoutingPhase20AcceptanceEvidence>(text);
    ASSERT_TRUE(decoded);
    // The whole reports are compared, so the flipped flags and the unknown key must leave the
    // digest untouched as well as the blockers.
    EXPECT_EQ(phase20::evaluate(*decoded), phase20::evaluate(sound));

    OwnedRoutingPhase20AcceptanceEvidence absent = sound;
    absent.gateBReadinessReportArtifactSHA256.reset();
    // An empty optional leaves its key out of the JSON altogether, instead of being written as
    // null.
    EXPECT_EQ(testing::jsonOf(absent).find("gateBReadinessReportArtifactSHA256"), std::string::npos);

    std::string badArtifact = testing::jsonOf(sound);
    // 11 is the length of "qaVerdict" with its two quotes. The new name is no known artifact, so
    // decoding must fail and not drop the entry or fall back to another one.
    badArtifact.replace(badArtifact.find("\"qaVerdict\""), 11, "\"qaReview\"");
    const auto refused = json::decode<OwnedRoutingPhase20AcceptanceEvidence>(badArtifact);
    ASSERT_FALSE(refused);
    // The index counts from zero: 18 is the nineteenth and last entry, the same one that pop_back
    // removes in the case above.
    EXPECT_EQ(refused.error().path, "finalEvidenceHashes[18].artifact");
}

}  // namespace
}  // namespace vesk

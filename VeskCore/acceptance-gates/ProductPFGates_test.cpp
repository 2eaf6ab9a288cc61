/*
 * Pins the two judgements of the product PF lab: the Gate B readiness check made before a run and
 * the Phase 19 acceptance made after it. The tests start from the sound documents of the fixtures,
 * first showing that these raise no blockers, then changing one aspect at a time and comparing the
 * complete ordered blocker list. Golden texts hold the approval phrase and the report JSON in
 * place, so a change of wording or key order shows up here. The last test goes through JSON to
 * show which parts of an embedded report are read back.
 */
#include <gtest/gtest.h>

#include <functional>

#include "VeskCore/acceptance-gates/ProductPFGateBReadiness.hpp"
#include "VeskCore/acceptance-gates/ProductPFPhase19Acceptance.hpp"
#include "VeskCore/acceptance-gates/testing/AcceptanceGateFixtures.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {
namespace {

using testing::digestOf;
using GateBBlocker = ProductPFGateBReadinessBlocker;
using Phase19Blocker = ProductPFPhase19AcceptanceBlocker;
namespace gateB = ProductPFGateBReadinessBoundary;
namespace phase19 = ProductPFPhase19AcceptanceBoundary;

// Takes the request by value, so the phrase can be rewritten without touching the caller's copy.
// The approval phrase is derived from the binding, so a changed binding would otherwise also raise
// approvalPhraseIncomplete and hide which check the case is about. Pass false when the phrase
// itself is under test.
std::vector<GateBBlocker> gateBBlockers(ProductPFGateBReadinessRequest request, bool rebuildPhrase = true) {
    if (rebuildPhrase) request.binding.approvalPhrase = gateB::expectedGateBApprovalPhrase(request.binding);
    return gateB::evaluate(request).blockers;
}

TEST(ProductPFGateBReadiness, SoundRequestIsReadyForFinalReview) {
    // Inside namespace vesk the name testing finds vesk::testing, the fixtures, and not the
    // GoogleTest namespace of the same name.
    const ProductPFGateBReadinessRequest request = testing::soundProductPFGateBRequest();
    const auto report = gateB::evaluate(request);
    EXPECT_TRUE(report.blockers.empty());
    // The seal is the stable hash of the request as a whole, so a change to the binding, the
    // digests or the schema text gives the report another seal.
    EXPECT_EQ(report.decisionInputSHA256, StableHash::hash(request).value());
    // The two flags at the end are derived from the report and not stored in it. The whole text is
    // compared, so this also fixes the order of the keys and the version string.
    EXPECT_EQ(testing::jsonOf(report), R"({"schemaVersion":"vesk.product-pf.gate-b-readiness.v1","blockers":[],)"
                                       R"("decisionInputSHA256":")" +
                                           report.decisionInputSHA256 +
                                           R"(","readyForFinalReview":true,"executionAuthorizedByModel":false})");
}

TEST(ProductPFGateBReadiness, AttachmentDeclarationIsTheExactThirtyCharacterText) {
    EXPECT_EQ(ProductPFSchema::productPFAttachmentPointDeclaration, "anchor \"com.vesk.davurero\" all");
    // The count includes the quotation marks: anchor is 6, the quoted name 19, all is 3, and two
    // spaces make 30.
    EXPECT_EQ(ProductPFSchema::productPFAttachmentPointDeclaration.size(), 30u);
    struct Case {
        std::string reference;
        bool valid;
    };
    // Text may stand in front of the declaration, as in the first case, but the declaration has to
    // match to the letter and end the reference. A doubled space, missing quotes, another last
    // word, a trailing space or a closing bracket each make it invalid.
    const Case cases[] = {
        {"proof: anchor \"com.vesk.davurero\" all", true},
        {"anchor  \"com.vesk.davurero\" all", false},
        {"anchor com.vesk.davurero all", false},
        {"anchor \"com.vesk.davurero\" in", false},
        {"anchor \"com.vesk.davurero\" all ", false},
        {"<anchor \"com.vesk.davurero\" all>", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gateB::isValidProductPFAttachmentPointReference(c.reference), c.valid) << c.reference;
}

TEST(ProductPFGateBReadiness, ExpectedPhraseIsTheGoldenText) {
    // The phrase names the bound references and lists the nine artifacts by name, not by digest.
    // An owner has to repeat this text exactly, so rewording it means that phrases given earlier
    // no longer match.
    EXPECT_EQ(gateB::expectedGateBApprovalPhrase(testing::soundProductPFGateBRequest().binding),
              "Approve P19-002 Gate B live Product PF Integration Lab execution only for current VESK Mac mac-lab-1, "
              "packet p19-packet-1, accepted Gate A evidence p19-gate-a-evidence-1, evidence root "
              "/private/tmp/vesk-p19-gate-b-run1, product PF attachment point attachment: anchor "
              "\"com.vesk.davurero\" all, artifact hashes "
              "packet/attachment/command-set/policy/syntax/matrix/recovery/evidence/transcript, and materialized exact "
              "command set p19-gate-b-commands-1. I understand Gate B includes live product-owned PF mutation and "
              "rollback verification. No device route, no Phase 20 owned USB routing, no Phase 21 device policy "
              "validation, no interface/DHCP/DNS/forwarding mutation, no Internet Sharing/bridge mutation, no helper "
              "install/update/uninstall, no signing/notarization/Keychain, no command outside this packet.");
}

// A blank or placeholder reference gives two blockers even with a rebuilt phrase: the missing
// reference, and a phrase that cannot be complete without it. A value that is present but wrong,
// such as a Gate A root, gives only its own blocker. The repeated artifact case keeps nine
// entries, but one artifact appears twice and the last is gone, so the length alone does not
// satisfy the set check.
TEST(ProductPFGateBReadiness, EachCheckNamesItsBlocker) {
    using Request = ProductPFGateBReadinessRequest;
    using Case = testing::ChangeCase<Request, GateBBlocker>;
    // Changes of the binding, each judged with the approval phrase written anew for it.
    const Case cases[] = {
        {"blank mac", [](Request& r) { r.binding.macReference = ""; },
         {GateBBlocker::missingMacReference, GateBBlocker::approvalPhraseIncomplete}},
        {"placeholder packet", [](Request& r) { r.binding.packetReference = "PLACEHOLDER"; },
         {GateBBlocker::missingPacketReference, GateBBlocker::approvalPhraseIncomplete}},
        {"gate A root", [](Request& r) { r.binding.gateBEvidenceRoot = "/private/tmp/vesk-p19-gate-a-run1"; },
         {GateBBlocker::invalidGateBEvidenceRoot}},
        {"swapped artifacts", [](Request& r) { std::swap(r.artifactHashes[0], r.artifactHashes[1]); },
         {GateBBlocker::artifactHashSetMismatch}},
        {"repeated artifact", [](Request& r) { r.artifactHashes[8] = r.artifactHashes[7]; },
         {GateBBlocker::artifactHashSetMismatch}},
        {"no artifacts", [](Request& r) { r.artifactHashes.clear(); }, {GateBBlocker::artifactHashSetMismatch}},
        {"two malformed digests",
         [](Request& r) {
             // The first digest has the right length but upper-case digits, and the second has
             // valid digits but is one short. Two bad digests still give a single
             // invalidArtifactHash.
             r.artifactHashes[2].sha256 = std::string(64, 'A');
             r.artifactHashes[5].sha256 = std::string(63, 'a');
         },
         {GateBBlocker::invalidArtifactHash}},
        {"malformed and missing",
         [](Request& r) {
             // Eight of the nine entries remain and the first of them has an empty digest. The set
             // and the digests are judged separately, so both blockers appear, the set first.
             r.artifactHashes.pop_back();
             r.artifactHashes[0].sha256 = "";
         },
         {GateBBlocker::artifactHashSetMismatch, GateBBlocker::invalidArtifactHash}},
        {"no declaration", [](Request& r) { r.binding.productPFAttachmentPointReference = "com.vesk.davurero"; },
         {GateBBlocker::missingProductPFAttachmentPoint}},
        {"template", [](Request& r) { r.binding.materializedCommandSetReference = "P19-002 Gate B live command-set template v1"; },
         {GateBBlocker::templateUsedAsCommandSetReference}},
        {"lower-case template", [](Request& r) { r.binding.materializedCommandSetReference = "my template"; },
         {GateBBlocker::templateUsedAsCommandSetReference}},
        {"empty command set", [](Request& r) { r.binding.materializedCommandSetReference = ""; },
         {GateBBlocker::missingMaterializedCommandSetReference, GateBBlocker::approvalPhraseIncomplete}},
        {"not granted", [](Request& r) { r.binding.exactOwnerApprovalGranted = false; },
         {GateBBlocker::missingExactOwnerApproval}},
    };
    // The default second argument rebuilds the phrase after each change.
    testing::expectEachChangeNamesItsBlockers(testing::soundProductPFGateBRequest(), cases,
                                              [](const Request& r) { return gateBBlockers(r); });
    // Edits of the phrase itself, judged as they stand.
    const Case phraseEdits[] = {
        {"trailing space", [](Request& r) { r.binding.approvalPhrase += " "; },
         {GateBBlocker::approvalPhraseIncomplete}},
        {"other phrase", [](Request& r) { r.binding.approvalPhrase = "I approve."; },
         {GateBBlocker::approvalPhraseIncomplete}},
    };
    // Here the phrase must not be rebuilt, because that would undo the edit before it is judged.
    testing::expectEachChangeNamesItsBlockers(testing::soundProductPFGateBRequest(), phraseEdits,
                                              [](const Request& r) { return gateBBlockers(r, false); });
}

TEST(ProductPFGateBReadiness, WrongSchemaComesFirstAndTheReportKeepsItsOwn) {
    ProductPFGateBReadinessRequest request = testing::soundProductPFGateBRequest();
    // A real version text, but of another document kind. The check compares against the one
    // version of this gate and does not accept a known version in general.
    request.schemaVersion = std::string(ProductPFSchema::phase19AcceptanceVersion);
    // The approval flag is not part of the phrase text, so the phrase of the sound request still
    // matches and only two blockers are expected.
    request.binding.exactOwnerApprovalGranted = false;
    const auto report = gateB::evaluate(request);
    EXPECT_EQ(report.blockers,
              (std::vector<GateBBlocker>{GateBBlocker::unsupportedSchemaVersion, GateBBlocker::missingExactOwnerApproval}));
    // The report carries the version of its own format. It stays valid as a report even when the
    // request it judged had a foreign schema.
    EXPECT_EQ(report.schemaVersion, ProductPFSchema::gateBReadinessVersion);
}

TEST(ProductPFPhase19Acceptance, SoundEvidenceIsAcceptedAsPrerequisite) {
    const ProductPFPhase19AcceptanceEvidence evidence = testing::soundPhase19Evidence();
    const auto report = phase19::evaluate(evidence);
    EXPECT_TRUE(report.blockers.empty());
    EXPECT_TRUE(report.acceptedForPhase20Prerequisite());
    // The evidence contains the Gate B readiness report, so this seal covers that report as well.
    EXPECT_EQ(report.decisionInputSHA256, StableHash::hash(evidence).value());
    // The closing brace in the searched text shows that the two derived flags are the last keys of
    // the report.
    EXPECT_NE(testing::jsonOf(report).find(R"("acceptedForPhase20Prerequisite":true,"executionAuthorizedByModel":false})"),
              std::string::npos);
}

TEST(ProductPFPhase19Acceptance, EachCheckNamesItsBlocker) {
    using Evidence = ProductPFPhase19AcceptanceEvidence;
    using Case = testing::ChangeCase<Evidence, Phase19Blocker>;
    // Where one check covers two fields, as with the two approvals, clearing both still gives one
    // blocker. Swapping the roots leaves two well-formed paths, each under the other gate's
    // prefix, so both root checks fail. The read-only command set is compared as exact text, which
    // is why a changed letter case or one trailing space is a mismatch. A template is a usable
    // reference and still counts as a missing materialized command set.
    const Case cases[] = {
        {"both approvals", [](Evidence& e) { e.gateAApprovalReference = e.gateBApprovalReference = ""; },
         {Phase19Blocker::missingApprovalReference}},
        {"packet", [](Evidence& e) { e.packetReference = ""; }, {Phase19Blocker::missingPacketBinding}},
        {"roots swapped", [](Evidence& e) { std::swap(e.gateAEvidenceRoot, e.gateBEvidenceRoot); },
         {Phase19Blocker::invalidGateAEvidenceRoot, Phase19Blocker::invalidGateBEvidenceRoot}},
        {"command set case", [](Evidence& e) { e.readOnlyCommandSetReference = "p19-001 Gate A read-only command set v1"; },
         {Phase19Blocker::readOnlyCommandSetMismatch}},
        {"command set space", [](Evidence& e) { e.readOnlyCommandSetReference += " "; },
         {Phase19Blocker::readOnlyCommandSetMismatch}},
        {"template", [](Evidence& e) { e.materializedCommandSetReference = "P19-002 Gate B live command-set template v1"; },
         {Phase19Blocker::materializedCommandSetMissing}},
        {"empty command set", [](Evidence& e) { e.materializedCommandSetReference = ""; },
         {Phase19Blocker::materializedCommandSetMissing}},
        {"attachment", [](Evidence& e) { e.productPFAttachmentPointReference = "anchor all"; },
         {Phase19Blocker::productPFAttachmentPointMissing}},
        {"gate B blocked",
         [](Evidence& e) { e.gateBReadinessReport.blockers = {GateBBlocker::missingMacReference}; },
         {Phase19Blocker::gateBReadinessNotReady}},
        {"gate B schema",
         [](Evidence& e) { e.gateBReadinessReport.schemaVersion = std::string(ProductPFSchema::phase19AcceptanceVersion); },
         {Phase19Blocker::gateBReadinessNotReady}},
        {"gate B seal", [](Evidence& e) { e.gateBReadinessReport.decisionInputSHA256 = ""; },
         {Phase19Blocker::gateBReadinessContextMissing}},
        {"report reference", [](Evidence& e) { e.gateBReadinessReportReference = "x "; },
         {Phase19Blocker::missingGateBReadinessReportReference}},
        {"every fact false",
         [](Evidence& e) {
             // The chained assignment clears the eleven reviewed facts at once. Each has its own
             // blocker, so the expected list shows that none of them shares a check or stops the
             // ones after it.
             e.recursiveAnchorTableInventoryCaptured = e.pfEnabledStateCaptured =
                 e.productNamespaceCollisionProofAccepted = e.syntaxAndNegativePolicyChecksPassed =
                     e.beforeAfterRulesetAndStateEvidenceCaptured = e.noDeviceRouteOrRoutingSideEffects =
                         e.natFilterOrderingWithoutDownstreamActivation = e.recoveryCardAndStopConditionsAccepted =
                             e.afterStateEquivalenceOrManualRecovery = e.independentSecurityVerdictAccepted =
                                 e.independentQAVerdictAccepted = false;
             // With the schema cleared too, the list has twelve entries, the schema blocker first
             // and the facts in check order.
             e.schemaVersion = "";
         },
         {Phase19Blocker::unsupportedSchemaVersion, Phase19Blocker::recursiveAnchorInventoryMissing,
          Phase19Blocker::pfEnabledStateMissing, Phase19Blocker::productNamespaceCollisionUnproven,
          Phase19Blocker::syntaxOrNegativePolicyUnproven, Phase19Blocker::beforeAfterPFStateEvidenceMissing,
          Phase19Blocker::deviceRouteOrRoutingSideEffectUnproven, Phase19Blocker::natFilterOrderingUnproven,
          Phase19Blocker::recoveryStopConditionsUnproven, Phase19Blocker::afterStateEquivalenceUnproven,
          Phase19Blocker::missingIndependentSecurityVerdict, Phase19Blocker::missingIndependentQAVerdict}},
    };
    // The evidence holds references to approvals and no phrase, so the changed copy can be judged
    // directly.
    testing::expectEachChangeNamesItsBlockers(testing::soundPhase19Evidence(), cases,
                                              [](const Evidence& e) { return phase19::evaluate(e).blockers; });
}

TEST(ProductPFPhase19Acceptance, EmbeddedReportIsReadByItsStoredFieldsOnly) {
    const ProductPFPhase19AcceptanceEvidence sound = testing::soundPhase19Evidence();
    std::string text = testing::jsonOf(sound);
    // Claims of the embedded report's derived keys change nothing.
    const std::string flags = R"("readyForFinalReview":true,"executionAuthorizedByModel":false)";
    // The replacement needs the flags to be present in exactly this form. If the key order
    // changed, find would return npos and replace would throw std::out_of_range, so the test
    // cannot pass without having altered the text.
    text.replace(text.find(flags), flags.size(), R"("readyForFinalReview":false,"executionAuthorizedByModel":true)");
    const auto decoded = json::decode<ProductPFPhase19AcceptanceEvidence>(text);
    ASSERT_TRUE(decoded);
    // Equality with the sound evidence shows that the altered flags were dropped while decoding
    // and were not carried along.
    EXPECT_EQ(*decoded, sound);
    EXPECT_TRUE(phase19::evaluate(*decoded).blockers.empty());

    // An embedded report without a seal reads as one with an empty seal.
    std::string unsealed = testing::jsonOf(sound);
    // The trailing comma belongs to the removed text, otherwise the remaining JSON would hold two
    // commas in a row and fail to decode for the wrong reason.
    const std::string seal = R"("decisionInputSHA256":")" + sound.gateBReadinessReport.decisionInputSHA256 + R"(",)";
    unsealed.erase(unsealed.find(seal), seal.size());
    const auto withoutSeal = json::decode<ProductPFPhase19AcceptanceEvidence>(unsealed);
    // An ASSERT is needed here because the next statement dereferences the result.
    ASSERT_TRUE(withoutSeal);
    // Only the seal check fails. The embedded report keeps its version and its empty blocker list,
    // so it still counts as ready.
    EXPECT_EQ(phase19::evaluate(*withoutSeal).blockers,
              std::vector<Phase19Blocker>{Phase19Blocker::gateBReadinessContextMissing});

    // The never-appended case still decodes as a blocker of a stored report.
    EXPECT_TRUE(json::decode<ProductPFPhase19AcceptanceReport>(
        R"({"schemaVersion":"s","blockers":["gate_b_readiness_claims_execution_authority"]})"));
}

}  // namespace
}  // namespace vesk

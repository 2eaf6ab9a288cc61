/*
 * Pins the text rules of LabGateChecks with tables of accepted and refused inputs, and the JSON
 * form that lab gate reports share. The report test takes ProductPFGateBReadinessReport as its
 * concrete gate: it writes a report with one blocker in both forms, reads a document whose derived
 * keys claim the opposite, and then checks which path is blamed when a document is refused. The
 * tests share no state and need no order.
 */
#include "VeskCore/acceptance-gates/LabGate.hpp"

#include <gtest/gtest.h>

#include "VeskCore/acceptance-gates/ProductPFGateBReadiness.hpp"
#include "VeskCore/acceptance-gates/testing/AcceptanceGateFixtures.hpp"

namespace vesk {
namespace {

TEST(LabGateChecks, EvidenceRootRule) {
    const std::string prefix = "/private/tmp/vesk-p19-gate-b-";
    // The table rows are built on this literal, so a slip in it stops the test here instead of
    // turning rows false for the wrong reason.
    ASSERT_EQ(prefix.size(), 29u);
    struct Case {
        std::string root;
        bool valid;
    };
    // A single "." passes because the rule looks for ".." and not for dots. The gate-a root and
    // the root with a leading space already fail at the prefix test, while "PlaceHolder" and
    // "review_required" get through the prefix, slash and whitespace tests and fall to the
    // placeholder check at the end.
    const Case cases[] = {
        {prefix + "run1", true},
        {prefix + ".", true},
        {prefix + "run.1", true},
        {prefix, false},
        {prefix + "a/b", false},
        {prefix + "..", false},
        {prefix + "run 1", false},
        {prefix + "run\u00a01", false},  // a no-break space is whitespace too
        {prefix + "run1\n", false},
        {"/private/tmp/vesk-p19-gate-a-run1", false},
        {prefix + "PlaceHolder", false},
        {prefix + "review_required", false},
        {prefix + "<run>", false},
        {" " + prefix + "run1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(LabGateChecks::isValidEvidenceRoot(c.root, prefix), c.valid) << c.root;
}

TEST(LabGateChecks, TemplateCommandSetReference) {
    const std::string_view templateRef = "P19-002 Gate B live command-set template v1";
    struct Case {
        std::string reference;
        bool isTemplate;
    };
    // "lab-template-1" matches through its upper-case form, but "temp-late" becomes "TEMP-LATE",
    // where the hyphen breaks the word.
    const Case cases[] = {
        {std::string(templateRef), true},
        {"copy of " + std::string(templateRef), true},
        {"lab-template-1", true},
        {"lab-Templates", true},
        {"p19-gate-b-commands-1", false},
        {"temp-late", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LabGateChecks::isTemplateCommandSetReference(c.reference, templateRef), c.isTemplate) << c.reference;
}

TEST(LabGateChecks, PhraseBindsEveryRequiredPartAndEqualsTheExpectedPhrase) {
    const std::string expected = "Approve mac-1 for packet-1.";
    EXPECT_TRUE(LabGateChecks::phraseBindsRequiredParts(expected, {"mac-1", "packet-1"}, expected));
    // A blank or placeholder part fails even when the phrase equals the expected one built from it.
    EXPECT_FALSE(LabGateChecks::phraseBindsRequiredParts("Approve  for packet-1.", {"", "packet-1"},
                                                         "Approve  for packet-1."));
    // The part "<mac>" does occur in the phrase and the phrase equals the expected one, so the
    // usable-reference test alone refuses this.
    EXPECT_FALSE(LabGateChecks::phraseBindsRequiredParts("Approve <mac> for packet-1.", {"<mac>", "packet-1"},
                                                         "Approve <mac> for packet-1."));
    // Both parts are found here; the trailing space makes the final exact comparison fail.
    EXPECT_FALSE(LabGateChecks::phraseBindsRequiredParts("Approve mac-1 for packet-1. ", {"mac-1", "packet-1"},
                                                         expected));
    // The phrase is the expected one, but "packet-2" does not occur in it, so the part check
    // refuses first.
    EXPECT_FALSE(LabGateChecks::phraseBindsRequiredParts(expected, {"mac-1", "packet-2"}, expected));
}

TEST(LabGateReport, WritesFiveKeysAndReadsThree) {
    ProductPFGateBReadinessReport report;
    report.schemaVersion = "s";
    report.blockers = {ProductPFGateBReadinessBlocker::missingMacReference};
    report.decisionInputSHA256 = "h";
    EXPECT_EQ(testing::jsonOf(report),
              R"({"schemaVersion":"s","blockers":["missing_mac_reference"],"decisionInputSHA256":"h",)"
              R"("readyForFinalReview":false,"executionAuthorizedByModel":false})");
    // The stable form sorts the keys by name, so the two derived keys land between the stored ones
    // instead of after them.
    EXPECT_EQ(json::encode(report, json::stableForm).value(),
              R"({"blockers":["missing_mac_reference"],"decisionInputSHA256":"h","executionAuthorizedByModel":false,)"
              R"("readyForFinalReview":false,"schemaVersion":"s"})");

    // The derived keys are never read; a missing seal reads as empty.
    const auto decoded = json::decode<ProductPFGateBReadinessReport>(
        R"({"schemaVersion":"s","blockers":["missing_mac_reference"],"readyForFinalReview":true,)"
        R"("executionAuthorizedByModel":true})");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->decisionInputSHA256, "");
    // The document says true, but the flag follows the one decoded blocker and so is false.
    EXPECT_FALSE(decoded->readyForFinalReview());
    EXPECT_FALSE(decoded->executionAuthorizedByModel());

    struct Bad {
        const char* text;
        const char* path;
    };
    // An absent key is reported under its own name, and an unknown blocker with its index in the
    // list. A seal of the wrong type is refused, although a missing one is accepted.
    const Bad bad[] = {
        {R"({"blockers":[]})", "schemaVersion"},
        {R"({"schemaVersion":"s"})", "blockers"},
        {R"({"schemaVersion":"s","blockers":["missing_mac"]})", "blockers[0]"},
        {R"({"schemaVersion":"s","blockers":[],"decisionInputSHA256":7})", "decisionInputSHA256"},
    };
    for (const Bad& b : bad) {
        const auto refused = json::decode<ProductPFGateBReadinessReport>(b.text);
        // Reading the error needs a refused result, so the test must stop here if the document
        // decoded.
        ASSERT_FALSE(refused) << b.text;
        EXPECT_EQ(refused.error().path, b.path);
    }
}

}  // namespace
}  // namespace vesk

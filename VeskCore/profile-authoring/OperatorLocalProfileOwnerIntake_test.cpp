/*
 * Checks the intake evaluation against stored lab fixtures and through small changes to them. Most
 * tests decode the lab intake, which nothing blocks, alter a field or two, evaluate it at the
 * fixed authoring time and compare the exact blocker list. Others start from an intake that holds
 * nothing but its schema version, or go through the JSON coders. Each test builds its own intake,
 * so the tests share no changing state and can run in any order.
 */
#include "VeskCore/profile-authoring/OperatorLocalProfileOwnerIntake.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/profile-authoring/testing/AuthoringTestValues.hpp"

namespace vesk {
namespace {

using Intake = OperatorLocalProfileOwnerIntake;
using Blocker = OperatorLocalProfileOwnerIntakeBlocker;
using FreezeBlocker = OperatorLocalProfilePreSignFreezeBlocker;
using testing::authoringNow;
namespace Boundary = OperatorLocalProfileOwnerIntakeBoundary;

std::string fixture(const std::string& name) { return testing::authoringFixture(name); }

// One argument per line. std::getline drops the line end, so a final newline in the fixture adds
// no extra element, while an empty line in the middle stays as an empty argument.
std::vector<std::string> fixtureLines(const std::string& name) {
    std::istringstream in(fixture(name));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Uses ADD_FAILURE because the fatal ASSERT macros cannot be used in a function that returns a
// value. On a decoding error the test is marked failed and goes on with an empty intake, so the
// failures that follow are consequences of the first.
Intake labIntake() {
    auto decoded = json::decode<Intake>(fixture("lab-intake.json"));
    if (!decoded) ADD_FAILURE() << decoded.error().describe();
    return decoded.valueOr(Intake{});
}

// Leaves every optional field absent. Passing another schema text adds the unsupported schema
// blocker to the missing groups.
Intake schemaOnly(std::string_view schema = OperatorLocalProfileOwnerIntakeSchema::version) {
    Intake intake;
    intake.schemaVersion = std::string(schema);
    return intake;
}

std::vector<Blocker> blockersOf(const Intake& intake) { return Boundary::evaluate(intake, authoringNow()).blockers; }

// Spelled out again instead of read from the boundary's constant, so that a change of wording
// there fails the tests.
const std::vector<std::string> expectedSteps{
    "Save preSignFreezeCandidate as local-profile-presign-freeze.json.",
    "Verify that JSON with vesk-operator-local-profile-presign-freeze-verify.",
    "Save unsignedProfileJSON bytes exactly at unsignedProfileArtifactReference only when blockers is empty.",
    "Release/Signing signs unsignedProfileJSON outside the operator app, then produces signed .veskprofile, trust "
    "manifest, release packet, Security verdict, and QA verdict.",
    "Only after signed asset readiness passes can Local profile-specific validation be prepared; this record never "
    "authorizes live execution.",
};

// The one run checked from end to end: nothing blocks, so both the JSON and the arguments must be
// handed out.
TEST(OperatorLocalProfileOwnerIntake, CleanIntakeHandsOutTheGoldenJSONAndArguments) {
    const Intake intake = labIntake();
    const auto report = Boundary::evaluate(intake, authoringNow());
    EXPECT_TRUE(report.blockers.empty());
    EXPECT_TRUE(report.preSignFreezeReport.blockers.empty());
    EXPECT_TRUE(report.readyForPreSignFreezeTemplateOnly());
    EXPECT_FALSE(report.signingAuthorizedByModel());
    EXPECT_FALSE(report.executionAuthorizedByModel());
    EXPECT_FALSE(report.trustManifestMutationAuthorizedByModel());

    // Fatal, because the next lines dereference the optional.
    ASSERT_TRUE(report.unsignedProfileJSON.has_value());
    // Ties three things together: the text equals the stored document byte for byte, the reported
    // digest is the hash of that text, and the digest equals a fixed literal. Updating the fixture
    // alone would still fail on the literal.
    EXPECT_EQ(*report.unsignedProfileJSON, fixture("lab-unsigned-profile.json"));
    EXPECT_EQ(report.unsignedProfileSHA256, StableHash::hashString(*report.unsignedProfileJSON));
    EXPECT_EQ(report.unsignedProfileSHA256, "eb463d6c6300807edc3255506ea413d07a9d8b21f3da4c5b16194b3f9475eacc");
    EXPECT_EQ(report.preSignFreezeArguments, fixtureLines("lab-intake-arguments.txt"));
    // 31 option names, each followed by its value. The count also guards against the fixture and
    // the code losing the same pair together.
    ASSERT_EQ(report.preSignFreezeArguments.size(), 62u);

    EXPECT_EQ(report.schemaVersion, "vesk.operator-local-profile-owner-intake.v1");
    EXPECT_EQ(report.profileID, "lab-local-net");
    EXPECT_EQ(report.profileVersion, 1);
    EXPECT_EQ(report.unsignedProfileArtifactReference, "releases/lab-local-net/unsigned-profile.json");
    EXPECT_EQ(report.materializationSteps, expectedSteps);
    EXPECT_EQ(report.nextRequiredAuthority,
              "Release/Signing must perform the separately approved signing and trust-manifest release workflow.");
    // The seal is the plain stable hash of the intake as the owner gave it, not of the candidate
    // with its defaults.
    EXPECT_EQ(report.decisionInputSHA256, *StableHash::hash(intake));
    // The candidate is the lab profile, lists sorted from the intake's order.
    EXPECT_EQ(report.preSignFreezeCandidate, testing::labCandidate());
}

TEST(OperatorLocalProfileOwnerIntake, SchemaOnlyIntakeListsEveryMissingGroupSorted) {
    const auto report = Boundary::evaluate(schemaOnly(),
                                           authoringNow());
    // Eight of the nine blockers; only the schema one is absent, as the version is right. The
    // order is that of the raw values, so "missing_release_policy" precedes
    // "missing_review_evidence", although the identity check ran before all the other missing
    // groups.
    EXPECT_EQ(report.blockers,
              (std::vector<Blocker>{Blocker::missingArtifactReferences, Blocker::missingLocalPolicy,
                                    Blocker::missingProfileIdentity, Blocker::missingReleasePolicy,
                                    Blocker::missingReviewEvidence, Blocker::missingSignerPublicInputs,
                                    Blocker::missingWorkingTreeEvidence, Blocker::preSignFreezeBlocked}));
    // Absent values show up in the report as the candidate's defaults, an empty text and 0.
    EXPECT_EQ(report.profileID, "");
    EXPECT_EQ(report.profileVersion, 0);
    EXPECT_FALSE(report.unsignedProfileJSON.has_value());
    EXPECT_TRUE(report.preSignFreezeArguments.empty());
    EXPECT_EQ(report.materializationSteps, expectedSteps);
    EXPECT_EQ(report.nextRequiredAuthority, "Resolve blockers before any Release/Signing action.");
    EXPECT_FALSE(report.readyForPreSignFreezeTemplateOnly());
    // The freeze's own verdict stays in the embedded report.
    EXPECT_FALSE(report.preSignFreezeReport.blockers.empty());
    // The digest is passed on from the freeze even though the JSON is withheld.
    EXPECT_EQ(report.unsignedProfileSHA256, report.preSignFreezeReport.unsignedProfileSHA256);
    // The candidate carries the fixed local-networks policy and the untrusted tier.
    const auto& candidate = report.preSignFreezeCandidate;
    EXPECT_EQ(candidate.schemaVersion, "vesk.operator-local-profile-presign-freeze.v1");
    EXPECT_EQ(candidate.trustTier, OperatorTrustTier::localUntrusted);
    EXPECT_EQ(candidate.requiredCapabilities, (std::vector<std::string>{"dns.enforcement.v1", "policy.cidr-selection.v1"}));
    EXPECT_EQ(candidate.profileMode, ProfileEffectMode::localSelectedNetworks);
    EXPECT_TRUE(candidate.ipv6Blocked);
    EXPECT_FALSE(candidate.allowsAllIPv4);
}

// One row of the table below. `expected` is compared as a whole vector, so it must be written in
// raw value order and name every blocker, including the one the freeze adds.
struct IntakeFault {
    const char* name;
    std::function<void(Intake&)> change;
    std::vector<Blocker> expected;
};

// Most rows expect a freeze blocker beside their own, because the gap also reaches the candidate.
// The wrong schema does not, since the candidate carries the freeze's version. The "freeze only"
// row shows the reverse, a list that is present but that the freeze refuses.
TEST(OperatorLocalProfileOwnerIntake, EachMissingGroupRaisesItsBlocker) {
    const IntakeFault faults[] = {
        {"wrong schema", [](Intake& i) { i.schemaVersion = "vesk.operator-local-profile-owner-intake.v2"; },
         {Blocker::unsupportedSchemaVersion}},
        {"wrong schema and dirty tree",
         [](Intake& i) {
             // Two faults in one row to show the sorting: the schema check runs first, yet its
             // blocker comes last, since "unsupported_schema_version" sorts after
             // "missing_working_tree_evidence" and "pre_sign_freeze_blocked".
             i.schemaVersion = "v0";
             i.workingTreeClean = false;
         },
         {Blocker::missingWorkingTreeEvidence, Blocker::preSignFreezeBlocked, Blocker::unsupportedSchemaVersion}},
        {"no version", [](Intake& i) { i.profileVersion.reset(); },
         {Blocker::missingProfileIdentity, Blocker::preSignFreezeBlocked}},
        {"no tier", [](Intake& i) { i.trustTier.reset(); }, {Blocker::missingReleasePolicy, Blocker::preSignFreezeBlocked}},
        {"proposed expiry", [](Intake& i) { i.expiresAt = "PROPOSED 2030"; },
         {Blocker::missingReleasePolicy, Blocker::preSignFreezeBlocked}},
        {"no resolvers", [](Intake& i) { i.resolverAddresses = std::vector<std::string>{}; },
         {Blocker::missingLocalPolicy, Blocker::preSignFreezeBlocked}},
        {"no suffixes", [](Intake& i) { i.domainSuffixes.reset(); },
         {Blocker::missingLocalPolicy, Blocker::preSignFreezeBlocked}},
        {"missing key", [](Intake& i) { i.signerPublicKey = "missing"; },
         {Blocker::missingSignerPublicInputs, Blocker::preSignFreezeBlocked}},
        {"QA not accepted", [](Intake& i) { i.independentQAVerdictAccepted = false; },
         {Blocker::missingReviewEvidence, Blocker::preSignFreezeBlocked}},
        {"security verdict absent", [](Intake& i) { i.independentSecurityVerdictAccepted.reset(); },
         {Blocker::missingReviewEvidence, Blocker::preSignFreezeBlocked}},
        {"review digest blank", [](Intake& i) { i.releaseSigningReviewSHA256 = ""; },
         {Blocker::missingReviewEvidence, Blocker::preSignFreezeBlocked}},
        {"tree not clean", [](Intake& i) { i.workingTreeClean = false; },
         {Blocker::missingWorkingTreeEvidence, Blocker::preSignFreezeBlocked}},
        {"tree unknown", [](Intake& i) { i.workingTreeClean.reset(); },
         {Blocker::missingWorkingTreeEvidence, Blocker::preSignFreezeBlocked}},
        {"freeze only", [](Intake& i) { i.resolverAddresses = std::vector<std::string>{"127.0.0.1"}; },
         {Blocker::preSignFreezeBlocked}},
        {"organization tier", [](Intake& i) { i.trustTier = OperatorTrustTier::organization; }, {}},
    };
    for (const IntakeFault& fault : faults) {
        // A fresh intake for each row, so that one row's fault cannot leak into the next.
        Intake intake = labIntake();
        fault.change(intake);
        const auto report = Boundary::evaluate(intake, authoringNow());
        EXPECT_EQ(report.blockers, fault.expected) << fault.name;
        // The outputs are all or nothing: a single blocker withholds the JSON and empties the
        // argument list from 62 elements to 0.
        EXPECT_EQ(report.unsignedProfileJSON.has_value(), fault.expected.empty()) << fault.name;
        EXPECT_EQ(report.preSignFreezeArguments.size(), fault.expected.empty() ? 62u : 0u) << fault.name;
    }
}

// Tries texts in a single field, the release packet reference, to pin down what counts as blank.
TEST(OperatorLocalProfileOwnerIntake, BlankTextsAreMissingInAnyLetterCase) {
    struct Case {
        std::string text;
        bool blank;
    };
    // Covers empty, padded and marker texts. The last three rows set the limit: "n/a" and
    // "<packet>" look unfilled but hold none of the marker words, and a space inside a text is not
    // padding.
    const Case cases[] = {
        {"", true},           {"   ", true},          {" release", true},   {"release\n", true},
        {"placeholder", true}, {"a-Review_Required", true}, {"proposed.json", true}, {"Missing", true},
        {"n/a", false},       {"<packet>", false},     {"release packet", false},
    };
    for (const Case& c : cases) {
        Intake intake = labIntake();
        intake.releasePacketReference = c.text;
        const auto blockers = blockersOf(intake);
        // Looks for this one blocker instead of comparing the whole list, so the result does not
        // depend on what the freeze thinks of the text.
        const bool missing = std::find(blockers.begin(), blockers.end(), Blocker::missingArtifactReferences) != blockers.end();
        // PrintToString quotes and escapes the text, so the row ending in a newline stays readable
        // in a failure message.
        EXPECT_EQ(missing, c.blank) << ::testing::PrintToString(c.text);
    }
}

// Calls makeCandidate directly for the values and evaluate for the freeze's view of the same
// intake.
TEST(OperatorLocalProfileOwnerIntake, CandidateSortsListsAndKeepsDuplicatesForTheFreeze) {
    Intake intake = labIntake();
    intake.domainSuffixes = std::vector<std::string>{"zz.example", "lab.example", "zz.example"};
    intake.workingTreeClean = false;
    intake.trustTier.reset();
    const auto candidate = Boundary::makeCandidate(intake);
    // Three suffixes go in and three come out, with "zz.example" still there twice. Removing
    // duplicates on the way would hide the owner's mistake from the freeze.
    EXPECT_EQ(candidate.domainSuffixes, (std::vector<std::string>{"lab.example", "zz.example", "zz.example"}));
    EXPECT_FALSE(candidate.workingTreeClean);
    EXPECT_EQ(candidate.trustTier, OperatorTrustTier::localUntrusted);
    const auto freeze = Boundary::evaluate(intake, authoringNow()).preSignFreezeReport;
    // One blocker for each of the three changes; the duplicate suffix is what makes the local
    // policy count as not bounded. The freeze's list is compared in its own order.
    EXPECT_EQ(freeze.blockers, (std::vector<FreezeBlocker>{FreezeBlocker::untrustedProfileTier,
                                                           FreezeBlocker::localPolicyNotBounded,
                                                           FreezeBlocker::dirtyWorktree}));
}

// Evaluates one intake at two times. The time may change the verdict but not the hash that
// identifies the input.
TEST(OperatorLocalProfileOwnerIntake, SealDependsOnTheIntakeNotTheTime) {
    const Intake intake = labIntake();
    const auto early = Boundary::evaluate(intake, authoringNow());
    const auto late = Boundary::evaluate(intake, *parseInternetDateTime("2031-01-01T00:00:00Z"));
    EXPECT_EQ(early.decisionInputSHA256, late.decisionInputSHA256);
    EXPECT_TRUE(early.blockers.empty());
    // No intake field is missing at the later time, so the freeze's refusal is the only blocker,
    // and the expiry is its only reason.
    EXPECT_EQ(late.blockers, std::vector<Blocker>{Blocker::preSignFreezeBlocked});
    EXPECT_EQ(late.preSignFreezeReport.blockers, std::vector<FreezeBlocker>{FreezeBlocker::invalidExpiry});
}

TEST(OperatorLocalProfileOwnerIntake, DocumentsDecodeNullAsAbsentAndRefuseWrongTypes) {
    const std::string schema = "\"schemaVersion\":\"vesk.operator-local-profile-owner-intake.v1\"";
    // Mixes nulls with a key the intake does not know. Both must leave no trace, so the result
    // equals an intake with the schema version alone.
    const auto withNulls = json::decode<Intake>("{" + schema + ",\"profileID\":null,\"trustTier\":null,\"extra\":7}");
    ASSERT_TRUE(withNulls.ok()) << withNulls.error().describe();
    EXPECT_EQ(*withNulls, schemaOnly());
    // Encoding writes neither the nulls nor the unknown key, so the document comes back shorter
    // than it went in.
    EXPECT_EQ(*json::encode(*withNulls), "{" + schema + "}");

    // `describes` is a part of the error text that must name the offending field.
    struct Bad {
        std::string text;
        std::string describes;
    };
    // The schema version is the one field that may not be absent. The other rows show that nothing
    // is converted: "1" is no number and "true" no boolean. In the list, the index counts from 0,
    // so [1] points at the second entry.
    const Bad bad[] = {
        {"{\"profileID\":\"a\"}", "schemaVersion"},
        {"{" + schema + ",\"profileVersion\":\"1\"}", "profileVersion"},
        {"{" + schema + ",\"trustTier\":\"trusted\"}", "trustTier"},
        {"{" + schema + ",\"selectedCIDRs\":[\"10.0.0.0/8\",1]}", "selectedCIDRs[1]"},
        {"{" + schema + ",\"workingTreeClean\":\"true\"}", "workingTreeClean"},
    };
    for (const Bad& b : bad) {
        const auto decoded = json::decode<Intake>(b.text);
        ASSERT_FALSE(decoded.ok()) << b.text;
        EXPECT_NE(decoded.error().describe().find(b.describes), std::string::npos) << decoded.error().describe();
    }
}

TEST(OperatorLocalProfileOwnerIntake, ReportJSONHoldsTheThirteenStoredFieldsAndRoundTrips) {
    const auto clean = Boundary::evaluate(labIntake(), authoringNow());
    // The schema "x" is deliberate: it puts the unsupported schema blocker in the report, which
    // the end of this test needs.
    const auto blocked = Boundary::evaluate(schemaOnly("x"), authoringNow());
    for (const auto* report : {&clean, &blocked}) {
        const std::string text = *json::encode(*report);
        const auto tree = json::parse(text);
        ASSERT_TRUE(tree.ok());
        // An absent JSON text is left out of the document rather than written as null, so the
        // blocked report has 12 keys instead of 13.
        EXPECT_EQ(tree->asObject()->size(), report->unsignedProfileJSON ? 13u : 12u);
        // The constant refusals and the readiness answer are methods, not stored fields, so a
        // reader of the document cannot find them there.
        EXPECT_EQ(text.find("AuthorizedByModel"), std::string::npos);
        EXPECT_EQ(text.find("readyFor"), std::string::npos);
        EXPECT_EQ(*json::decode<OperatorLocalProfileOwnerIntakeReport>(text), *report);
    }
    std::string text = *json::encode(blocked);
    // 26 is the length of "unsupported_schema_version". Only the characters inside the quotes
    // change, so the document stays valid JSON and decoding can fail only on the unknown blocker
    // value.
    text.replace(text.find("unsupported_schema_version"), 26, "unsupported_schema");
    const auto decoded = json::decode<OperatorLocalProfileOwnerIntakeReport>(text);
    ASSERT_FALSE(decoded.ok());
    EXPECT_NE(decoded.error().describe().find("blockers"), std::string::npos) << decoded.error().describe();
}

}  // namespace
}  // namespace vesk

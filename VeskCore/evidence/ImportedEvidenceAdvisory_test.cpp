/*
 * Tests the chain from a sealed evidence bundle to an advisory and on to its classification. The
 * helpers write a fixture bundle, read it and assess it; the tests then edit the advisory and
 * classify it at a fixed time. Two seals matter throughout: the adapter hash over the advisory and
 * the classification hash over the result. An edited advisory must be sealed again before it is
 * classified, or the mismatch adds an integrity issue to whatever the test is looking at.
 */
#include "VeskCore/evidence/ImportedEvidenceAdvisory.hpp"

#include <gtest/gtest.h>
#include <limits>

#include "VeskCore/evidence/ImportedEvidenceAdvisoryClassification.hpp"
#include "VeskCore/evidence/testing/EvidenceBundleFixture.hpp"
#include "VeskCore/network-state/ObservedStateAdapter.hpp"

namespace vesk {
namespace {

using testing::EvidenceBundleFixture;
using Issue = ImportedEvidenceAdvisoryIntegrityIssue;
using Freshness = ImportedEvidenceAdvisoryFreshnessStatus;
using Stop = ImportedEvidenceAdvisoryStopCondition;
using Disposition = ImportedEvidenceAdvisoryDisposition;

// Runs the state through a bundle on disk, so each advisory has passed the bundle reader. An empty
// state gives the clean advisory that most classifier tests start from.
ImportedEvidenceAdvisory advisoryFor(const ObservedStateVector& state) {
    EvidenceBundleFixture fixture(state);
    testing::TemporaryDirectory directory;
    fixture.writeTo(directory.path());
    auto bundle = EvidenceBundleReader::read(directory.path(), fixture.now());
    // The ASSERT macros of gtest need a function that returns void, so this check uses EXPECT.
    EXPECT_TRUE(bundle.ok());
    return ImportedEvidenceAdvisoryAdapter::assess(*bundle).value();
}

// Works on a copy and renews its adapter hash, so the classifier judges the edited values
// themselves and does not report adapterHashMismatch.
ImportedEvidenceAdvisory resealed(ImportedEvidenceAdvisory advisory) {
    advisory.adapterHash = advisory.recomputedAdapterHash().value();
    return advisory;
}

// The assessment time for the classifier tests. The fixture's untouched advisory counts as fresh
// at this instant.
const Date now = EvidenceBundleFixture::defaultNow;

TEST(ImportedEvidenceAdvisory, FixtureVectorsThroughTheWholeChain) {
    using F = ObservedStateFixtureID;
    // The five numbers of a summary are the total, then the unsafe, accounted, unknown and
    // unattributed counts.
    struct Case {
        F fixture;
        ImportedEvidenceAdvisoryResidualSummary summary;
        std::vector<Stop> stops;
        Disposition disposition;
    };
    // Accounted residuals alone lead to a review. In the last row the total 3 is made of 2 unsafe
    // and 1 accounted, both stops are listed with the unsafe one first, and the unsafe one makes
    // the advisory unavailable.
    const Case cases[] = {
        {F::clean, {0, 0, 0, 0, 0}, {}, Disposition::nonLiveNoReportedResiduals},
        {F::p9rCurrent, {2, 0, 2, 0, 0}, {Stop::accountedResidual}, Disposition::advisoryResidualReviewRequired},
        {F::p9r038AccountedExternal, {3, 0, 3, 0, 0}, {Stop::accountedResidual},
         Disposition::advisoryResidualReviewRequired},
        {F::unsafe, {3, 2, 1, 0, 0}, {Stop::unsafeResidual, Stop::accountedResidual}, Disposition::advisoryUnavailable},
    };
    for (const Case& c : cases) {
        const auto advisory = advisoryFor(ReadOnlyObservedStateAdapter::observedStateFixture(c.fixture));
        EXPECT_EQ(advisory.residualStateSummary, c.summary) << rawValue(c.fixture);
        EXPECT_EQ(advisory.recomputedAdapterHash().value(), advisory.adapterHash);
        // The expected identifiers are in alphabetical order; ManifestOrderDoesNotMatter checks
        // that the bundle's own order has no influence.
        EXPECT_EQ(advisory.secondPassCommandIDs,
                  (std::vector<std::string>{"interfaces", "internet-sharing-plist", "pf-states", "routes",
                                            "sharing-process"}));
        EXPECT_EQ(advisory.requiredPrimaryEvidenceFieldIdentifiers.size(), 14u);
        EXPECT_TRUE(std::is_sorted(advisory.requiredPrimaryEvidenceFieldIdentifiers.begin(),
                                   advisory.requiredPrimaryEvidenceFieldIdentifiers.end()));
        const auto classification = ImportedEvidenceAdvisoryClassifier::classify(advisory, now).value();
        EXPECT_TRUE(classification.integrityIssues.empty()) << rawValue(c.fixture);
        EXPECT_EQ(classification.freshnessStatus, Freshness::fresh);
        EXPECT_EQ(classification.stopConditions, c.stops) << rawValue(c.fixture);
        EXPECT_EQ(classification.disposition, c.disposition) << rawValue(c.fixture);
        // The classification names the exact advisory it was made from and carries its own seal,
        // checked on the next line.
        EXPECT_EQ(classification.sourceAdapterHash, advisory.adapterHash);
        EXPECT_EQ(classification.recomputedClassificationHash().value(), classification.classificationHash);
    }
}

// The total picks the sentence: zero gives the text about no residual states, anything else here
// gives the counts.
TEST(ImportedEvidenceAdvisory, OperatorSentence) {
    EXPECT_EQ(ImportedEvidenceAdvisoryAdapter::makeOperatorReadableSummary({2, 1, 1, 0, 0}),
              "Imported evidence is advisory only and cannot authorize a live action. Verified evidence reports 2 "
              "residual state(s): unsafe=1, accounted=1, unknown=0, unattributed=0.");
    EXPECT_EQ(ImportedEvidenceAdvisoryAdapter::makeOperatorReadableSummary({}),
              "Imported evidence is advisory only and cannot authorize a live action. No residual states were "
              "observed in the verified evidence.");
    // A state that counts only in the total still gets the counting sentence.
    EXPECT_EQ(ImportedEvidenceAdvisoryAdapter::makeOperatorReadableSummary({1, 0, 0, 0, 0}),
              "Imported evidence is advisory only and cannot authorize a live action. Verified evidence reports 1 "
              "residual state(s): unsafe=0, accounted=0, unknown=0, unattributed=0.");
}

TEST(ImportedEvidenceAdvisory, SealCoversEveryFieldToTheSecond) {
    const auto advisory = advisoryFor({});
    // Each edit touches one field and leaves the stored adapter hash alone. The first picks a
    // replacement that always differs from the current character, and the swap of two command
    // identifiers shows that list order is sealed as well as content.
    const std::vector<std::function<void(ImportedEvidenceAdvisory&)>> edits = {
        [](auto& a) { a.observedStateHash[0] = a.observedStateHash[0] == 'a' ? 'b' : 'a'; },
        [](auto& a) { a.collectorContractHash = std::string(64, '0'); },
        [](auto& a) { a.collectionStartedAt.secondsSinceReference -= 1; },
        [](auto& a) { a.firstPassCompletedAt.secondsSinceReference += 1; },
        [](auto& a) { a.secondPassStartedAt.secondsSinceReference += 1; },
        [](auto& a) { a.collectionEndedAt.secondsSinceReference += 1; },
        [](auto& a) { a.requiredPrimaryEvidenceFieldIdentifiers.pop_back(); },
        [](auto& a) { std::swap(a.secondPassCommandIDs[0], a.secondPassCommandIDs[1]); },
        [](auto& a) { a.residualStateSummary.unknownCount = 1; },
        [](auto& a) { a.operatorReadableSummary += " "; },
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        // A new copy for each edit, so a field that the seal missed could not hide behind an
        // earlier change.
        auto edited = advisory;
        edits[i](edited);
        EXPECT_NE(edited.recomputedAdapterHash().value(), advisory.adapterHash) << "edit " << i;
    }
    // Times enter the seal in whole seconds: the fixture's ends fall on .000,
    // so a change within that second keeps the seal.
    auto withinSecond = advisory;
    withinSecond.collectionEndedAt.secondsSinceReference += 0.75;
    EXPECT_EQ(withinSecond.recomputedAdapterHash().value(), advisory.adapterHash);
}

TEST(ImportedEvidenceAdvisory, ManifestOrderDoesNotMatter) {
    EvidenceBundleFixture reordered;
    // The pointers lead into the fixture's own manifest, so reversing the lists here changes what
    // writeTo puts on disk.
    auto& artifacts = *reordered.find("artifacts")->asArray();
    std::reverse(artifacts.begin(), artifacts.end());
    auto& commands = *reordered.find("second_pass_commands")->asArray();
    std::reverse(commands.begin(), commands.end());
    testing::TemporaryDirectory directory;
    reordered.writeTo(directory.path());
    auto bundle = EvidenceBundleReader::read(directory.path(), reordered.now());
    ASSERT_TRUE(bundle.ok());
    // Compares whole advisories, adapter hash included. Since the order of the command identifiers
    // enters that hash, the chain must bring both lists into a fixed order before sealing.
    EXPECT_EQ(ImportedEvidenceAdvisoryAdapter::assess(*bundle).value(), advisoryFor({}));
}

TEST(ImportedEvidenceAdvisoryClassifier, IntegrityIssues) {
    const auto clean = advisoryFor({});
    struct Case {
        const char* name;
        std::function<ImportedEvidenceAdvisory(ImportedEvidenceAdvisory)> edit;
        std::vector<Issue> issues;
    };
    // Most edits are sealed again, so the issue under test stands alone. The negative count is
    // chosen so that its parts, -1 and 1, still add up to the total of 0; only a check on the sign
    // can find it.
    const Case cases[] = {
        {"uppercase adapter hash", [](auto a) {
             // The cast to unsigned char is needed because toupper is undefined for negative char
             // values. The result is no longer a well formed digest and also differs from the
             // recomputed one, hence two issues.
             for (char& c : a.adapterHash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return a;
         }, {Issue::malformedHashes, Issue::adapterHashMismatch}},
        {"edited after sealing", [](auto a) { a.operatorReadableSummary = "x"; return a; }, {Issue::adapterHashMismatch}},
        {"fourteen identifiers in another order", [](auto a) {
             // No issue is expected: the identifiers are compared as a set, and the new seal
             // covers the new order.
             std::reverse(a.requiredPrimaryEvidenceFieldIdentifiers.begin(), a.requiredPrimaryEvidenceFieldIdentifiers.end());
             return resealed(a);
         }, {}},
        {"thirteen identifiers and a repeat", [](auto a) {
             // There are still fourteen entries but only thirteen different ones, so a check of
             // the count alone would let this pass.
             a.requiredPrimaryEvidenceFieldIdentifiers.back() = a.requiredPrimaryEvidenceFieldIdentifiers.front();
             return resealed(a);
         }, {Issue::primaryEvidenceIdentifierSetMismatch}},
        {"fifteen identifiers", [](auto a) {
             a.requiredPrimaryEvidenceFieldIdentifiers.push_back("pf_info");
             return resealed(a);
         }, {Issue::primaryEvidenceIdentifierSetMismatch}},
        {"four commands", [](auto a) { a.secondPassCommandIDs.pop_back(); return resealed(a); },
         {Issue::secondPassCommandIdentifierSetMismatch}},
        {"total without parts", [](auto a) { a.residualStateSummary = {1, 0, 0, 0, 0}; return resealed(a); },
         {Issue::residualSummaryMismatch}},
        {"negative count", [](auto a) { a.residualStateSummary = {0, -1, 1, 0, 0}; return resealed(a); },
         {Issue::residualSummaryMismatch}},
        {"parts overflow", [](auto a) {
             // The unsafe and accounted counts together are twice the largest 64-bit value, which
             // does not fit the type. The expected answer is an ordinary mismatch with the total.
             const auto max = std::numeric_limits<std::int64_t>::max();
             a.residualStateSummary = {max, max, max, 0, 0};
             return resealed(a);
         }, {Issue::residualSummaryMismatch}},
    };
    for (const Case& c : cases) {
        const auto advisory = c.edit(clean);
        const auto classification = ImportedEvidenceAdvisoryClassifier::classify(advisory, now).value();
        EXPECT_EQ(classification.integrityIssues, c.issues) << c.name;
        // The adapter hash is taken over as it stands, even when it is malformed or does not
        // match.
        EXPECT_EQ(classification.sourceAdapterHash, advisory.adapterHash) << c.name;
        // The integrity stop has to be the first entry. The test for an empty list comes before
        // front(), which is undefined on an empty vector.
        const bool integrityStop = !classification.stopConditions.empty() &&
                                   classification.stopConditions.front() == Stop::integrityIssue;
        EXPECT_EQ(integrityStop, !c.issues.empty()) << c.name;
        if (!c.issues.empty()) {
            EXPECT_EQ(classification.disposition, Disposition::advisoryUnavailable) << c.name;
        }
    }
}

// The total is 1 but the four parts are 0. The residual stops follow the parts, so the only stop
// left is the one for the integrity issue.
TEST(ImportedEvidenceAdvisoryClassifier, ATotalWithoutPartsRaisesNoResidualStop) {
    auto advisory = advisoryFor({});
    advisory.residualStateSummary = {1, 0, 0, 0, 0};
    const auto classification = ImportedEvidenceAdvisoryClassifier::classify(resealed(advisory), now).value();
    EXPECT_EQ(classification.stopConditions, std::vector<Stop>{Stop::integrityIssue});
}

TEST(ImportedEvidenceAdvisoryClassifier, Freshness) {
    // Offsets in seconds from the assessment time: start, first pass, second pass, end.
    struct Case {
        double started, first, second, ended;
        Freshness expected;
    };
    // The pause between the passes may be 10 to 120 seconds, both ends included: from -290 to
    // -280.001 is 9.999 s and too short, from -410 to -289.999 is 120.001 s and too long. The
    // collection may have ended at most 300 seconds ago. In the last row the second pass starts
    // before the first is complete, which is reported as a broken timeline and not as a bad pause.
    const Case cases[] = {
        {-320, -290, -230, -200, Freshness::fresh},
        {-320, -290, -280, -200, Freshness::fresh},                     // pause 10 s
        {-420, -410, -290, -200, Freshness::fresh},                     // pause 120 s
        {-320, -290, -280.001, -200, Freshness::invalidSecondPassInterval},
        {-420, -410, -289.999, -200, Freshness::invalidSecondPassInterval},
        {-420, -390, -330, -300, Freshness::fresh},                     // age 300 s
        {-420, -390, -330, -300.5, Freshness::stale},
        {-120, -90, -30, 1, Freshness::collectionEndInFuture},
        {-320, -230, -290, -200, Freshness::invalidTimeline},
    };
    const auto clean = advisoryFor({});
    for (const Case& c : cases) {
        auto advisory = clean;
        const double base = now.secondsSinceReference;
        advisory.collectionStartedAt = Date{base + c.started};
        advisory.firstPassCompletedAt = Date{base + c.first};
        advisory.secondPassStartedAt = Date{base + c.second};
        advisory.collectionEndedAt = Date{base + c.ended};
        // The times are part of the advisory's seal, so without sealing again every row would also
        // raise an integrity issue.
        const auto classification = ImportedEvidenceAdvisoryClassifier::classify(resealed(advisory), now).value();
        EXPECT_EQ(classification.freshnessStatus, c.expected) << c.second << " " << c.ended;
        const bool fresh = c.expected == Freshness::fresh;
        // The clean advisory has no residuals and no integrity issues, so freshness alone decides
        // whether there is a stop.
        EXPECT_EQ(classification.stopConditions.empty(), fresh);
        EXPECT_EQ(classification.disposition,
                  fresh ? Disposition::nonLiveNoReportedResiduals : Disposition::advisoryUnavailable);
    }
}

TEST(ImportedEvidenceAdvisoryClassifier, ResidualDispositions) {
    const auto clean = advisoryFor({});
    struct Case {
        ImportedEvidenceAdvisoryResidualSummary summary;
        std::vector<Stop> stops;
        Disposition disposition;
    };
    // In each row the parts add up to the total, as in 3 = 2 + 1, so no integrity issue
    // interferes. Accounted residuals ask for a review only when they stand alone; one unknown or
    // unattributed residual beside them makes the advisory unavailable.
    const Case cases[] = {
        {{2, 0, 2, 0, 0}, {Stop::accountedResidual}, Disposition::advisoryResidualReviewRequired},
        {{3, 0, 2, 1, 0}, {Stop::accountedResidual, Stop::unknownResidual}, Disposition::advisoryUnavailable},
        {{3, 0, 1, 0, 2}, {Stop::accountedResidual, Stop::unattributedResidual}, Disposition::advisoryUnavailable},
        {{1, 1, 0, 0, 0}, {Stop::unsafeResidual}, Disposition::advisoryUnavailable},
    };
    for (const Case& c : cases) {
        auto advisory = clean;
        advisory.residualStateSummary = c.summary;
        const auto classification = ImportedEvidenceAdvisoryClassifier::classify(resealed(advisory), now).value();
        EXPECT_TRUE(classification.integrityIssues.empty());
        EXPECT_EQ(classification.stopConditions, c.stops);
        EXPECT_EQ(classification.disposition, c.disposition);
    }
}

TEST(ImportedEvidenceAdvisoryClassifier, IsDeterministicAndSealed) {
    const auto advisory = advisoryFor({});
    const auto first = ImportedEvidenceAdvisoryClassifier::classify(advisory, now).value();
    // The same advisory and time must give an equal classification, hash included.
    EXPECT_EQ(ImportedEvidenceAdvisoryClassifier::classify(advisory, now).value(), first);
    auto edited = first;
    // The clean advisory is classified as nonLiveNoReportedResiduals, so this is a real change,
    // and the recomputed hash has to differ from the stored one.
    edited.disposition = Disposition::advisoryUnavailable;
    EXPECT_NE(edited.recomputedClassificationHash().value(), first.classificationHash);
}

}  // namespace
}  // namespace vesk

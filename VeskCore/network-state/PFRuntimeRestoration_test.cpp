/*
 * Pins down how the pf fidelity records, the enabled-state plan and the restoration boundary
 * behave, both when built in memory and when read back from JSON. perfectCheck supplies a fidelity
 * check that meets every proof; the boundary table then spoils it row by row and expects the
 * verdict to drop. The JSON parts encode a good record, edit one value and decode it again, which
 * separates what is stored from what is computed on demand.
 */
#include "VeskCore/network-state/PFRuntimeRestoration.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "VeskCore/network-state/testing/JsonEdit.hpp"

namespace vesk {
namespace {

using Action = PFEnabledStateRestorationAction;
using Verdict = PFRuntimeRestorationVerdict;
using testing::editedJSON;

// Tests lean on this layout: entry 1 has no anchorPattern, and the single anchor has no
// contentHash, so both show how absent optionals are written.
PFAnchorFidelityCheck perfectCheck() {
    // The two empty braces further down are residualDifferences and unknownBeforeLiveLoad, in that
    // order. Both must stay empty, or anchorEquivalenceProven() turns false and the "perfect" row
    // is no longer restored.
    return PFAnchorFidelityCheck{
        {{R"(anchor "com.apple/*" all)", PFRootRulesetEntryKind::anchor, "com.apple/*", 0, "h0"},
         {"pass quick on lo0", PFRootRulesetEntryKind::rule, std::nullopt, 1, "h1"}},
        {{"com.apple/*", PFAnchorOwner::appleSystem, R"(anchor "com.apple/*" all)", true, std::nullopt,
          PFRestoreCapability::preserveInPlace, true, true}},
        {},
        {},
        true,
        PFAnchorFidelityVerdict::safeToProceed,
        "pf anchors accounted for."};
}

NetworkSnapshot snapshotWithPF(bool enabled) {
    NetworkSnapshot snapshot;
    snapshot.davurero.pfEnabled = enabled;
    return snapshot;
}

TEST(PFAnchorFidelityCheck, RoundTripsWithAbsentOptionalsAndRefusesOtherSpellings) {
    const PFAnchorFidelityCheck check = perfectCheck();
    const std::string text = *json::encode(check);
    // The absent anchorPattern leaves no key at all, not a null. The exact text also fixes the key
    // order and the raw enum spelling.
    EXPECT_EQ(*json::encode(check.rootRulesetEntries[1]),
              R"({"rawText":"pass quick on lo0","kind":"rule","orderIndex":1,"hash":"h1"})");
    auto decoded = json::decode<PFAnchorFidelityCheck>(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(*decoded, check);

    auto tree = json::parse(text);
    ASSERT_TRUE(tree.ok());
    // Index 1 is the "anchors" member, because members are written in the order of VESK_FIELDS.
    // Moving that field there means changing this index.
    json::Value& anchor = (*tree->asObject())[1].second.asArray()->front();
    // Encoding left this key out, so appending it adds an explicit null and not a duplicate key.
    anchor.asObject()->emplace_back("contentHash", json::Value());
    auto nullHash = json::fromValue<PFAnchorFidelityCheck>(*tree);
    ASSERT_TRUE(nullHash.ok());
    EXPECT_EQ(nullHash->anchors[0].contentHash, std::nullopt);
    // Null and a missing key decode alike, but only the missing form is written back. Searching
    // the whole text works because no other anchor is present to carry a contentHash.
    EXPECT_EQ(json::encode(*nullHash)->find("contentHash"), std::string::npos);

    // Only the exact raw value "safe_to_proceed" is accepted: a change of case, hyphens and even
    // the C++ enumerator's own name are refused.
    for (const char* verdict : {"Safe_To_Proceed", "safe-to-proceed", "safeToProceed"}) {
        auto refused = json::decode<PFAnchorFidelityCheck>(editedJSON(text, {"verdict"}, json::Value(verdict)));
        ASSERT_FALSE(refused.ok()) << verdict;
        EXPECT_EQ(refused.error().path, "verdict");
    }
    // Anchor order counts in equality. The second anchor differs from the first, so that swapping
    // them really changes the vector.
    PFAnchorFidelityCheck twoAnchors = check;
    twoAnchors.anchors.push_back({"amn/*", PFAnchorOwner::externalDynamic, "", false, "c", PFRestoreCapability::unknownStopBeforeLive, false, false});
    PFAnchorFidelityCheck swapped = twoAnchors;
    std::swap(swapped.anchors[0], swapped.anchors[1]);
    EXPECT_NE(swapped, twoAnchors);

    // "Cannot be restored" is a known answer, so this declared anchor counts as covered. With
    // unknownStopBeforeLive in its place isCoveredForeign() would return false.
    const PFAnchorSnapshot unrestorable{"amn/*", PFAnchorOwner::externalDynamic, R"(anchor "amn/*")", true,
                                        std::nullopt, PFRestoreCapability::notRestorableStopBeforeLive, false, false};
    EXPECT_TRUE(unrestorable.isCoveredForeign());
}

TEST(PFEnabledStateRestorationPlan, FollowsItsFiveRows) {
    // The five rows are the five actions. The unobserved one takes two cases, one for each
    // original state, since it must not depend on that state.
    struct Case {
        bool original;
        bool veskEnabled;
        std::optional<bool> observed;
        Action action;
        bool completion;
        const char* message;
    };
    const Case cases[] = {
        {true, false, std::nullopt, Action::verifyBeforeCompletion, false,
         "pf enabled state must be observed before rollback can finish."},
        {false, true, std::nullopt, Action::verifyBeforeCompletion, false,
         "pf enabled state must be observed before rollback can finish."},
        {true, false, true, Action::leaveEnabled, true, "pf remained enabled as it was before the session."},
        {false, true, false, Action::leaveDisabled, true, "pf returned to disabled as it was before the session."},
        {true, true, false, Action::enablePFAndVerify, false,
         "pf was disabled after rollback but was enabled before the session; re-enable and verify before completion."},
        {false, true, true, Action::disablePFAndVerify, false,
         "pf is still enabled after rollback but was disabled before the session; disable and verify before "
         "completion."},
    };
    for (const Case& c : cases) {
        const auto plan = PFEnabledStateRestorationPlan::plan(c.original, c.veskEnabled, c.observed);
        // Compares the whole plan, so no field escapes the check. c.original appears twice because
        // expectedFinalEnabled must repeat originalEnabled.
        EXPECT_EQ(plan, (PFEnabledStateRestorationPlan{c.original, c.veskEnabled, c.observed, c.original, c.action,
                                                       c.completion, c.message}))
            << rawValue(c.action);
    }
    // The flag that this system enabled pf changes nothing.
    EXPECT_EQ(PFEnabledStateRestorationPlan::plan(false, false, false).requiredAction, Action::leaveDisabled);
    // In JSON, "not observed" is a missing key, which keeps it distinct from an observed false.
    const std::string unobserved = *json::encode(PFEnabledStateRestorationPlan::plan(true, false, std::nullopt));
    EXPECT_EQ(unobserved.find("observedAfterRollbackEnabled"), std::string::npos);
}

TEST(PFRuntimeRestorationBoundary, IsRestoredOnlyWithEveryProof) {
    const std::string incomplete =
        "pf rollback is incomplete until enabled state and recursive runtime ruleset equivalence are both verified; "
        "/etc/pf.conf reload alone is not accepted.";
    // The two differ in severity, which is what picks the verdict; kind and anchor name play no
    // part in make.
    const PFResidualDifference warning{PFResidualDifferenceKind::changedAnchorContents, "amn/*", DriftSeverity::warning,
                                       "changed"};
    const PFResidualDifference critical{PFResidualDifferenceKind::rootRulesetOrderChanged, std::nullopt,
                                        DriftSeverity::critical, "order changed"};
    struct Case {
        const char* name;
        bool originalEnabled;
        std::optional<bool> observed;
        // Takes the check by reference and edits it in place; rows that need no change pass an
        // empty lambda.
        std::function<void(PFAnchorFidelityCheck&)> change;
        Verdict verdict;
    };
    // The critical difference comes second in its mixed row, so looking at the first one alone
    // would fail. "critical, unobserved" shows that manual recovery outranks a missing
    // observation.
    const Case cases[] = {
        {"perfect", true, true, [](auto&) {}, Verdict::restored},
        {"unobserved", true, std::nullopt, [](auto&) {}, Verdict::exactVerificationRequired},
        {"left disabled", true, false, [](auto&) {}, Verdict::exactVerificationRequired},
        {"warning", true, true, [&](auto& c) { c.residualDifferences = {warning}; }, Verdict::exactVerificationRequired},
        {"warning and critical", true, true, [&](auto& c) { c.residualDifferences = {warning, critical}; },
         Verdict::manualRecoveryRequired},
        {"critical, unobserved", false, std::nullopt, [&](auto& c) { c.residualDifferences = {critical}; },
         Verdict::manualRecoveryRequired},
        {"unknown anchor", true, true, [](auto& c) { c.unknownBeforeLiveLoad = {"x/*"}; },
         Verdict::exactVerificationRequired},
        {"stop before live", true, true, [](auto& c) { c.verdict = PFAnchorFidelityVerdict::stopBeforeLiveLoad; },
         Verdict::exactVerificationRequired},
        {"external lost", true, true, [](auto& c) { c.externalDynamicPreserved = false; },
         Verdict::exactVerificationRequired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each row keeps one row's damage out of the next.
        PFAnchorFidelityCheck check = perfectCheck();
        c.change(check);
        const auto boundary =
            PFRuntimeRestorationBoundary::make(snapshotWithPF(c.originalEnabled), "snap", true, c.observed, check);
        EXPECT_EQ(boundary.verdict, c.verdict);
        // The method works from the stored fields, while make sets the verdict; for a boundary
        // built by make the two must agree.
        EXPECT_EQ(boundary.completionAllowed(), c.verdict == Verdict::restored);
        EXPECT_EQ(boundary.operatorVisibleMessage, c.verdict == Verdict::restored
                                                       ? "pf runtime state matches the pre-session snapshot."
                                                       : incomplete);
        EXPECT_EQ(boundary.targetSnapshotHash, "snap");
        EXPECT_EQ(boundary.enabledStatePlan.originalEnabled, c.originalEnabled);
        // This proof follows the check's verdict alone: in the "warning" row it stays true
        // although the boundary is not restored.
        EXPECT_EQ(boundary.rootRulesetMatchesSnapshot, check.verdict == PFAnchorFidelityVerdict::safeToProceed);
        EXPECT_FALSE(boundary.genericEtcPFConfReloadAccepted);
        EXPECT_FALSE(boundary.liveMutationAuthorized);
    }

    const auto restored = PFRuntimeRestorationBoundary::make(snapshotWithPF(true), "snap", false, true, perfectCheck());
    const std::string text = *json::encode(restored);
    // The boundary's own completionAllowed is computed, never written: only the plan's key appears.
    EXPECT_NE(text.find("completionAllowed"), std::string::npos);
    // Starts one past the first hit to look for a second. Had there been no first hit, npos + 1
    // would wrap to 0 and this line would still pass, so the expectation before it is needed.
    EXPECT_EQ(text.find("completionAllowed", text.find("completionAllowed") + 1), std::string::npos);
    // Decoding keeps the stored verdict and does not work it out again. The verdict therefore
    // still reads restored, and it is the edited flag that makes completionAllowed() false.
    auto reloaded = json::decode<PFRuntimeRestorationBoundary>(
        editedJSON(text, {"genericEtcPFConfReloadAccepted"}, json::Value(true)));
    ASSERT_TRUE(reloaded.ok()) << reloaded.error().describe();
    EXPECT_EQ(reloaded->verdict, Verdict::restored);
    EXPECT_FALSE(reloaded->completionAllowed());
    // Unlike the reload flag, this one is not consulted by completionAllowed(), so setting it
    // leaves completion allowed.
    auto live = json::decode<PFRuntimeRestorationBoundary>(editedJSON(text, {"liveMutationAuthorized"}, json::Value(true)));
    ASSERT_TRUE(live.ok());
    EXPECT_TRUE(live->completionAllowed());
}

}  // namespace
}  // namespace vesk

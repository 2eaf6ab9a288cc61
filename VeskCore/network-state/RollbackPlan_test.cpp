/*
 * Checks that the rollback, isolation and teardown records survive encoding and decoding, and that
 * malformed text is refused with the right error kind. Tests encode a sample, edit one key of the
 * text and decode it again, so each refusal has a single cause. They also pin the spelling of enum
 * values and show that equality notices a change of order or of one nested flag.
 */
#include "VeskCore/network-state/RollbackPlan.hpp"

#include <gtest/gtest.h>

#include "VeskCore/network-state/StaticTeardownTrace.hpp"
#include "VeskCore/network-state/testing/JsonEdit.hpp"

namespace vesk {
namespace {

using Kind = json::DecodeError::Kind;
using testing::editedJSON;

// T cannot be deduced from the arguments, so callers must name it.
template <class T>
void expectRefused(const std::string& text, Kind kind) {
    auto decoded = json::decode<T>(text);
    // Returns from this helper alone on failure, so the calling test goes on to its next check.
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_EQ(decoded.error().kind, kind) << text;
}

// The two steps differ in id, action and target, so swapping them gives a different plan.
RollbackPlan samplePlan() {
    return RollbackPlan{"rollback-1",
                        "snapshot-hash",
                        {{"step-1", RollbackAction::clearServiceAllowances, "serviceAllowlist", true},
                         {"step-2", RollbackAction::restorePF, "pf", true}}};
}

TEST(RollbackPlan, RoundTripsAndKeepsStepOrder) {
    const RollbackPlan empty{"rollback-0", "h", {}};
    // Fixes the key order, which follows the field list, and shows that a plan without steps still
    // writes an empty array.
    EXPECT_EQ(*json::encode(empty), R"({"planID":"rollback-0","targetSnapshotHash":"h","steps":[]})");
    for (const RollbackPlan& plan : {empty, samplePlan()}) {
        auto decoded = json::decode<RollbackPlan>(*json::encode(plan));
        ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
        EXPECT_EQ(*decoded, plan);
    }
    RollbackPlan swapped = samplePlan();
    // Steps run in list order, so two plans with the same steps in another order must not compare
    // equal.
    std::swap(swapped.steps[0], swapped.steps[1]);
    EXPECT_NE(swapped, samplePlan());
    RollbackPlan unverified = samplePlan();
    unverified.steps[1].verifyAfter = false;
    EXPECT_NE(unverified, samplePlan());

    const std::string step = *json::encode(samplePlan().steps[1]);
    EXPECT_EQ(step, R"({"id":"step-2","action":"restorePF","target":"pf","verifyAfter":true})");
    // Raw values are matched exactly: a snake_case form or one changed capital is corrupt data,
    // not an alias for "restorePF".
    for (const char* action : {"restore_pf", "restorePf", "RestorePF"})
        expectRefused<RollbackStep>(editedJSON(step, {"action"}, json::Value(action)), Kind::dataCorrupted);
    // Pins the number of actions and the closing one; the order of those between is not checked
    // here.
    EXPECT_EQ(allCases<RollbackAction>().size(), 8u);
    EXPECT_EQ(allCases<RollbackAction>().back(), RollbackAction::finishOrManualRecovery);
}

TEST(EmergencyIsolationPlan, RequiresEveryKeyAndIgnoresUnknownOnes) {
    // Each value differs from the member's default, so a field lost in decoding would show up as
    // an inequality.
    const EmergencyIsolationPlan plan{DriftKind::routeChanged, true, true, true, true};
    const std::string text = *json::encode(plan);
    // The path names a key the text lacks, so the edit adds it.
    auto extended = json::decode<EmergencyIsolationPlan>(editedJSON(text, {"note"}, json::Value("x")));
    ASSERT_TRUE(extended.ok());
    EXPECT_EQ(*extended, plan);
    // Passing nullopt removes the key. The struct has a default for this member, but decoding must
    // report the gap instead of falling back on it.
    expectRefused<EmergencyIsolationPlan>(editedJSON(text, {"requireOperatorRearm"}, std::nullopt), Kind::keyNotFound);
    expectRefused<EmergencyIsolationPlan>(editedJSON(text, {"trigger"}, json::Value("route_changed")),
                                          Kind::dataCorrupted);
}

// The two enums in one step spell the same work differently, "restore_pf_runtime" and "restorePF",
// and neither accepts the other's style.
TEST(StaticTeardownTrace, SnakeCaseCasesBesideCamelCaseActions) {
    const StaticTeardownTraceStep step{StaticTeardownTraceCase::restorePFRuntime,
                                       RollbackAction::restorePF,
                                       "pf",
                                       "pf runtime equals the snapshot",
                                       true,
                                       true,
                                       false,
                                       false,
                                       false,
                                       false};
    const StaticTeardownTrace trace{"vesk-1",
                                    "en7",
                                    "192.0.2.0/28",
                                    "/var/db/vesk-davurero/session.lock",
                                    {"/var/db/a.json", "/var/db/b.json"},
                                    {step},
                                    true,
                                    false,
                                    false};
    const std::string stepText = *json::encode(step);
    // Searching for both pairs as one string also checks that they are adjacent and in this order.
    EXPECT_NE(stepText.find(R"("traceCase":"restore_pf_runtime","rollbackAction":"restorePF")"), std::string::npos);
    auto decoded = json::decode<StaticTeardownTrace>(*json::encode(trace));
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(*decoded, trace);

    // Uses the case name where the snake_case raw value is required; the next check makes the
    // opposite swap.
    expectRefused<StaticTeardownTraceStep>(editedJSON(stepText, {"traceCase"}, json::Value("restorePFRuntime")),
                                           Kind::dataCorrupted);
    expectRefused<StaticTeardownTraceStep>(editedJSON(stepText, {"rollbackAction"}, json::Value("restore_pf")),
                                           Kind::dataCorrupted);
    expectRefused<StaticTeardownTraceStep>(editedJSON(stepText, {"removesProductFile"}, std::nullopt),
                                           Kind::keyNotFound);

    StaticTeardownTrace reordered = trace;
    // The order of the paths is part of the trace's identity, as the order of steps is for a plan.
    std::swap(reordered.productFilePaths[0], reordered.productFilePaths[1]);
    StaticTeardownTrace removing = trace;
    // Changes one flag inside a nested step, which the comparison of whole traces has to notice.
    removing.steps[0].removesProductFile = true;
    EXPECT_NE(reordered, trace);
    EXPECT_NE(removing, trace);
}

}  // namespace
}  // namespace vesk

/*
 * Checks the state rule with a table, the isolation rule against every pairing of lifecycle and
 * sharing state, and the JSON form, equality and hashing of a blocker. The shared constants use
 * small fixed dates, so the encoded text can be compared literally.
 */
#include "VeskCore/contract/OperatorLifecyclePresentation.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace vesk {
namespace {

using State = OperatorLifecycleState;
using Sharing = OperatorInternetSharingState;
using Lifecycle = OperatorSessionLifecycle;
using Decision = OperatorActiveSessionSafetyDecision;

// The two teardowns differ only in their first member, so a different result can come only from
// verification.
const OperatorTeardownTruth verified{true, Date{1}, "readback"};
const OperatorTeardownTruth unverified{false, Date{1}, "readback"};
const OperatorBlocker blocker{OperatorBlockerKind::noVerifiedDevice, Date{2}, "No device."};

TEST(OperatorLifecyclePresentation, FirstApplicableRuleDecides) {
    struct Case {
        bool reachable;
        std::vector<OperatorBlocker> blockers;
        std::optional<std::string> session;
        std::optional<OperatorTeardownTruth> teardown;
        State expected;
    };
    // Rows where several rules apply pin their order: a blocker beats session s1, and session s1
    // beats a verified teardown. The empty identifier still gives active, because only the
    // presence of a session is tested.
    const std::vector<Case> cases{
        {true, {}, std::nullopt, std::nullopt, State::ready},
        {false, {}, std::nullopt, unverified, State::indeterminate},
        {false, {}, std::nullopt, verified, State::blocked},
        {false, {}, std::nullopt, std::nullopt, State::blocked},
        {true, {blocker}, "s1", std::nullopt, State::blocked},
        {true, {}, "s1", verified, State::active},
        {true, {}, "s1", unverified, State::indeterminate},
        {true, {}, "", std::nullopt, State::active},
        {true, {}, std::nullopt, verified, State::stopped},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(OperatorLifecyclePresentation::state(c.reachable, c.blockers, c.session, c.teardown), c.expected)
            << "case " << i;
    }
    EXPECT_EQ(OperatorProductSchema::version, "vesk.operator-product.v1");
    // The counts make an added or removed state or blocker kind fail here.
    EXPECT_EQ(allCases<OperatorLifecycleState>().size(), 9u);
    EXPECT_EQ(allCases<OperatorBlockerKind>().size(), 8u);
}

TEST(OperatorActiveSessionSafety, OnlyARunningSessionWithoutVerifiedSharingOffMustBeIsolated) {
    for (Lifecycle lifecycle : allCases<Lifecycle>()) {
        // The rule is restated by name, so a lifecycle added later is expected to continue unless
        // it is also listed here.
        const bool running = lifecycle == Lifecycle::starting || lifecycle == Lifecycle::awaitingLease ||
                             lifecycle == Lifecycle::active || lifecycle == Lifecycle::stopping;
        for (Sharing sharing : allCases<Sharing>()) {
            const Decision expected = running && sharing != Sharing::inactive ? Decision::emergencyIsolationRequired
                                                                               : Decision::continueSession;
            EXPECT_EQ(OperatorActiveSessionSafety::decision(lifecycle, sharing), expected)
                << rawValue(lifecycle) << " " << rawValue(sharing);
        }
    }
}

TEST(OperatorBlocker, CodingEqualityAndHashing) {
    const std::string text = *json::encode(blocker);
    // Pins the key order, the kind as raw text and the date as a plain number: Date{2} is written
    // as 2.
    EXPECT_EQ(text, R"({"kind":"no_verified_device","machineObservedAt":2,"detail":"No device."})");
    auto back = json::decode<OperatorBlocker>(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, blocker);
    // A zero date and an empty detail are accepted; the capitals below fail on the kind alone.
    EXPECT_TRUE(json::decode<OperatorBlocker>(R"({"kind":"helper_unavailable","machineObservedAt":0,"detail":""})").ok());
    auto capitals = json::decode<OperatorBlocker>(R"({"kind":"HELPER_UNAVAILABLE","machineObservedAt":0,"detail":""})");
    ASSERT_FALSE(capitals.ok());
    EXPECT_EQ(capitals.error().kind, json::DecodeError::Kind::dataCorrupted);

    OperatorBlocker later = blocker;
    // Only the time changes, so it has to take part in equality.
    later.machineObservedAt = Date{3};
    EXPECT_NE(later, blocker);
    // Three values go in and two stay: the repeated blocker must hash and compare equal to the
    // first.
    std::unordered_set<OperatorBlocker> set{blocker, later, blocker};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace vesk

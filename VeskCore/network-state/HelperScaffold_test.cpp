/*
 * Runs makeVerifyResult against a scripted collector that logs its calls and can be told to fail,
 * then checks the outcome for a ready observation, for the other verdicts and for an early
 * failure. The collector delegates to a fixture, so a test changes either the fixture's facts or a
 * fault before the call. The recovery card's text and the JSON round trips of three transition
 * payloads are checked here too.
 */
#include "VeskCore/network-state/HelperScaffold.hpp"

#include <gtest/gtest.h>

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/network-state/testing/JsonEdit.hpp"

namespace vesk {
namespace {

using Verdict = OwnedRoutingObservationVerdict;

// Every field but the verdict is the same on each call, so when two tests see different outcomes
// the verdict is what caused it.
OwnedRoutingObservation observation(Verdict verdict) {
    return {true, "en7", "digest", RouteEntry{"192.0.2.0/28", std::nullopt, "en7"}, true, true, true, true, true,
            verdict};
}

// An unfavourable check: its verdict asks for manual recovery. The ready test relies on this to
// show that the proof's content adds no drift.
PFAnchorFidelityCheck unsafeCheck() {
    PFAnchorFidelityCheck check;
    check.rootRulesetEntries = {{"anchor \"amn/*\"", PFRootRulesetEntryKind::anchor, "amn/*", 0, "h"}};
    check.verdict = PFAnchorFidelityVerdict::manualRecoveryRequired;
    return check;
}

// A collector that records which operations ran and can fail any of them.
struct ScriptedCollector : HelperReadOnlyCollecting {
    // Answers come from here when no fault is set. Tests may overwrite its fields before the
    // collector is used.
    FixtureHelperReadOnlyCollector facts{unsafeCheck(), observation(Verdict::ready), {}};
    std::optional<HelperCollectorFault> proofFault;
    std::optional<HelperCollectorFault> observationFault;
    std::vector<std::string> calls;

    Result<DynamicAnchorFidelityRuntimeProof, HelperCollectingError> collectDynamicAnchorFidelityProof() override {
        // Logged before the fault is looked at, so a call that fails still appears in the list.
        calls.push_back("proof");
        if (proofFault) return fail(HelperCollectingError(*proofFault));
        return facts.collectDynamicAnchorFidelityProof();
    }
    Result<OwnedRoutingObservation, HelperCollectingError> collectOwnedRoutingObservation() override {
        calls.push_back("observation");
        if (observationFault) return fail(HelperCollectingError(*observationFault));
        return facts.routingObservation;
    }
    Result<PostRollbackRouteSafetyCheck, HelperCollectingError> collectPostRollbackRouteSafety() override {
        calls.push_back("safety");
        return facts.postRollbackSafety;
    }
};

TEST(HelperScaffold, AReadyObservationVerifiesWithoutDriftWhateverTheProofSays) {
    ScriptedCollector collector;
    auto result = HelperScaffold::makeVerifyResult(collector);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->driftList.empty());
    EXPECT_EQ(result->recommendedTransition, std::nullopt);
    EXPECT_EQ(result->observedStateHash, *StableHash::hash(observation(Verdict::ready)));
    // The exact list fixes the order, proof before observation, and shows that the post-rollback
    // safety check is not requested.
    EXPECT_EQ(collector.calls, (std::vector<std::string>{"proof", "observation"}));

    const DynamicAnchorFidelityRuntimeProof& proof = result->dynamicAnchorFidelityProof;
    EXPECT_EQ(proof.collectionMode, "read_only_runtime_inventory");
    EXPECT_EQ(proof.commands, PFReadOnlyRuntimeCollector::commandPlan());
    EXPECT_TRUE(proof.commandResults.empty());
    EXPECT_EQ(proof.observedRootRulesetEntries, unsafeCheck().rootRulesetEntries);
    // Recomputing the hash from the proof's own contents must give the stored value, so the proof
    // reached the result with its seal intact.
    EXPECT_EQ(*proof.recomputedProofHash(), proof.proofHash);

    const std::string text = *json::encode(*result);
    auto tree = json::parse(text);
    ASSERT_TRUE(tree.ok());
    // The payload is built from four values, but a ready observation has no recommended transition
    // and an absent optional writes no key, which leaves three.
    EXPECT_EQ(tree->asObject()->size(), 3u);
    auto decoded = json::decode<VerifyTransitionResultPayload>(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(*decoded, *result);
}

TEST(HelperScaffold, EveryOtherVerdictIsOneCriticalDriftAndRecommendsIsolation) {
    // Walking allCases means a verdict added later is tested here without an edit, and must
    // isolate unless it is ready.
    for (Verdict verdict : allCases<Verdict>()) {
        if (verdict == Verdict::ready) continue;
        ScriptedCollector collector;
        collector.facts.routingObservation = observation(verdict);
        auto result = HelperScaffold::makeVerifyResult(collector);
        ASSERT_TRUE(result.ok()) << rawValue(verdict);
        EXPECT_EQ(result->driftList, (std::vector<StateDrift>{{DriftKind::downstreamDisappeared, DriftSeverity::critical,
                                                               "Owned routing observation requires fail-closed.", true}}));
        EXPECT_EQ(result->recommendedTransition, HelperTransition::emergencyIsolation);
        EXPECT_EQ(result->observedStateHash, *StableHash::hash(observation(verdict)));
        // Checks the wire name, not the case name, since that is what a reader of the JSON
        // receives.
        EXPECT_NE(json::encode(*result)->find(R"("recommendedTransition":"EMERGENCY_ISOLATION")"), std::string::npos);
    }
}

TEST(HelperScaffold, TheFirstFailureEndsTheVerify) {
    ScriptedCollector failingProof;
    failingProof.proofFault = HelperCollectorFault{"pfctl unavailable"};
    auto first = HelperScaffold::makeVerifyResult(failingProof);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(std::get<HelperCollectorFault>(first.error()).description, "pfctl unavailable");
    // The list stops at the proof: once it fails, the observation is never asked for.
    EXPECT_EQ(failingProof.calls, std::vector<std::string>{"proof"});

    // Here the proof succeeds first, yet the result holds only the observation's error and no
    // partial payload.
    ScriptedCollector failingObservation;
    failingObservation.observationFault = HelperCollectorFault{"route table unreadable"};
    auto second = HelperScaffold::makeVerifyResult(failingObservation);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(std::get<HelperCollectorFault>(second.error()).description, "route table unreadable");
}

TEST(HelperScaffold, TheRecoveryCardHasSixLines) {
    EXPECT_EQ(HelperScaffold::recoveryCardLines(),
              (std::vector<std::string>{
                  "VESK Recovery Card",
                  "1. Keep the forensic device disconnected from any unverified downstream path.",
                  "2. Do not load new pf rules or create a route from System Settings.",
                  "3. In VESK, keep Emergency Block active until verification completes.",
                  "4. If interface or route state changed, start a new session; do not resume the old one.",
                  "5. If live pf state is untrusted, require operator-approved manual recovery."}));
}

// Swapping two drift classes makes an unequal payload, so the round trip below would notice a
// decoder that reordered the list.
TEST(TransitionPayloads, RoundTripKeepingListOrderAndRefusingUnknownDrifts) {
    const VerifyTransitionPayload verify{"expected", "gate_a", {DriftKind::pfDisabled, DriftKind::routeChanged}, true};
    VerifyTransitionPayload reordered = verify;
    std::swap(reordered.driftClasses[0], reordered.driftClasses[1]);
    EXPECT_NE(reordered, verify);
    const EmergencyIsolationTransitionPayload isolation{DriftKind::ipv6Enabled, "observed", true, true};
    const RollbackTransitionPayload rollback{{"plan", "snap", {}}, "snap", {}};
    // An empty list is written as [] and not left out, unlike an absent optional.
    EXPECT_NE(json::encode(rollback)->find(R"("allowedRestoreOperations":[])"), std::string::npos);

    auto verifyBack = json::decode<VerifyTransitionPayload>(*json::encode(verify));
    auto isolationBack = json::decode<EmergencyIsolationTransitionPayload>(*json::encode(isolation));
    auto rollbackBack = json::decode<RollbackTransitionPayload>(*json::encode(rollback));
    ASSERT_TRUE(verifyBack.ok() && isolationBack.ok() && rollbackBack.ok());
    EXPECT_EQ(*verifyBack, verify);
    EXPECT_EQ(*isolationBack, isolation);
    EXPECT_EQ(*rollbackBack, rollback);

    // The trigger is still a string, so the type is right. It is refused as dataCorrupted because
    // the text names no known drift.
    auto refused = json::decode<EmergencyIsolationTransitionPayload>(
        testing::editedJSON(*json::encode(isolation), {"trigger"}, json::Value("ipv6_enabled")));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, json::DecodeError::Kind::dataCorrupted);
}

}  // namespace
}  // namespace vesk

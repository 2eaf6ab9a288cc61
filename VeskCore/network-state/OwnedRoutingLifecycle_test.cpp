#include "VeskCore/network-state/OwnedRoutingLifecycle.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "VeskCore/network-state/PostRollbackRouteSafety.hpp"
#include "VeskCore/network-state/testing/JsonEdit.hpp"

namespace vesk {
namespace {

using Kind = json::DecodeError::Kind;
using Verdict = OwnedRoutingObservationVerdict;
using testing::editedJSON;

OwnedRoutingObservation readyObservation() {
    return OwnedRoutingObservation{true, "en7", "digest-1", RouteEntry{"192.0.2.0/28", std::nullopt, "en7"}, true, true,
                                   true, true, true, Verdict::ready};
}

TEST(OwnedRoutingObservation, OnlyAFullyBoundReadyObservationIsSafeForTargetReady) {
    using Change = std::function<void(OwnedRoutingObservation&)>;
    const std::pair<const char*, Change> unsafe[] = {
        {"not ready", [](auto& o) { o.verdict = Verdict::notReady; }},
        {"deny not armed", [](auto& o) { o.emergencyDenyArmed = false; }},
        {"no interface", [](auto& o) { o.controlledInterfaceName.reset(); }},
        {"no identity", [](auto& o) { o.controlledInterfaceIdentityDigest.reset(); }},
        {"no route", [](auto& o) { o.sessionSubnetRoute.reset(); }},
        {"unreachable", [](auto& o) { o.routeReachable = false; }},
        {"no lease", [](auto& o) { o.dhcpLeaseBound = false; }},
        {"no resolver", [](auto& o) { o.restrictedDNSBound = false; }},
        {"no NAT", [](auto& o) { o.forwardingNATBound = false; }},
        {"outside change", [](auto& o) { o.observedViaVESKControlSurface = false; }},
    };
    EXPECT_TRUE(readyObservation().safeForTargetReady());
    EXPECT_FALSE(readyObservation().requiresEmergencyIsolation());
    for (const auto& [name, change] : unsafe) {
        OwnedRoutingObservation observation = readyObservation();
        change(observation);
        EXPECT_FALSE(observation.safeForTargetReady()) << name;
    }
    OwnedRoutingObservation emptyName = readyObservation();
    emptyName.controlledInterfaceName = "";
    EXPECT_TRUE(emptyName.safeForTargetReady());

    for (Verdict verdict : allCases<Verdict>()) {
        OwnedRoutingObservation observation = readyObservation();
        observation.verdict = verdict;
        EXPECT_EQ(observation.requiresEmergencyIsolation(), verdict != Verdict::ready) << rawValue(verdict);
    }
}

TEST(OwnedRoutingObservation, AbsentOptionalsAreNoKeysAndReadBackAbsent) {
    OwnedRoutingObservation bare = readyObservation();
    bare.sessionSubnetRoute.reset();
    bare.controlledInterfaceIdentityDigest.reset();
    const std::string text = *json::encode(bare);
    EXPECT_EQ(text.find("sessionSubnetRoute"), std::string::npos);
    EXPECT_EQ(text.find("null"), std::string::npos);
    for (const OwnedRoutingObservation& observation : {bare, readyObservation()}) {
        auto decoded = json::decode<OwnedRoutingObservation>(*json::encode(observation));
        ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
        EXPECT_EQ(*decoded, observation);
    }
    auto nulls = json::decode<OwnedRoutingObservation>(editedJSON(text, {"controlledInterfaceName"}, json::Value()));
    ASSERT_TRUE(nulls.ok());
    EXPECT_EQ(nulls->controlledInterfaceName, std::nullopt);
    auto refused = json::decode<OwnedRoutingObservation>(editedJSON(text, {"verdict"}, json::Value("notReady")));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, Kind::dataCorrupted);

    EXPECT_EQ(enumFromRaw<OwnedRoutingLifecycleAction>("approve_takeover"), OwnedRoutingLifecycleAction::approveTakeover);
    EXPECT_EQ(enumFromRaw<OwnedRoutingLifecycleAction>("approveTakeover"), std::nullopt);

    const OwnedRoutingRuntimeMapping mapping{bare, OwnedRoutingLifecycleAction::emergencyBlock,
                                             HelperTransition::emergencyIsolation, true, "prompt-emergency"};
    auto decodedMapping = json::decode<OwnedRoutingRuntimeMapping>(*json::encode(mapping, json::stableForm), json::stableForm);
    ASSERT_TRUE(decodedMapping.ok()) << decodedMapping.error().describe();
    EXPECT_EQ(*decodedMapping, mapping);
}

TEST(PostRollbackRouteSafetyCheck, SafeOnlyWhenAllEightFactsHold) {
    using Fact = bool PostRollbackRouteSafetyCheck::*;
    const Fact facts[] = {&PostRollbackRouteSafetyCheck::allowlistEmpty,
                          &PostRollbackRouteSafetyCheck::emergencyBarrierPresent,
                          &PostRollbackRouteSafetyCheck::routeReleasedConfirmed,
                          &PostRollbackRouteSafetyCheck::controlledInterfaceReleasedConfirmed,
                          &PostRollbackRouteSafetyCheck::noSessionSubnetRoute,
                          &PostRollbackRouteSafetyCheck::noDownstreamReachability,
                          &PostRollbackRouteSafetyCheck::replacementInterfaceUntrusted,
                          &PostRollbackRouteSafetyCheck::operatorRearmRequired};
    const PostRollbackRouteSafetyCheck allTrue{true, true, true, true, true, true, true, true};
    EXPECT_TRUE(allTrue.safe());
    for (Fact fact : facts) {
        PostRollbackRouteSafetyCheck check = allTrue;
        check.*fact = false;
        EXPECT_FALSE(check.safe());
    }
    const std::string text = *json::encode(allTrue);
    auto refused = json::decode<PostRollbackRouteSafetyCheck>(editedJSON(text, {"noDownstreamReachability"}, std::nullopt));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, Kind::keyNotFound);

    const PostRollbackRouteSafetyRuntimeMapping mapping{allTrue, {"route gone", "lease gone"}, HelperTransition::verify,
                                                        OwnedRoutingLifecycleAction::rearm, true};
    const std::string mappingText = *json::encode(mapping);
    EXPECT_NE(mappingText.find(R"("recommendedTransition":"VERIFY","requiredOperatorAction":"rearm")"), std::string::npos);
    auto decoded = json::decode<PostRollbackRouteSafetyRuntimeMapping>(mappingText);
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(*decoded, mapping);
    PostRollbackRouteSafetyRuntimeMapping reordered = mapping;
    std::swap(reordered.runtimeEvidence[0], reordered.runtimeEvidence[1]);
    EXPECT_NE(reordered, mapping);

    const OperatorPromptRequirement prompt{"prompt-stop", OwnedRoutingLifecycleAction::stopSession, "Stop session?",
                                           "The route is released.", "Stop", "Cancel", true, true};
    auto decodedPrompt = json::decode<OperatorPromptRequirement>(*json::encode(prompt));
    ASSERT_TRUE(decodedPrompt.ok());
    EXPECT_EQ(*decodedPrompt, prompt);
    OperatorPromptRequirement relabelled = prompt;
    relabelled.cancelLabel = "Keep running";
    EXPECT_NE(relabelled, prompt);
}

}  // namespace
}  // namespace vesk

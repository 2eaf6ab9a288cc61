/*
 * Tests the owned-routing records together with the claim payload, the post-rollback safety check
 * and the operator prompt that build on them. The fixtures start from a value that passes, and the
 * tests then break one fact, key or member at a time to show that each matters. Readiness rules
 * are called directly, while the JSON tests encode a value, edit the text through editedJSON and
 * look at the decoded value or at the error's kind and path. Many records are filled by position,
 * so reordering their fields would change what these tests set.
 */
#include "VeskCore/network-state/OwnedRoutingLifecycle.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "VeskCore/network-state/PostRollbackRouteSafety.hpp"
#include "VeskCore/network-state/TransitionPayloads.hpp"
#include "VeskCore/network-state/testing/JsonEdit.hpp"
#include "VeskCore/owned-routing/testing/AttestationFixtures.hpp"

namespace vesk {
namespace {

using Kind = json::DecodeError::Kind;
using Verdict = OwnedRoutingObservationVerdict;
using testing::editedJSON;

// Satisfies all ten conditions of safeForTargetReady. The values go in by position: the first flag
// is the armed deny, and the five before the verdict are reachability, lease, resolver, NAT and
// the control surface.
OwnedRoutingObservation readyObservation() {
    return OwnedRoutingObservation{true, "en7", "digest-1", RouteEntry{"192.0.2.0/28", std::nullopt, "en7"}, true, true,
                                   true, true, true, Verdict::ready};
}

TEST(OwnedRoutingObservation, OnlyAFullyBoundReadyObservationIsSafeForTargetReady) {
    using Change = std::function<void(OwnedRoutingObservation&)>;
    // Ten cases for the ten conditions joined in safeForTargetReady, each breaking a single one. A
    // condition added to the rule needs a case here, or its loss would go unnoticed.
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
    // The rule asks whether the optional is present, not what it holds, so an empty interface name
    // still passes.
    OwnedRoutingObservation emptyName = readyObservation();
    emptyName.controlledInterfaceName = "";
    EXPECT_TRUE(emptyName.safeForTargetReady());

    // The other facts stay good, which shows that isolation depends on the verdict alone. A
    // verdict added to the enum is covered at once and must isolate.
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
    // An absent optional is left out of the text rather than written as null.
    EXPECT_EQ(text.find("sessionSubnetRoute"), std::string::npos);
    EXPECT_EQ(text.find("null"), std::string::npos);
    // One observation lacks two optionals and the other has all three, so both states of those two
    // are read back.
    for (const OwnedRoutingObservation& observation : {bare, readyObservation()}) {
        auto decoded = json::decode<OwnedRoutingObservation>(*json::encode(observation));
        ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
        EXPECT_EQ(*decoded, observation);
    }
    // Reading is more lenient than writing: an explicit null is accepted and means the same as a
    // missing key.
    auto nulls = json::decode<OwnedRoutingObservation>(editedJSON(text, {"controlledInterfaceName"}, json::Value()));
    ASSERT_TRUE(nulls.ok());
    EXPECT_EQ(nulls->controlledInterfaceName, std::nullopt);
    // "notReady" is the enumerator's name, while the raw value is "not_ready". An unknown raw
    // value is refused as corrupted data and does not fall back to the member's default.
    auto refused = json::decode<OwnedRoutingObservation>(editedJSON(text, {"verdict"}, json::Value("notReady")));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, Kind::dataCorrupted);

    EXPECT_EQ(enumFromRaw<OwnedRoutingLifecycleAction>("approve_takeover"), OwnedRoutingLifecycleAction::approveTakeover);
    EXPECT_EQ(enumFromRaw<OwnedRoutingLifecycleAction>("approveTakeover"), std::nullopt);

    // Uses the observation with absent optionals, so leaving out keys is also tried one level down
    // and in the stable form.
    const OwnedRoutingRuntimeMapping mapping{bare, OwnedRoutingLifecycleAction::emergencyBlock,
                                             HelperTransition::emergencyIsolation, true, "prompt-emergency"};
    auto decodedMapping = json::decode<OwnedRoutingRuntimeMapping>(*json::encode(mapping, json::stableForm), json::stableForm);
    ASSERT_TRUE(decodedMapping.ok()) << decodedMapping.error().describe();
    EXPECT_EQ(*decodedMapping, mapping);
}

// A takeover request with a complete plan from the shared fixtures. The hashes are plain words,
// since the coders and comparisons tested here do not need real digests.
OwnedRoutingLifecycleRequest claimRequest() {
    return OwnedRoutingLifecycleRequest{"action-1",
                                        OwnedRoutingLifecycleAction::approveTakeover,
                                        "vesk-session-1",
                                        "policy-hash",
                                        "snapshot-hash",
                                        "preflight-hash",
                                        testing::readyPlan(),
                                        "Take over the compatible route",
                                        InternetSharingControlSurface::veskUICLI};
}

TEST(OwnedRoutingLifecycleRequest, TheWholePlanComesBackAndEveryKeyIsRequired) {
    const OwnedRoutingLifecycleRequest request = claimRequest();
    // Makes sure the fixture really carries the optional attestation. Without it the round trips
    // below would still pass but would no longer cover that nested record.
    ASSERT_TRUE(request.requestedPlan.evidence.interfaceBindingAttestation.has_value());
    // By position: the gate passed, system settings are not the normal workflow and the route is
    // not trusted after the action. The last three flags are true: verification is required, the
    // deny is kept on failure and stale commands are rejected.
    const OwnedRoutingLifecycleDecision decision{request, true, HelperTransition::claimRoutingInterface, false, false,
                                                 true, true, true};
    const ClaimRoutingInterfaceTransitionPayload claim{request, "preflight-hash", true};
    // The same request travels alone, inside a decision and inside a claim payload, so a plan
    // member lost at either depth makes a comparison fail.
    for (const json::Form& form : {json::standardForm, json::stableForm}) {
        auto requestBack = json::decode<OwnedRoutingLifecycleRequest>(*json::encode(request, form), form);
        auto decisionBack = json::decode<OwnedRoutingLifecycleDecision>(*json::encode(decision, form), form);
        auto claimBack = json::decode<ClaimRoutingInterfaceTransitionPayload>(*json::encode(claim, form), form);
        ASSERT_TRUE(requestBack.ok()) << requestBack.error().describe();
        ASSERT_TRUE(decisionBack.ok()) << decisionBack.error().describe();
        ASSERT_TRUE(claimBack.ok()) << claimBack.error().describe();
        EXPECT_EQ(*requestBack, request);
        EXPECT_EQ(*decisionBack, decision);
        EXPECT_EQ(*claimBack, claim);
    }
    const std::string text = *json::encode(request);
    // Pins the raw values on the wire, which a round trip alone would not notice if the encoder
    // and decoder changed together.
    EXPECT_NE(text.find(R"("action":"approve_takeover")"), std::string::npos);
    EXPECT_NE(text.find(R"("controlSurface":"vesk_ui_cli")"), std::string::npos);

    // Each row edits one key of the valid text: no replacement removes the key, and a value
    // overwrites it. The error must name the place as a dotted path from the root. Putting the
    // number 24 at requestedPlan, subnet, cidr, for instance, gives a type mismatch at
    // "requestedPlan.subnet.cidr".
    const struct {
        std::vector<std::string> path;
        std::optional<json::Value> replacement;
        Kind kind;
        const char* errorPath;
    } refusals[] = {
        {{"controlSurface"}, std::nullopt, Kind::keyNotFound, "controlSurface"},
        {{"action"}, json::Value("approveTakeover"), Kind::dataCorrupted, "action"},
        {{"requestedPlan", "resolver"}, std::nullopt, Kind::keyNotFound, "requestedPlan.resolver"},
        {{"requestedPlan", "subnet", "cidr"}, json::Value(std::int64_t{24}), Kind::typeMismatch,
         "requestedPlan.subnet.cidr"},
    };
    for (const auto& refusal : refusals) {
        // Every edit starts from the same untouched text, so a row sees its own fault and no
        // other.
        auto refused = json::decode<OwnedRoutingLifecycleRequest>(editedJSON(text, refusal.path, refusal.replacement));
        ASSERT_FALSE(refused.ok()) << refusal.errorPath;
        EXPECT_EQ(refused.error().kind, refusal.kind) << refusal.errorPath;
        EXPECT_EQ(refused.error().path, refusal.errorPath);
    }

    // Equality has to reach into nested records: one reworded reason, or one changed nonce deep
    // inside the plan, makes the whole value differ.
    OwnedRoutingLifecycleDecision reworded = decision;
    reworded.request.operatorVisibleReason = "Another reason";
    EXPECT_NE(reworded, decision);
    ClaimRoutingInterfaceTransitionPayload otherPlan = claim;
    otherPlan.request.requestedPlan.controlledInterface.claimNonce = "claim-2";
    EXPECT_NE(otherPlan, claim);
}

TEST(PostRollbackRouteSafetyCheck, SafeOnlyWhenAllEightFactsHold) {
    using Fact = bool PostRollbackRouteSafetyCheck::*;
    // Pointers to members let one loop clear each fact in turn. A ninth fact would have to be
    // added both here and to the positional list below.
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
        // Starts again from all true, so exactly one fact is false when safe() is asked.
        PostRollbackRouteSafetyCheck check = allTrue;
        check.*fact = false;
        EXPECT_FALSE(check.safe());
    }
    const std::string text = *json::encode(allTrue);
    // A missing fact is an error and is not read as false, so a record with a gap cannot pass for
    // a complete one.
    auto refused = json::decode<PostRollbackRouteSafetyCheck>(editedJSON(text, {"noDownstreamReachability"}, std::nullopt));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, Kind::keyNotFound);

    const PostRollbackRouteSafetyRuntimeMapping mapping{allTrue, {"route gone", "lease gone"}, HelperTransition::verify,
                                                        OwnedRoutingLifecycleAction::rearm, true};
    const std::string mappingText = *json::encode(mapping);
    // Fixes the raw values "VERIFY" and "rearm" and also that the two keys are written next to
    // each other in this order.
    EXPECT_NE(mappingText.find(R"("recommendedTransition":"VERIFY","requiredOperatorAction":"rearm")"), std::string::npos);
    auto decoded = json::decode<PostRollbackRouteSafetyRuntimeMapping>(mappingText);
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(*decoded, mapping);
    // The evidence is an ordered list: the same two entries swapped make a different mapping.
    PostRollbackRouteSafetyRuntimeMapping reordered = mapping;
    std::swap(reordered.runtimeEvidence[0], reordered.runtimeEvidence[1]);
    EXPECT_NE(reordered, mapping);

    const OperatorPromptRequirement prompt{"prompt-stop", OwnedRoutingLifecycleAction::stopSession, "Stop session?",
                                           "The route is released.", "Stop", "Cancel", true, true};
    auto decodedPrompt = json::decode<OperatorPromptRequirement>(*json::encode(prompt));
    ASSERT_TRUE(decodedPrompt.ok());
    EXPECT_EQ(*decodedPrompt, prompt);
    // Even a button label counts in the comparison, so prompts that differ just in wording are not
    // equal.
    OperatorPromptRequirement relabelled = prompt;
    relabelled.cancelLabel = "Keep running";
    EXPECT_NE(relabelled, prompt);
}

}  // namespace
}  // namespace vesk

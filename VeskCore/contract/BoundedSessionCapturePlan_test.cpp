/*
 * Checks the rules that make applies to a capture plan, the plan's fixed texts and limits, and its
 * JSON form. The first test runs a table of inputs through make and compares the outcome with the
 * expected one. The last shows that decoding is a second way to obtain a plan and skips those
 * rules, so holding a plan object does not prove that its values are within bounds.
 */
#include "VeskCore/contract/BoundedSessionCapturePlan.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Each refused row breaks a single rule and keeps the other values valid, so a refusal can be
// traced to that rule. A new row should keep to this, because make reports the same error for
// every rule.
TEST(BoundedSessionCapturePlan, AcceptsOnlyPlansWithinEveryRule) {
    struct Case {
        std::string sessionID;
        std::string interface;
        std::int64_t packets;
        std::int64_t seconds;
        bool controlPlane;
        bool accepted;
    };
    // A session identifier of 128 characters is the longest one expected to pass; the row that
    // adds one more letter, making 129, must be refused.
    const std::string letters128(128, 'a');
    const Case cases[] = {
        {"vesk-0a1b.c_d", "en0", 256, 60, false, true},
        {letters128, "en12", 1, 1, false, true},
        {letters128 + "a", "en0", 256, 60, false, false},
        {"", "en0", 256, 60, false, false},
        {"vesk 1", "en0", 256, 60, false, false},
        {"vesk/1", "en0", 256, 60, false, false},
        {"vesk-é", "en0", 256, 60, false, false},
        {"vesk-1", "en", 256, 60, false, false},
        {"vesk-1", "EN0", 256, 60, false, false},
        {"vesk-1", "en0a", 256, 60, false, false},
        {"vesk-1", "bridge0", 256, 60, false, false},
        {"vesk-1", "xen0", 256, 60, false, false},
        {"vesk-1", "en0", 0, 60, false, false},
        {"vesk-1", "en0", 257, 60, false, false},
        {"vesk-1", "en0", -1, 60, false, false},
        {"vesk-1", "en0", 256, 0, false, false},
        {"vesk-1", "en0", 256, 61, false, false},
        {"vesk-1", "en0", 256, 60, true, false},
        {"vesk-1", "en0", 1, 1, true, false},
    };
    for (const Case& c : cases) {
        // make takes its strings by value, so the row keeps its own text for the comparisons
        // below.
        auto plan = BoundedSessionCapturePlan::make(c.sessionID, c.interface, c.packets, c.seconds, c.controlPlane);
        // Stops at the first row with an unexpected outcome, before the plan or the error is read
        // from a result that does not hold it.
        ASSERT_EQ(plan.ok(), c.accepted) << c.sessionID << " " << c.interface << " " << c.packets << " " << c.seconds;
        if (plan.ok()) {
            EXPECT_EQ(plan->sessionID, c.sessionID);
            EXPECT_EQ(plan->downstreamInterface, c.interface);
            EXPECT_EQ(plan->maximumPacketCount, c.packets);
            EXPECT_EQ(plan->maximumDuration, c.seconds);
        } else {
            EXPECT_EQ(plan.error(), OperatorForensicToolError::invalidCapturePlan);
        }
    }
    EXPECT_EQ(caseName(OperatorForensicToolError::invalidCapturePlan), "invalidCapturePlan");
}

TEST(BoundedSessionCapturePlan, FixedTextsAndLimits) {
    auto plan = BoundedSessionCapturePlan::make("vesk-1", "en5", 256, 60, false);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan->captureFilterDescription, "udp port 53 or udp port 67 or udp port 68");
    EXPECT_EQ(BoundedSessionCapturePlan::packetScope, "downstream DNS and DHCP only");
    EXPECT_EQ(BoundedSessionCapturePlan::maximumPackets, 256);
    EXPECT_EQ(BoundedSessionCapturePlan::maximumDurationSeconds, 60);
}

TEST(BoundedSessionCapturePlan, JsonCarriesAllFiveKeysAndDecodingDoesNotValidate) {
    auto plan = BoundedSessionCapturePlan::make("vesk-1", "en5", 256, 60, false);
    ASSERT_TRUE(plan.ok());
    const std::string text = *json::encode(*plan);
    // The text is compared whole, so the key order, which matches the field list given to
    // VESK_FIELDS, is part of what is checked.
    EXPECT_EQ(text,
              R"({"sessionID":"vesk-1","downstreamInterface":"en5","maximumPacketCount":256,"maximumDuration":60,)"
              R"("includesMacControlPlane":false})");
    EXPECT_EQ(*json::decode<BoundedSessionCapturePlan>(text), *plan);

    // All five values break a rule of make: a space in the identifier, a bridge interface, 1000
    // packets over 256, 600 seconds over 60, and the control-plane flag set. Decoding still
    // succeeds.
    auto oversized = json::decode<BoundedSessionCapturePlan>(
        R"({"sessionID":"a b","downstreamInterface":"bridge0","maximumPacketCount":1000,"maximumDuration":600,)"
        R"("includesMacControlPlane":true})");
    ASSERT_TRUE(oversized.ok()) << oversized.error().describe();
    EXPECT_EQ(oversized->maximumPacketCount, 1000);
    EXPECT_TRUE(oversized->includesMacControlPlane);

    // The flag has a default of false in the struct, yet a document without its key is refused
    // instead of falling back to that default.
    auto missing = json::decode<BoundedSessionCapturePlan>(
        R"({"sessionID":"vesk-1","downstreamInterface":"en5","maximumPacketCount":256,"maximumDuration":60})");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, json::DecodeError::Kind::keyNotFound);
}

}  // namespace
}  // namespace vesk

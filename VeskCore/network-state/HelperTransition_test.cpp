/*
 * Pins the wire vocabulary of the helper's enums and the JSON shape of TransitionError. The enum
 * test compares whole lists of raw values and then tries near misses. The error test fixes the
 * exact text, round trips it with and without the optional message, and edits that text one step
 * at a time to see which decode error each change gives.
 */
#include "VeskCore/network-state/HelperTransition.hpp"

#include <gtest/gtest.h>

#include "VeskCore/network-state/testing/JsonEdit.hpp"

namespace vesk {
namespace {

using Kind = json::DecodeError::Kind;
using testing::editedJSON;

// Collects raw values in allCases order, so comparing the result with a literal list checks
// spelling, order and number of cases at once.
template <class E>
std::vector<std::string_view> rawValues() {
    std::vector<std::string_view> raw;
    for (E value : allCases<E>()) raw.push_back(rawValue(value));
    return raw;
}

TEST(HelperTransitionVocabulary, WireNamesAndOrdersAreExact) {
    EXPECT_EQ(rawValues<HelperTransition>(),
              (std::vector<std::string_view>{"BEGIN_SESSION", "TAKE_SNAPSHOT", "VERIFY", "ARM_EMERGENCY_BARRIER",
                                             "CLAIM_ROUTING_INTERFACE", "START_PRIVATE_DHCP", "START_RESTRICTED_DNS",
                                             "CONFIGURE_FORWARDING_AND_NAT", "REFRESH_ALLOWED_DESTINATIONS",
                                             "VERIFY_DEVICE_LEASE", "RESTORE_SNAPSHOT", "EMERGENCY_ISOLATION",
                                             "STOP_ROUTING_SESSION"}));
    EXPECT_EQ(rawValues<HelperState>(),
              (std::vector<std::string_view>{"idle", "sessionBound", "readOnlyVerified", "emergencyDenyArmed",
                                             "ownedRouteBlocked", "rollingBack", "failClosed",
                                             "manualRecoveryRequired"}));
    EXPECT_EQ(rawValues<TransitionResult>(),
              (std::vector<std::string_view>{"ok", "rejected", "failed", "fail_closed"}));
    EXPECT_EQ(rawValues<SafeState>(),
              (std::vector<std::string_view>{"unchanged", "blocked", "fail_closed", "manual_recovery_required"}));
    EXPECT_EQ(rawValues<TransitionError::ErrorClass>(),
              (std::vector<std::string_view>{"authorization", "precondition", "system", "verification", "rollback",
                                             "internal"}));
    // Lookup is exact: the case name, other capitalisation, a trailing space and the empty string
    // all find nothing.
    for (const char* other : {"verify", "Verify", "begin_session", "STOP_ROUTING_SESSION ", ""})
        EXPECT_EQ(enumFromRaw<HelperTransition>(other), std::nullopt) << other;
    // The two enums share the case name failClosed but not its raw value: HelperState writes
    // "failClosed" and SafeState "fail_closed". Neither accepts the other's spelling.
    EXPECT_EQ(enumFromRaw<HelperState>("fail_closed"), std::nullopt);
    EXPECT_EQ(enumFromRaw<SafeState>("failClosed"), std::nullopt);
}

TEST(TransitionError, WritesItsClassUnderClassAndRefusesTheMemberName) {
    const TransitionError error{"pf_anchor_busy", TransitionError::ErrorClass::system, "PF is busy.", std::nullopt,
                                SafeState::failClosed};
    const std::string text = *json::encode(error);
    // Keys follow the order given in jsonFields, and technicalMessage has no key because it is
    // nullopt.
    EXPECT_EQ(text, R"({"code":"pf_anchor_busy","class":"system","operatorMessage":"PF is busy.","safeState":"fail_closed"})");
    TransitionError detailed = error;
    detailed.technicalMessage = "pfctl exited 1";
    for (const TransitionError& value : {error, detailed}) {
        auto decoded = json::decode<TransitionError>(*json::encode(value));
        ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
        EXPECT_EQ(*decoded, value);
    }
    EXPECT_NE(detailed, error);

    // An explicit null for the optional message reads the same as a missing key.
    auto nullDetail = json::decode<TransitionError>(editedJSON(text, {"technicalMessage"}, json::Value()));
    ASSERT_TRUE(nullDetail.ok());
    EXPECT_EQ(*nullDetail, error);

    // Moves the value from "class" to "errorClass". Decoding then reports keyNotFound, because the
    // C++ member name does not stand in for the wire key.
    const std::string renamed = editedJSON(editedJSON(text, {"class"}, std::nullopt), {"errorClass"}, json::Value("system"));
    const std::vector<std::pair<std::string, Kind>> refusals = {
        {renamed, Kind::keyNotFound},
        {editedJSON(text, {"class"}, json::Value("System")), Kind::dataCorrupted},
        {editedJSON(text, {"safeState"}, json::Value("failClosed")), Kind::dataCorrupted},
        {editedJSON(text, {"operatorMessage"}, std::nullopt), Kind::keyNotFound},
    };
    // A missing required key gives keyNotFound, while a string outside the enum's raw values gives
    // dataCorrupted.
    for (const auto& [document, kind] : refusals) {
        auto refused = json::decode<TransitionError>(document);
        ASSERT_FALSE(refused.ok()) << document;
        EXPECT_EQ(refused.error().kind, kind) << document;
    }
}

}  // namespace
}  // namespace vesk

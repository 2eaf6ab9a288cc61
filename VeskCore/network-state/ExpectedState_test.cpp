/*
 * Pins the JSON form of the expected state and the drift record: exact text, key order, absent
 * values and the error kind for a malformed document. Records are encoded and decoded again, and
 * most refusals start from a valid text with one key edited, so that edit alone explains the
 * error.
 */
#include "VeskCore/network-state/ExpectedState.hpp"

#include <gtest/gtest.h>

#include "VeskCore/network-state/testing/JsonEdit.hpp"

namespace vesk {
namespace {

using Kind = json::DecodeError::Kind;
using testing::editedJSON;

TEST(ExpectedState, AbsentOptionalsAreNoKeysAndPresentOnesRoundTrip) {
    const ExpectedState bare{true, std::nullopt, std::nullopt, false, true};
    EXPECT_EQ(*json::encode(bare), R"({"emergencyDenyArmed":true,"ownedRoutingRequired":false,"ipv6Blocked":true})");
    const ExpectedState full{false, "", "en7", true, true};
    for (const ExpectedState& state : {bare, full}) {
        auto decoded = json::decode<ExpectedState>(*json::encode(state));
        ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
        EXPECT_EQ(*decoded, state);
    }
    // An explicit null reads as absent, although encoding leaves the key out.
    auto nulls = json::decode<ExpectedState>(
        R"({"emergencyDenyArmed":true,"serviceAllowlistHash":null,"controlledInterfaceName":null,"ownedRoutingRequired":false,"ipv6Blocked":true})");
    ASSERT_TRUE(nulls.ok());
    EXPECT_EQ(*nulls, bare);
    // Differs from full in the hash alone: an optional without a value never equals one that holds
    // something.
    EXPECT_NE(full, (ExpectedState{false, std::nullopt, "en7", true, true}));
}

TEST(StateDrift, ReadsOnlyExactVocabularyAndRequiresEveryKey) {
    const StateDrift drift{DriftKind::vpnOrProxyChanged, DriftSeverity::warning, "VPN switched on", true};
    const std::string text = *json::encode(drift);
    EXPECT_EQ(text, R"({"kind":"vpnOrProxyChanged","severity":"warning","message":"VPN switched on","failClosedRequired":true})");
    auto decoded = json::decode<StateDrift>(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(*decoded, drift);
    EXPECT_NE(drift, (StateDrift{DriftKind::vpnOrProxyChanged, DriftSeverity::warning, "VPN on", true}));

    // A string outside the vocabulary is corrupted data, even if just its case differs. A missing
    // key, a null and a wrong JSON type each have their own kind.
    const std::vector<std::pair<std::string, Kind>> refusals = {
        {editedJSON(text, {"severity"}, json::Value("Critical")), Kind::dataCorrupted},
        {editedJSON(text, {"kind"}, json::Value("vpn_or_proxy_changed")), Kind::dataCorrupted},
        {editedJSON(text, {"failClosedRequired"}, std::nullopt), Kind::keyNotFound},
        {editedJSON(text, {"failClosedRequired"}, json::Value()), Kind::valueNotFound},
        {editedJSON(text, {"message"}, json::Value(false)), Kind::typeMismatch},
    };
    for (const auto& [document, kind] : refusals) {
        auto refused = json::decode<StateDrift>(document);
        ASSERT_FALSE(refused.ok()) << document;
        EXPECT_EQ(refused.error().kind, kind) << document;
    }
    // The same edit with the exact spelling is accepted, so the refusals come from the values, not
    // from the editing.
    auto critical = json::decode<StateDrift>(editedJSON(text, {"severity"}, json::Value("critical")));
    ASSERT_TRUE(critical.ok());
    EXPECT_EQ(critical->severity, DriftSeverity::critical);
}

TEST(DriftKind, CasesAreTheirOwnRawValuesInOrder) {
    std::vector<std::string_view> raw;
    // Raw values are what the JSON carries, so renaming a case changes the format.
    for (DriftKind kind : allCases<DriftKind>()) raw.push_back(rawValue(kind));
    EXPECT_EQ(raw, (std::vector<std::string_view>{"pfDisabled", "pfRulesChanged", "downstreamDisappeared",
                                                  "deviceDisconnected", "controlledInterfaceRecreated",
                                                  "unexpectedInterface", "routeChanged", "dnsChanged",
                                                  "vpnOrProxyChanged", "ipv6Enabled"}));
}

}  // namespace
}  // namespace vesk

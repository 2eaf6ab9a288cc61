/*
 * Pins down how a session snapshot is built, written as JSON and read back. The tests start from
 * one small set of fields, change what they need and compare whole snapshots, so a field lost on
 * the way would show as inequality. Several edit the JSON tree between encoding and decoding,
 * which reaches input that the constructor could not produce itself. Together they fix which keys
 * may be missing, which list is reordered and which text is accepted for the lifecycle.
 */
#include "VeskCore/contract/OperatorSessionSnapshot.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Strings = std::vector<std::string>;
using Kind = json::DecodeError::Kind;
using Lifecycle = OperatorSessionSnapshot::Lifecycle;

// The addresses are out of order and hold a duplicate, so tests using this base exercise the sort
// and would notice if repeated entries were dropped.
OperatorSessionSnapshot::Fields minimal() {
    return {.sessionID = "s1",
            .lifecycle = Lifecycle::active,
            .internetSharingState = OperatorInternetSharingState::inactive,
            .phoneInterface = "en7",
            .upstreamInterface = "en0",
            .dnsGateRunning = true,
            .dnsDecisionLog = "/var/db/vesk-davurero/sessions/s1/dns.log",
            .allowedServiceAddresses = {"17.1.2.30", "17.1.2.4", "17.1.2.30"},
            .detail = "Controlled path active."};
}

TEST(OperatorSessionSnapshot, PermittedAddressesAreSortedByTextWhenBuiltAndDecoded) {
    const OperatorSessionSnapshot built(minimal());
    EXPECT_EQ(built.allowedServiceAddresses(), (Strings{"17.1.2.30", "17.1.2.30", "17.1.2.4"}));

    // The list is shuffled in the tree, after construction, because the encoded snapshot is
    // already sorted. Equality with the built one then shows that decoding sorts too.
    auto tree = *json::toValue(built);
    for (auto& [key, value] : *tree.asObject())
        if (key == "allowedServiceAddresses") value = json::Array{"17.1.2.4", "17.1.2.30", "17.1.2.30"};
    auto decoded = json::fromValue<OperatorSessionSnapshot>(tree);
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(*decoded, built);
    EXPECT_EQ(OperatorSessionSnapshot({.allowedServiceAddresses = {"10.0.0.9", "10.0.0.10"}}).allowedServiceAddresses(),
              (Strings{"10.0.0.10", "10.0.0.9"}));
}

TEST(OperatorSessionSnapshot, EncodingOmitsTheFiveAbsentOptionalsAndRoundTrips) {
    const OperatorSessionSnapshot snapshot(minimal());
    const std::string text = *json::encode(snapshot);
    // Absent optionals leave no key behind, while empty lists and false flags are still written.
    // Keys follow the order in jsonFields, and slashes come out escaped.
    EXPECT_EQ(text,
              R"({"sessionID":"s1","lifecycle":"ACTIVE","internetSharingState":"inactive","phoneInterface":"en7",)"
              R"("upstreamInterface":"en0","dnsGateRunning":true,"dnsDecisionLog":"\/var\/db\/vesk-davurero\/sessions\/s1\/dns.log",)"
              R"("recentDNSDecisions":[],"runtimeLogTail":[],"dnsActivityEvents":[],)"
              R"("allowedServiceAddresses":["17.1.2.30","17.1.2.30","17.1.2.4"],"captureInProgress":false,)"
              R"("teardownVerified":false,"detail":"Controlled path active."})");
    auto back = json::decode<OperatorSessionSnapshot>(text);
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(*back, snapshot);
}

// The count of a table the list shows only the first of travels beside it;
// a console ignores it where it does not know it, and a helper that sends
// none (an older one, an ended session) leaves it absent.
TEST(OperatorSessionSnapshot, ThePermittedAddressesCountIsAnOptionalKeyOfItsOwn) {
    auto fields = minimal();
    fields.allowedServiceAddressCount = 4096;
    const OperatorSessionSnapshot counted(fields);
    const std::string text = *json::encode(counted);
    // The count is the last entry in jsonFields, so adding it leaves the text before it unchanged.
    EXPECT_TRUE(text.ends_with(R"("detail":"Controlled path active.","allowedServiceAddressCount":4096})")) << text;
    auto back = json::decode<OperatorSessionSnapshot>(text);
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(*back, counted);
    // A missing count stays absent instead of becoming 0 or the list's length.
    EXPECT_FALSE(json::decode<OperatorSessionSnapshot>(*json::encode(OperatorSessionSnapshot(minimal())))->allowedServiceAddressCount());
}

TEST(OperatorSessionSnapshot, DecodingAppliesTheDefaultsAndRequiresTheRest) {
    auto tree = *json::toValue(OperatorSessionSnapshot(minimal()));
    // Each call edits a fresh copy of the tree, so keys removed by one call are back for the next.
    auto without = [&](std::initializer_list<std::string_view> keys) {
        json::Value copy = tree;
        std::erase_if(*copy.asObject(), [&](const auto& m) { return std::find(keys.begin(), keys.end(), m.first) != keys.end(); });
        return json::fromValue<OperatorSessionSnapshot>(copy);
    };
    auto defaulted = without({"recentDNSDecisions", "runtimeLogTail", "dnsActivityEvents", "captureInProgress",
                              "internetSharingState"});
    ASSERT_TRUE(defaulted.ok()) << defaulted.error().describe();
    EXPECT_TRUE(defaulted->recentDNSDecisions().empty());
    EXPECT_TRUE(defaulted->runtimeLogTail().empty());
    EXPECT_TRUE(defaulted->dnsActivityEvents().empty());
    EXPECT_FALSE(defaulted->captureInProgress());
    // The base says inactive, so reading unknown here proves that the default was applied and not
    // the encoded value kept.
    EXPECT_EQ(defaulted->internetSharingState(), OperatorInternetSharingState::unknown);

    // Only one key is removed per pass, so keyNotFound can only be due to that key.
    for (std::string_view key : {"sessionID", "lifecycle", "phoneInterface", "upstreamInterface", "dnsGateRunning",
                                 "dnsDecisionLog", "allowedServiceAddresses", "teardownVerified", "detail"}) {
        auto result = without({key});
        ASSERT_FALSE(result.ok()) << key;
        EXPECT_EQ(result.error().kind, Kind::keyNotFound) << key;
    }

    // Lifecycle text is matched by exact case: the encoder writes "ACTIVE", so "active" and
    // "Active" are refused as corrupted data, as distinct from a missing key.
    for (std::string_view lifecycle : {"active", "awaiting_lease", "Active"}) {
        json::Value copy = tree;
        for (auto& [key, value] : *copy.asObject())
            if (key == "lifecycle") value = std::string(lifecycle);
        auto result = json::fromValue<OperatorSessionSnapshot>(copy);
        ASSERT_FALSE(result.ok()) << lifecycle;
        EXPECT_EQ(result.error().kind, Kind::dataCorrupted);
    }

    json::Value wrongType = tree;
    // The base has no captureFailure, so this adds the key without duplicating it. An optional
    // field may be missing, but a number in place of text still fails.
    wrongType.asObject()->emplace_back("captureFailure", json::Value(std::int64_t{1}));
    EXPECT_FALSE(json::fromValue<OperatorSessionSnapshot>(wrongType).ok());
}

TEST(OperatorSessionSnapshot, OnlyThePermittedAddressesIgnoreTheirOrderInEquality) {
    auto a = minimal();
    a.recentDNSDecisions = {"x", "y"};
    a.runtimeLogTail = {"1", "2"};
    auto b = a;
    // The lists x, y and y, x hold the same entries, yet compare unequal because this list keeps
    // the order it was given.
    b.recentDNSDecisions = {"y", "x"};
    EXPECT_NE(OperatorSessionSnapshot(a), OperatorSessionSnapshot(b));
    b = a;
    b.runtimeLogTail = {"2", "1"};
    EXPECT_NE(OperatorSessionSnapshot(a), OperatorSessionSnapshot(b));
    b = a;
    b.allowedServiceAddresses = {"17.1.2.4", "17.1.2.30", "17.1.2.30"};
    EXPECT_EQ(OperatorSessionSnapshot(a), OperatorSessionSnapshot(b));
    // No field is cross-checked.
    auto odd = minimal();
    // The lifecycle is still active and the DNS gate still running, yet the flag is kept as given.
    odd.teardownVerified = true;
    EXPECT_TRUE(OperatorSessionSnapshot(odd).teardownVerified());
}

}  // namespace
}  // namespace vesk

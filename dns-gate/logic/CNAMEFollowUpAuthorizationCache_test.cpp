/*
 * Checks the cache with fixed times passed as now, so no test waits for a clock. Each test fills a
 * fresh cache through merge, moves now forward or replaces a root, then compares what the live
 * lookup and the historical lookup still report. Expected values are built by the same helper as
 * the inputs.
 */
#include "dns-gate/logic/CNAMEFollowUpAuthorizationCache.hpp"
#include "dns-gate/logic/GateTestTime.hpp"

#include <gtest/gtest.h>

namespace vesk::dnsgate {
namespace {

using testing::at;

// The default identity lets most tests vary only root, target and expiry.
CNAMEFollowUpAuthorization authorization(std::string root, std::string target, int expiresAt,
                                         std::string identity = "policy.a") {
    return {std::move(identity), std::move(root), std::move(target), at(expiresAt)};
}

TEST(CNAMEFollowUpAuthorizationCache, UniqueLiveAuthorizationNeedsOneRoot) {
    CNAMEFollowUpAuthorizationCache cache;
    cache.merge({authorization("root1.example", "cdn.example", 10), authorization("root2.example", "cdn.example", 20)},
                at(0));
    EXPECT_EQ(cache.uniqueLiveAuthorization("cdn.example", "policy.a", at(5)), std::nullopt);  // ambiguous
    // An expiry equal to now counts as expired: 10 <= 10 removes root1, leaving root2 as the
    // single match.
    EXPECT_EQ(cache.uniqueLiveAuthorization("cdn.example", "policy.a", at(10)),
              authorization("root2.example", "cdn.example", 20));  // the first expired
    EXPECT_EQ(cache.uniqueLiveAuthorization("cdn.example", "policy.b", at(10)), std::nullopt);
    EXPECT_EQ(cache.uniqueHistoricalRootName("cdn.example"), std::nullopt);  // two roots ever
    EXPECT_EQ(cache.uniqueLiveAuthorization("cdn.example", "policy.a", at(20)), std::nullopt);
    EXPECT_TRUE(cache.expiryByKey().empty());
    EXPECT_EQ(cache.uniqueHistoricalRootName("cdn.example"), std::nullopt);  // even after both expired
}

TEST(CNAMEFollowUpAuthorizationCache, HistoricalRootOutlivesTheAuthorization) {
    CNAMEFollowUpAuthorizationCache cache;
    // A non-default identity shows that the historical lookup, which takes no identity, finds the
    // root all the same.
    cache.merge({authorization("root.example", "edge.example", 10, "other.identity")}, at(0));
    cache.removeExpired(at(10));
    EXPECT_EQ(cache.uniqueLiveAuthorization("edge.example", "other.identity", at(10)), std::nullopt);
    EXPECT_EQ(cache.uniqueHistoricalRootName("edge.example"), "root.example");
    EXPECT_EQ(cache.uniqueHistoricalRootName("unknown.example"), std::nullopt);
}

TEST(CNAMEFollowUpAuthorizationCache, MergeKeepsTheLaterExpiryAndIgnoresExpired) {
    CNAMEFollowUpAuthorizationCache cache;
    // The entry expiring at 5 is already dead at now 5, so merge skips it before either map is
    // touched.
    cache.merge({authorization("r.example", "t.example", 30), authorization("r.example", "dead.example", 5)}, at(5));
    EXPECT_EQ(cache.expiryByKey().size(), 1u);
    EXPECT_FALSE(cache.historicalRootsByTarget().contains("dead.example"));
    // The stored 30 is not earlier than 20, so it stays; the later merge with 40 overwrites it
    // under the same key.
    cache.merge({authorization("r.example", "t.example", 20)}, at(5));
    EXPECT_EQ(cache.uniqueLiveAuthorization("t.example", "policy.a", at(5))->expiresAt, at(30));
    cache.merge({authorization("r.example", "t.example", 40)}, at(5));
    EXPECT_EQ(cache.uniqueLiveAuthorization("t.example", "policy.a", at(5))->expiresAt, at(40));
}

TEST(CNAMEFollowUpAuthorizationCache, ReplaceDropsEverythingOfTheRoot) {
    CNAMEFollowUpAuthorizationCache cache;
    cache.merge({authorization("r.example", "old.example", 30), authorization("r.example", "shared.example", 30),
                 authorization("s.example", "shared.example", 30)},
                at(0));
    // The shared target had roots r and s. Removing r leaves only s, so both lookups turn from
    // ambiguous to unique, while old.example loses its last root and its map entry.
    cache.replaceAuthorizations("r.example", {authorization("r.example", "new.example", 50)}, at(1));
    EXPECT_EQ(cache.uniqueLiveAuthorization("old.example", "policy.a", at(1)), std::nullopt);
    EXPECT_FALSE(cache.historicalRootsByTarget().contains("old.example"));
    EXPECT_EQ(cache.uniqueHistoricalRootName("shared.example"), "s.example");
    EXPECT_EQ(cache.uniqueLiveAuthorization("shared.example", "policy.a", at(1))->rootName, "s.example");
    EXPECT_EQ(cache.uniqueLiveAuthorization("new.example", "policy.a", at(1))->expiresAt, at(50));
}

}  // namespace
}  // namespace vesk::dnsgate

#include "dns-gate/logic/DNSCache.hpp"
#include "dns-gate/logic/GateTestTime.hpp"

#include <gtest/gtest.h>

namespace vesk::dnsgate {
namespace {

using testing::at;

TEST(DNSCache, LaterExpiryWinsAndExpiredEntriesAreIgnored) {
    DNSCache cache;
    cache.merge({{"10.0.0.9", at(10)}, {"10.0.0.10", at(20)}, {"10.0.0.1", at(0)}}, at(0));
    EXPECT_EQ(cache.liveAddresses(at(0)),
              (std::vector<std::string>{"10.0.0.10", "10.0.0.9"}));  // sorted as text; expiring at now is ignored
    EXPECT_FALSE(cache.expiryOf("10.0.0.1"));

    cache.merge({{"10.0.0.9", at(5)}}, at(1));  // earlier: kept at 10
    EXPECT_EQ(cache.expiryOf("10.0.0.9"), at(10));
    cache.merge({{"10.0.0.9", at(30)}}, at(1));  // later: replaces
    EXPECT_EQ(cache.expiryOf("10.0.0.9"), at(30));
}

TEST(DNSCache, ExpiryEqualToNowIsExpired) {
    DNSCache cache;
    cache.merge({{"1.1.1.1", at(10)}, {"2.2.2.2", at(11)}}, at(0));
    EXPECT_EQ(cache.liveAddresses(at(10)), std::vector<std::string>{"2.2.2.2"});
    EXPECT_EQ(cache.size(), 2u);  // liveAddresses trims nothing
    EXPECT_EQ(cache.activeAddresses(at(10)), std::vector<std::string>{"2.2.2.2"});
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.activeAddresses(at(11)).empty());
    EXPECT_EQ(cache.size(), 0u);
}

// An expiry that grew is honoured when the first, earlier due time comes round,
// and the table's changes net out what came and went between two takes.
TEST(DNSCache, DueQueueFollowsRenewalsAndChangesNetOut) {
    DNSCache cache;
    cache.merge({{"10.0.0.1", at(10)}, {"10.0.0.2", at(20)}}, at(0));
    EXPECT_EQ(cache.takeChanges(), (DNSCache::Changes{{"10.0.0.1", "10.0.0.2"}, {}}));
    EXPECT_EQ(cache.nextDue(), at(10));

    cache.merge({{"10.0.0.1", at(30)}}, at(5));  // renewed: due at 10 still queued
    cache.removeExpired(at(10));
    EXPECT_EQ(cache.expiryOf("10.0.0.1"), at(30));
    EXPECT_FALSE(cache.hasChanges());
    EXPECT_EQ(cache.nextDue(), at(20));

    cache.removeExpired(at(20));  // 10.0.0.2 leaves the table
    cache.merge({{"10.0.0.3", at(40)}}, at(21));
    cache.removeExpired(at(30));  // 10.0.0.1 leaves too
    cache.merge({{"10.0.0.1", at(50)}}, at(31));  // and comes back before the table was written: no change
    EXPECT_EQ(cache.takeChanges(), (DNSCache::Changes{{"10.0.0.3"}, {"10.0.0.2"}}));

    cache.merge({{"10.0.0.4", at(45)}}, at(32));
    cache.removeExpired(at(45));  // came and went between two takes: the table never needs it
    EXPECT_EQ(cache.takeChanges(), (DNSCache::Changes{{}, {"10.0.0.3"}}));
    EXPECT_EQ(cache.takeWhole(), std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(cache.size(), 1u);
}

TEST(DNSCache, DottedQuadsRoundTrip) {
    EXPECT_EQ(parseDottedQuad("10.0.0.255"), 0x0A0000FFu);
    EXPECT_EQ(dottedQuadText(0x0A0000FFu), "10.0.0.255");
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.0.0.1", "1..2.3", "1.2.3.4 ", "a.b.c.d", "1.2.3.1000"}) {
        EXPECT_FALSE(parseDottedQuad(bad)) << bad;
    }
}

}  // namespace
}  // namespace vesk::dnsgate

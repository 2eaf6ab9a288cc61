#include "dns-gate/logic/DNSCache.hpp"
#include "dns-gate/logic/GateTestTime.hpp"

#include <gtest/gtest.h>

namespace vesk::dnsgate {
namespace {

using testing::at;

TEST(DNSCache, LaterExpiryWinsAndExpiredEntriesAreIgnored) {
    DNSCache cache;
    EXPECT_EQ(cache.merge({{"10.0.0.9", at(10)}, {"10.0.0.10", at(20)}, {"10.0.0.1", at(0)}}, at(0)),
              (std::vector<std::string>{"10.0.0.10", "10.0.0.9"}));  // sorted as text; expiring at now is ignored
    EXPECT_FALSE(cache.expiryByAddress().contains("10.0.0.1"));

    cache.merge({{"10.0.0.9", at(5)}}, at(1));  // earlier: kept at 10
    EXPECT_EQ(cache.expiryByAddress().at("10.0.0.9"), at(10));
    cache.merge({{"10.0.0.9", at(30)}}, at(1));  // later: replaces
    EXPECT_EQ(cache.expiryByAddress().at("10.0.0.9"), at(30));
}

TEST(DNSCache, ExpiryEqualToNowIsExpired) {
    DNSCache cache;
    cache.merge({{"1.1.1.1", at(10)}, {"2.2.2.2", at(11)}}, at(0));
    EXPECT_EQ(cache.liveAddresses(at(10)), std::vector<std::string>{"2.2.2.2"});
    EXPECT_EQ(cache.expiryByAddress().size(), 2u);  // liveAddresses trims nothing
    EXPECT_EQ(cache.activeAddresses(at(10)), std::vector<std::string>{"2.2.2.2"});
    EXPECT_EQ(cache.expiryByAddress().size(), 1u);
    EXPECT_TRUE(cache.activeAddresses(at(11)).empty());
    EXPECT_TRUE(cache.expiryByAddress().empty());
}

}  // namespace
}  // namespace vesk::dnsgate

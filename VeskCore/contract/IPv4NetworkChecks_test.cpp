/*
 * Pins the IPv4 and domain checks down with fixed inputs and results, from reading a dotted quad
 * up to judging whole CIDR blocks. The cases cluster at the edges of ranges, where an off-by-one
 * would show. The string predicates run through one table helper, while the functions that return
 * numbers or text are compared directly. The tests share no state, so they can run in any order.
 */
#include "VeskCore/contract/IPv4NetworkChecks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

struct Case {
    std::string text;
    bool expected;
};

// The failure message quotes the input, so that a case differing only by a space or a newline can
// still be told apart. A failed case does not stop the ones after it.
void expectAll(bool (*check)(std::string_view), const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(check(c.text), c.expected) << '"' << c.text << '"';
}

TEST(IPv4NetworkChecks, DottedQuadReading) {
    EXPECT_EQ(IPv4NetworkChecks::dottedQuadAddress("192.168.2.1"), 0xC0A80201u);
    EXPECT_EQ(IPv4NetworkChecks::dottedQuadAddress("255.255.255.255"), 0xFFFFFFFFu);
    // Leading zeros do not switch to octal: "053" is read as 53, which is 0x35, where octal would
    // give 43. The length of an octet is not limited here, unlike in isSafeCIDR below.
    EXPECT_EQ(IPv4NetworkChecks::dottedQuadAddress("0000000010.0.0.053"), 0x0A000035u);
    // The last entry has an octet too large even for 64 bits, so a reader that let the number wrap
    // could take it for a valid one.
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "1.2.3.4.", ".1.2.3.4", "10..0.1", "+10.0.0.1", "1.2.3.-4",
                            "256.0.0.0", "1.2.3.4 ", " 1.2.3.4", "1.2.3.4/32", "a.b.c.d", "1.2.3.99999999999999999999"})
        EXPECT_FALSE(IPv4NetworkChecks::dottedQuadAddress(bad)) << bad;
}

TEST(IPv4NetworkChecks, DottedQuadWriting) {
    for (const char* text : {"192.168.2.1", "0.0.0.0", "255.255.255.255", "10.0.0.53"})
        EXPECT_EQ(IPv4NetworkChecks::dottedQuadText(*IPv4NetworkChecks::dottedQuadAddress(text)), text);
    EXPECT_EQ(IPv4NetworkChecks::dottedQuadText(0x0A000035u), "10.0.0.53");
}

TEST(IPv4NetworkChecks, ProhibitedRanges) {
    using C = IPv4NetworkChecks;
    // Both arguments are addresses inside the range, so equal arguments mean a range of one
    // address.
    EXPECT_TRUE(C::overlapsProhibitedIPv4Range(0x00000000u, 0x00000000u));
    EXPECT_TRUE(C::overlapsProhibitedIPv4Range(0x00FFFFFFu, 0x01000000u));
    EXPECT_FALSE(C::overlapsProhibitedIPv4Range(0x01000000u, 0x7EFFFFFFu));
    EXPECT_TRUE(C::overlapsProhibitedIPv4Range(0x7E000000u, 0x7F000000u));
    EXPECT_FALSE(C::overlapsProhibitedIPv4Range(0x80000000u, 0xA9FDFFFFu));
    EXPECT_TRUE(C::overlapsProhibitedIPv4Range(0xA9FEFFFFu, 0xA9FEFFFFu));
    EXPECT_FALSE(C::overlapsProhibitedIPv4Range(0xA9FF0000u, 0xDFFFFFFFu));
    EXPECT_TRUE(C::overlapsProhibitedIPv4Range(0xDFFFFFFFu, 0xE0000000u));
    EXPECT_TRUE(C::overlapsProhibitedIPv4Range(0xFFFFFFFFu, 0xFFFFFFFFu));
    // A range that spans a prohibited block without ending inside it.
    EXPECT_TRUE(C::overlapsProhibitedIPv4Range(0x7E000000u, 0x80000000u));
}

TEST(IPv4NetworkChecks, SafeCIDR) {
    expectAll(IPv4NetworkChecks::isSafeCIDR, {
        {"10.0.0.0/8", true},
        {"192.168.1.0/24", true},
        {"010.0.0.0/8", true},
        {"8.8.8.8/32", true},
        {"128.0.0.0/8", true},
        {"10.0.0.0/7", false},
        {"10.0.0.1/24", false},
        {"127.0.0.0/8", false},
        {"169.254.1.0/24", false},
        {"224.0.0.0/4", false},
        {"0.1.2.0/24", false},
        {"1.2.3.4/33", false},
        {"256.1.1.0/24", false},
        {"1.0.0.0/0", false},
        {"126.0.0.0/7", false},  // reaches into 127.0.0.0/8
        {"10.0.0.0/08", false},  // prefix with a leading zero
        {"10.0.0.0/", false},
        {"10.0.0.0", false},
        {"0010.0.0.0/8", false},  // four digits in an octet
        {"10.0.0.0/8\n", false},
        {" 10.0.0.0/8", false},
        {"10.0.0.0/8/8", false},
        {"10.0.0/8", false},
        {"", false},
    });
}

TEST(IPv4NetworkChecks, SafeCIDRRangeIsItsFirstAndLastAddress) {
    using Range = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    EXPECT_EQ(IPv4NetworkChecks::safeCIDRRange("10.0.0.0/8"), Range({0x0A000000u, 0x0AFFFFFFu}));
    // A /12 leaves 20 host bits, so the last address is 0xAC100000 | 0x000FFFFF = 0xAC1FFFFF,
    // which is 172.31.255.255.
    EXPECT_EQ(IPv4NetworkChecks::safeCIDRRange("172.16.0.0/12"), Range({0xAC100000u, 0xAC1FFFFFu}));
    EXPECT_EQ(IPv4NetworkChecks::safeCIDRRange("8.8.8.8/32"), Range({0x08080808u, 0x08080808u}));
    EXPECT_EQ(IPv4NetworkChecks::safeCIDRRange("10.0.0.1/24"), std::nullopt);
    EXPECT_EQ(IPv4NetworkChecks::safeCIDRRange("127.0.0.0/8"), std::nullopt);
}

TEST(IPv4NetworkChecks, UsableResolver) {
    // Public and private addresses both pass; what is refused is a prohibited range or malformed
    // text.
    expectAll(IPv4NetworkChecks::isUsableResolverIPv4, {
        {"10.0.0.53", true},
        {"10.0.0.053", true},
        {"9.9.9.9", true},
        {"127.0.0.1", false},
        {"169.254.1.1", false},
        {"0.0.0.1", false},
        {"224.0.0.251", false},
        {"255.255.255.255", false},
        {"10.0.0.1.5", false},
        {"10..0.0.1", false},
        {"+10.0.0.1", false},
    });
}

TEST(IPv4NetworkChecks, RFC1918Address) {
    expectAll(IPv4NetworkChecks::isRFC1918IPv4, {
        {"10.255.255.255", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"192.168.0.1", true},
        {"172.15.255.255", false},
        {"172.32.0.1", false},
        {"192.169.0.1", false},
        {"11.0.0.1", false},
        {"10.0.0", false},
    });
}

TEST(IPv4NetworkChecks, BuiltInRFC1918CIDR) {
    expectAll(IPv4NetworkChecks::isBuiltInRFC1918CIDR, {
        {"10.0.0.0/8", true},
        {"172.16.0.0/12", true},
        {"172.20.0.0/16", true},
        {"192.168.0.0/16", true},
        {"192.168.2.0/24", true},
        {"192.168.2.7/32", true},
        {"172.16.0.0/11", false},  // wider than the block
        {"192.168.0.0/15", false},
        {"172.32.0.0/16", false},
        {"11.0.0.0/8", false},
        {"192.169.0.0/16", false},
        {"10.0.0.1/24", false},
        {"10.0.0.0/7", false},
    });
}

TEST(IPv4NetworkChecks, SafeDomainSuffix) {
    expectAll(IPv4NetworkChecks::isSafeDomainSuffix, {
        {"example.com", true},
        {"corp-1.example.org", true},
        {"10.0.0.1", true},
        {"Example.com", false},
        {" example.com", false},
        {"example.com\n", false},
        {"example.com\u00a0", false},
        {"example", false},
        {".example.com", false},
        {"example.com.", false},
        {"printer.local", false},
        {"exa_mple.com", false},
        {"example..com", false},
        {"ex\u00e4mple.com", false},
        {"", false},
        {"   ", false},
    });
}

}  // namespace
}  // namespace vesk

/*
 * Exercises the policy through its public methods: names permitted for queries, targets permitted
 * for CNAME chains, the reading of CIDR texts and the address lookup. Most tests walk a table of
 * inputs and expected results and print the failing input. The last test compares the set lookup
 * with isNameAtOrBelow, the simpler statement of the same rule, over a grid of ordinary and odd
 * names.
 */
#include "dns-gate/logic/DNSPolicy.hpp"

#include "dns-gate/logic/DNSName.hpp"

#include <gtest/gtest.h>

namespace vesk::dnsgate {
namespace {

// Sets only the name lists and the identity. The flags stay off and no ranges are given, so a name
// passes through these lists or not at all.
DNSPolicy policyWith(std::vector<std::string> names, std::vector<std::string> querySuffixes,
                     std::vector<std::string> cnameSuffixes = {}) {
    DNSPolicySettings settings;
    settings.allowedNames = std::move(names);
    settings.allowedQuerySuffixes = std::move(querySuffixes);
    settings.allowedCNAMESuffixes = std::move(cnameSuffixes);
    settings.identity = "test.policy";
    return DNSPolicy(settings);
}

TEST(DNSPolicy, QueryNamesAndSuffixes) {
    // The entries carry capitals and outer dots, so the cases below also show that stored names
    // are normalised, not just the names asked about.
    const DNSPolicy policy = policyWith({"Exact.Example.COM."}, {".Corp.Example"}, {"cdn.example"});
    const std::vector<std::pair<std::string, bool>> cases = {
        {"exact.example.com", true},
        {"EXACT.example.com.", true},     // compared in normalised form
        {"deeper.exact.example.com", false},  // an exact name permits only itself
        {"example.com", false},
        {"corp.example", true},           // a suffix permits itself
        {"a.b.corp.example", true},
        {"notcorp.example", false},       // same letters, no dot before them
        {"x.cdn.example", false},         // CNAME suffixes do not permit queries
    };
    for (const auto& [name, allowed] : cases) {
        EXPECT_EQ(policy.allows(name), allowed) << name;
    }
}

TEST(DNSPolicy, CNAMETargets) {
    // The exact name and the query suffix are here because allowsCNAME() tries the query rules
    // before its own suffixes.
    const DNSPolicy policy = policyWith({"exact.example.com"}, {"corp.example"}, {"Apple.com", ".cdn-apple.com."});
    const std::vector<std::pair<std::string, bool>> cases = {
        {"exact.example.com", true},  // permitted query names are permitted targets
        {"x.corp.example", true},
        {"apple.com", true},
        {"gs.LOOKUP.apple.com", true},
        {"a.cdn-apple.com", true},
        {"evilapple.com", false},
        {"elsewhere.net", false},
    };
    for (const auto& [target, allowed] : cases) {
        EXPECT_EQ(policy.allowsCNAME(target), allowed) << target;
    }

    // Opening CNAME targets does not open queries: the same name is accepted as a target and
    // refused as a query.
    DNSPolicySettings anyTarget;
    anyTarget.allowsAnyCNAMEFollowUp = true;
    EXPECT_TRUE(DNSPolicy(anyTarget).allowsCNAME("anything.example"));
    EXPECT_FALSE(DNSPolicy(anyTarget).allows("anything.example"));

    // The reverse does not hold. Opening queries opens targets as well, because allowsCNAME() asks
    // allows() first.
    DNSPolicySettings anyQuery;
    anyQuery.allowsAnyQuery = true;
    EXPECT_TRUE(DNSPolicy(anyQuery).allows("anything.example"));
    EXPECT_TRUE(DNSPolicy(anyQuery).allowsCNAME("anything.example"));
}

TEST(DNSPolicy, CIDRParsing) {
    const std::vector<std::pair<std::string, std::optional<IPv4CIDR>>> cases = {
        {"10.0.0.0/8", IPv4CIDR{0x0A000000, 0xFF000000}},
        {"10.0.0.7/32", IPv4CIDR{0x0A000007, 0xFFFFFFFF}},
        {"192.168.2.0/24", IPv4CIDR{0xC0A80200, 0xFFFFFF00}},
        {"10..0.0.0/8", IPv4CIDR{0x0A000000, 0xFF000000}},     // empty piece skipped
        {"10.300.0.0.0/8", IPv4CIDR{0x0A000000, 0xFF000000}},  // piece above 255 skipped
        {"10.0.0.1/8", std::nullopt},                          // host bits set
        {"10.0.0.0/7", std::nullopt},
        {"10.0.0.0/33", std::nullopt},
        {"10.0.0.0/", std::nullopt},
        {"10.0.0/8", std::nullopt},
        {"10.0.0.0", std::nullopt},
        {"10.0.0.0/8/8", std::nullopt},
        {"10.0.0.0/x", std::nullopt},
        {"a.b.c.d/8", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // Comparing the optionals checks network and mask together for good texts, and absence for
        // malformed ones.
        EXPECT_EQ(parseIPv4CIDR(text), expected) << text;
    }
}

TEST(DNSPolicy, RangesKeptInOrderAndMalformedOnesStillRequireAMatch) {
    DNSPolicySettings settings;
    settings.allowedIPv4CIDRs = {"17.0.0.0/8", "bogus", "192.168.0.0/16"};
    const DNSPolicy policy(settings);
    ASSERT_EQ(policy.allowedIPv4CIDRs().size(), 2u);
    EXPECT_EQ(policy.allowedIPv4CIDRs()[0].network, 0x11000000u);
    EXPECT_TRUE(policy.requiresIPv4CIDRMatch());
    EXPECT_TRUE(policy.rangesContain(0x11223344));
    EXPECT_TRUE(policy.rangesContain(0xC0A80101));
    EXPECT_FALSE(policy.rangesContain(0x0A000001));

    DNSPolicySettings onlyMalformed;
    // The host bit makes this text malformed, so no range is stored. The policy still demands a
    // match, and no address can give one.
    onlyMalformed.allowedIPv4CIDRs = {"10.0.0.1/8"};
    const DNSPolicy none(onlyMalformed);
    EXPECT_TRUE(none.requiresIPv4CIDRMatch());
    EXPECT_TRUE(none.allowedIPv4CIDRs().empty());
    EXPECT_FALSE(none.rangesContain(0x0A000001));

    // With no CIDR text at all, no match is demanded.
    EXPECT_FALSE(DNSPolicy(DNSPolicySettings{}).requiresIPv4CIDRMatch());
}

// The lookup by label suffix admits exactly what the rule "equal to a suffix,
// or ending with a dot and the suffix" admits, odd names included.
TEST(DNSPolicy, SuffixLookupAgreesWithTheSuffixRule) {
    // The empty suffix is the odd one: by the rule it covers the empty name and every name that
    // ends with a dot, such as "a.".
    const std::vector<std::string> suffixes = {"corp.example", "b", "", "x..y", "deep.a.b.c"};
    const std::vector<std::string> names = {
        "corp.example", "a.corp.example", "acorp.example", "corp.example.net", "b", "a.b", "ab", "a..b", "",
        "x..y", "q.x..y", "x.y", "deep.a.b.c", "z.deep.a.b.c", "a.b.c", ".", "a.", "example"};
    // The suffixes go in without normalising, so that empty texts and doubled dots reach the
    // lookup as written.
    DNSNameSet set(suffixes.begin(), suffixes.end());
    for (const auto& name : names) {
        bool byRule = false;
        for (const auto& suffix : suffixes) byRule = byRule || isNameAtOrBelow(name, suffix);
        EXPECT_EQ(nameOrSuffixIn(set, name), byRule) << "'" << name << "'";
    }
    // An empty set matches nothing; the lookup returns before it looks at the name.
    EXPECT_FALSE(nameOrSuffixIn(DNSNameSet{}, "anything"));
}

}  // namespace
}  // namespace vesk::dnsgate

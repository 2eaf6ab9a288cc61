/*
 * Tables of sample inputs pin down what each value check accepts and refuses, mostly at the edges
 * of its rule. Checks that take a single text go through one shared helper, which receives the
 * check as a function pointer. The identity and range checks take two arguments, so their tests
 * carry their own case table and loop. The tests share no state, and a failing row does not stop
 * the rows after it.
 */
#include "VeskCore/profile-authoring/LocalProfileValueChecks.hpp"

#include <gtest/gtest.h>
#include <string>

namespace vesk {
namespace {

namespace checks = LocalProfileValueChecks;

struct TextCase {
    std::string text;
    bool expected;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong row.
// PrintToString escapes control characters, which keeps a text such as "releases\n/a" readable on
// one line of the failure message.
void expectAll(bool (*check)(std::string_view), std::initializer_list<TextCase> cases) {
    for (const TextCase& c : cases) EXPECT_EQ(check(c.text), c.expected) << ::testing::PrintToString(c.text);
}

// The two marker rows differ in case from the upper-case markers and carry other text around them,
// so the check has to fold case and search inside the text instead of comparing the whole.
TEST(LocalProfileValueChecks, UsableReference) {
    expectAll(checks::isUsableReference, {
        {"releases/lab-local-net.json", true},
        {"<release packet 7>", true},  // angle brackets are no placeholder here
        {"review by QA team", true},
        {"", false},
        {" releases/a", false},
        {"releases/a\t", false},
        {"releases\n/a", false},
        {"see placeholder-file", false},
        {"Review_Required.txt", false},
        {"\xC3\x9F", true},  // "ß" upper-cases to "SS", which names no marker
    });
}

// Unlike a reference, a name may contain a placeholder marker, so the two checks cannot be merged.
// The row of three spaces stands for a text that is not empty but blank.
TEST(LocalProfileValueChecks, UsableHumanName) {
    expectAll(checks::isUsableHumanName, {
        {"Lab Local Net", true},
        {"PLACEHOLDER name", true},
        {"", false},
        {"   ", false},
        {"Lab\nNet", false},
        {"Lab Net ", false},
        {"\xC2\xA0Lab", false},  // a no-break space pads too
    });
}

// Rows sit on both sides of each length bound, 2 against 3 and 80 against 81 characters, and on
// both sides of version 1.
TEST(LocalProfileValueChecks, ProfileIdentity) {
    struct Case {
        std::string id;
        std::int64_t version;
        bool expected;
    };
    const Case cases[] = {
        {"abc", 1, true},
        {"ab", 1, false},
        {"-abc", 1, false},
        {"Abc", 1, false},
        {std::string(80, 'a'), 1, true},
        {std::string(81, 'a'), 1, false},
        {"abc", 0, false},
        {"abc", -1, false},
        {"abc\n", 1, true},  // "$" also matches before one final line terminator
        {"abc\n\n", 1, false},
        {"lab-local-net", 7, true},
        {"lab_local", 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checks::isValidProfileIdentity(c.id, c.version), c.expected)
            << ::testing::PrintToString(c.id) << " v" << c.version;
}

TEST(LocalProfileValueChecks, ProhibitedRangeOverlap) {
    struct Case {
        std::uint32_t lower, upper;
        bool expected;
    };
    const Case cases[] = {
        {0x0A000000u, 0x0AFFFFFFu, false},  // 10.0.0.0/8
        {0x01000000u, 0x7EFFFFFFu, false},  // 1.0.0.0 up to 126.255.255.255
        {0x00FFFFFFu, 0x00FFFFFFu, true},   // 0.255.255.255
        {0x7EFFFFFFu, 0x7F000000u, true},   // touches 127.0.0.0
        {0xA9FD0000u, 0xA9FDFFFFu, false},  // 169.253.0.0/16
        {0xA9000000u, 0xA9FFFFFFu, true},   // 169.0.0.0/8 holds 169.254.0.0/16
        {0xDFFFFFFFu, 0xDFFFFFFFu, false},  // 223.255.255.255
        {0xE0000000u, 0xE0000000u, true},
        {0xFFFFFFFFu, 0xFFFFFFFFu, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checks::overlapsProhibitedIPv4Range(c.lower, c.upper), c.expected) << c.lower << "-" << c.upper;
}

TEST(LocalProfileValueChecks, SafeCIDR) {
    expectAll(checks::isSafeCIDR, {
        {"10.0.0.0/8", true},       {"192.168.1.0/24", true},  {"8.8.8.8/32", true},
        {"010.0.0.0/8", true},      {"10.0.0.1/8", false},     {"10.0.0.0/7", false},
        {"10.0.0.0/08", false},     {"10.0.0.0/33", false},    {"256.0.0.0/8", false},
        {"0.0.0.0/8", false},       {"127.0.0.0/8", false},    {"169.254.0.0/16", false},
        {"224.0.0.0/8", false},     {"169.0.0.0/8", false},    {"10.0.0.0/8\n", false},
        {"10.0.0.0", false},        {"", false},               {"10.0.0/8", false},
    });
}

// The row "10.0.0.53.,127" shows why the comma needs a rule of its own: its pieces are 10, 0, 0,
// 53 and ",127", the last is no integer and would be skipped, and the four left form a good
// address. "-1" does read as an integer, so it counts as an octet and fails the range.
TEST(LocalProfileValueChecks, UsableResolverAddress) {
    expectAll(checks::isUsableResolverIPv4, {
        {"10.0.0.53", true},
        {"1.1.1.1", true},
        {"10..0.0.53", true},     // the empty piece is dropped
        {"10.0.0.53.x", true},    // a piece that is no number is skipped
        {"+10.0.0.53", true},     // a signed piece is still a number
        {"127.0.0.1", false},
        {"169.254.1.1", false},
        {"224.0.0.251", false},
        {"240.0.0.1", false},
        {"255.255.255.255", false},
        {"0.0.0.0", false},
        {"10.0.0", false},
        {"10.0.0.0.1", false},
        {"10.-1.0.53", false},
        {"10.0.0.256", false},
        {"10.0.0.99999999999999999999", false},  // beyond 64 bits: skipped, three remain
        {"", false},
        // The signing tool's arguments join the addresses with ",": an entry
        // that holds one would become several there.
        {"10.0.0.53.,127", false},
        {"10.0.0.53,", false},
    });
}

// A label may start or end with "-", but it may not be empty, which is why "a..b" fails. "example"
// has only one label.
TEST(LocalProfileValueChecks, SafeDomainSuffix) {
    expectAll(checks::isSafeDomainSuffix, {
        {"corp.example", true},  {"a-b.example-1", true}, {"-a.b-", true},
        {"example", false},      {".corp.example", false}, {"corp.example.", false},
        {"printer.local", false}, {"Corp.example", false}, {"a..b", false},
        {" corp.example", false}, {"", false},            {"caf\xC3\xA9.example", false},
    });
}

}  // namespace
}  // namespace vesk

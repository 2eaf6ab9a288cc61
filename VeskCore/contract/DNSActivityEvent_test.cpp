/*
 * Checks how a DNS event is built, compared and carried through JSON. A shared sample goes through
 * make, which sorts its addresses, and the tests then encode it, decode it or alter its fields
 * directly to reach states that make would not produce. The decoding tests start from one minimal
 * valid document and change one piece at a time, so each failure has a single cause.
 */
#include "VeskCore/contract/DNSActivityEvent.hpp"

#include <gtest/gtest.h>

#include "VeskCore/foundations/Json.hpp"

namespace vesk {
namespace {

const Date kLogged = Date::fromUnixSeconds(1772352930);  // 2026-03-01T08:15:30Z

DNSActivityEvent sample() {
    // The addresses are given out of order on purpose, so that the sorting in make has a visible
    // effect.
    return DNSActivityEvent::make(kLogged, "udp", "A", "host1", DNSActivityDecision::allowed,
                                  {"172.16.0.1", "10.0.0.9", "10.0.0.10"}, 300, DNSRole::enforcement, "p1", "host1");
}

TEST(DNSActivityEvent, InitializerSortsAddressesByTextButDecodingKeepsTheDocumentOrder) {
    const DNSActivityEvent built = sample();
    EXPECT_EQ(built.addresses, (std::vector<std::string>{"10.0.0.10", "10.0.0.9", "172.16.0.1"}));

    // Assigning the field directly bypasses make, which is the only way here to get an unsorted
    // list into the encoder.
    DNSActivityEvent unsorted = built;
    unsorted.addresses = {"172.16.0.1", "10.0.0.9", "10.0.0.10"};
    auto decoded = json::decode<DNSActivityEvent>(*json::encode(unsorted));
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(decoded->addresses, unsorted.addresses);
    EXPECT_EQ(*decoded, unsorted);
    // The same three addresses in another order make the events unequal, since the default
    // comparison looks at the list element by element.
    EXPECT_NE(*decoded, built);
}

TEST(DNSActivityEvent, EncodesTheSnapshotFormAndOmitsAbsentOptionals) {
    // The timestamp is written as seconds since 2001-01-01 UTC, not since 1970: 1772352930 -
    // 978307200 = 794045730.
    EXPECT_EQ(*json::encode(sample()),
              R"({"timestamp":794045730,"transport":"udp","queryType":"A","name":"host1","decision":"allowed",)"
              R"("addresses":["10.0.0.10","10.0.0.9","172.16.0.1"],"ttlSeconds":300,"dnsRole":"enforcement",)"
              R"("policyID":"p1","authorizationRootName":"host1"})");

    const DNSActivityEvent bare = DNSActivityEvent::make(kLogged, "tcp", "28", "", DNSActivityDecision::refused, {},
                                                         std::nullopt, DNSRole::observation, std::nullopt, std::nullopt);
    const std::string text = *json::encode(bare);
    auto tree = json::parse(text);
    ASSERT_TRUE(tree.ok());
    // Of the ten fields, the three empty optionals leave no key. The empty name and the empty
    // address list are not optionals and still count among the seven.
    EXPECT_EQ(tree->asObject()->size(), 7u);
    auto decoded = json::decode<DNSActivityEvent>(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(*decoded, bare);

    // Negative TTLs and non-address texts are carried as they are.
    DNSActivityEvent odd = bare;
    odd.ttlSeconds = -5;
    odd.addresses = {"none"};
    EXPECT_EQ(*json::decode<DNSActivityEvent>(*json::encode(odd, json::stableForm), json::stableForm), odd);
}

TEST(DNSActivityEvent, DecodingRequiresTheSevenKeysAndKnownRawValues) {
    const std::string complete =
        R"({"timestamp":1,"transport":"udp","queryType":"A","name":"n","decision":"refused","addresses":[],"dnsRole":"enforcement"})";
    auto decoded = json::decode<DNSActivityEvent>(complete);
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_FALSE(decoded->ttlSeconds.has_value());
    EXPECT_FALSE(decoded->policyID.has_value());
    EXPECT_FALSE(decoded->authorizationRootName.has_value());

    using Kind = json::DecodeError::Kind;
    struct Case {
        std::string from, to;
        Kind kind;
    };
    // The kinds separate three failures: a missing key, a value of the wrong JSON type, and a
    // string that is no raw value of the enum. "nodata" belongs to the last, because it is an
    // action in the gate's log and not the name of a decision. The two removals take one comma
    // along, so the rest stays valid JSON.
    const Case cases[] = {
        {R"(,"dnsRole":"enforcement")", "", Kind::keyNotFound},
        {R"("timestamp":1,)", "", Kind::keyNotFound},
        {R"("addresses":[])", R"("addresses":"10.0.0.1")", Kind::typeMismatch},
        {R"("decision":"refused")", R"("decision":"REFUSED")", Kind::dataCorrupted},
        {R"("decision":"refused")", R"("decision":"nodata")", Kind::dataCorrupted},
        {R"("dnsRole":"enforcement")", R"("dnsRole":"Enforcement")", Kind::dataCorrupted},
        {R"("name":"n")", R"("name":7)", Kind::typeMismatch},
    };
    for (const Case& c : cases) {
        std::string text = complete;
        // Each `from` must occur in the complete document exactly as written; otherwise find
        // returns npos and replace throws std::out_of_range.
        text.replace(text.find(c.from), c.from.size(), c.to);
        auto refused = json::decode<DNSActivityEvent>(text);
        ASSERT_FALSE(refused.ok()) << text;
        EXPECT_EQ(refused.error().kind, c.kind) << text;
    }
    // Cuts off the closing brace to append one more key. An optional field may be absent, but a
    // string in place of its number is still refused.
    auto badTTL = json::decode<DNSActivityEvent>(complete.substr(0, complete.size() - 1) + R"(,"ttlSeconds":"300"})");
    EXPECT_FALSE(badTTL.ok());
}

TEST(DNSActivityEvent, DecisionRawValuesAreExactAndCaseSensitive) {
    EXPECT_EQ(enumFromRaw<DNSActivityDecision>("refused"), DNSActivityDecision::refused);
    EXPECT_EQ(enumFromRaw<DNSActivityDecision>("REFUSED"), std::nullopt);
    // The order of the cases is compared too, so adding or moving a decision means changing this
    // list.
    EXPECT_EQ(allCases<DNSActivityDecision>(),
              (std::array{DNSActivityDecision::allowed, DNSActivityDecision::refused, DNSActivityDecision::observed,
                          DNSActivityDecision::error}));
}

}  // namespace
}  // namespace vesk

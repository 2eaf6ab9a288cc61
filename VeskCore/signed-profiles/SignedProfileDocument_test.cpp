/*
 * Pins down how profile documents move between JSON and the model. One helper writes a small
 * document with replaceable parts, and the tests decode it to check sorting, defaults and
 * refusals, or build models directly to check the make functions. The last test sets the general
 * encoding against the canonical form, which treat an empty rule list differently. The signer and
 * signature texts are fillers, since nothing here verifies them.
 */
#include "VeskCore/signed-profiles/SignedProfileDocument.hpp"

#include <gtest/gtest.h>

#include "VeskCore/signed-profiles/SignedProfilePack.hpp"

namespace vesk {
namespace {

// A schema version 1 local-networks document with replaceable parts.
std::string documentJSON(const std::string& policyExtra = "", const std::string& version = "1",
                         const std::string& mode = "local_selected_networks", const std::string& dnsRole = "enforcement",
                         const std::string& schema = "1") {
    // The version and schema are inserted as raw JSON, so a caller can pass 1.5 or a quoted "1";
    // mode and DNS role are put inside quotes. policyExtra lands at the end of the policy object
    // and must start with a comma. The capabilities, networks and suffixes are written out of
    // order on purpose, so that decoding has something to sort.
    return R"({"schema_version":)" + schema + R"(,"profile_id":"lab","version":)" + version +
           R"(,"display_name":"Lab","expires_at":"2030-01-01T00:00:00Z","required_capabilities":["b","a"],)"
           R"("policy":{"mode":")" + mode + R"(","dns_role":")" + dnsRole +
           R"(","allows_all_ipv4":false,"selected_cidrs":["192.168.0.0/16","10.0.0.0/8"],)"
           R"("resolver_addresses":["10.0.0.53"],"domain_suffixes":["z.example","a.example"],"ipv6_blocked":true)" +
           policyExtra + R"(},"signer":{"key_id":"k","public_key":"AAAA"},"signature":"c2ln"})";
}

TEST(SignedProfileDocument, DecodingSortsTheModelListsAndDefaultsServiceRules) {
    auto decoded = json::decode<SignedProfileDocument>(documentJSON());
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(decoded->requiredCapabilities, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(decoded->policy.selectedCIDRs, (std::vector<std::string>{"10.0.0.0/8", "192.168.0.0/16"}));
    EXPECT_EQ(decoded->policy.domainSuffixes, (std::vector<std::string>{"a.example", "z.example"}));
    EXPECT_TRUE(decoded->policy.serviceRules.empty());
    EXPECT_EQ(decoded->policy.mode, ProfileEffectMode::localSelectedNetworks);

    // An explicit null must give the same model as leaving the field out, so the two whole
    // documents are compared.
    auto nullRules = json::decode<SignedProfileDocument>(documentJSON(R"(,"service_rules":null)"));
    ASSERT_TRUE(nullRules.ok());
    EXPECT_EQ(*nullRules, *decoded);

    // A schema version 3 document still decodes; verification refuses it later.
    EXPECT_TRUE(json::decode<SignedProfileDocument>(documentJSON("", "1", "local_selected_networks", "enforcement", "3")).ok());
}

TEST(SignedProfileDocument, DecodingRefusesWrongTypesAndUnknownRawValues) {
    // In order: a fractional version, a version given as text, 2^63, which is one more than a
    // signed 64-bit integer can hold, an unknown mode, an unknown DNS role, and a rule without
    // "udp_ports". The last one fails because only "service_rules" has a default; a rule must
    // carry both port lists, even when one is empty.
    const std::string refused[] = {
        documentJSON("", "1.5"),
        documentJSON("", R"("1")"),
        documentJSON("", "9223372036854775808"),
        documentJSON("", "1", "local_private_networks"),
        documentJSON("", "1", "local_selected_networks", "observe"),
        documentJSON(R"(,"service_rules":[{"name":"a.example","tcp_ports":[443]}])"),
    };
    // The document text is printed on failure, which shows which case was accepted.
    for (const std::string& json : refused) EXPECT_FALSE(json::decode<SignedProfileDocument>(json).ok()) << json;
}

TEST(SignedProfileDocument, RulePortsAreNormalisedOnlyByTheInitializer) {
    // Repeats are dropped as well as sorted, in both lists: {53, 53} becomes {53}.
    const ServiceAllowlistRule built = ServiceAllowlistRule::make("a.example", {443, 80, 443}, {53, 53});
    EXPECT_EQ(built.tcpPorts, (std::vector<std::int64_t>{80, 443}));
    EXPECT_EQ(built.udpPorts, (std::vector<std::int64_t>{53}));

    // Order and repeats survive decoding, so the model still shows what the document said. An
    // empty port list is valid as long as the field is there.
    auto decoded = json::decode<ServiceAllowlistRule>(R"({"name":"a.example","tcp_ports":[443,80,443],"udp_ports":[]})");
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->tcpPorts, (std::vector<std::int64_t>{443, 80, 443}));

    const ServiceAllowlistRule web = ServiceAllowlistRule::webDefault("www.example.org");
    EXPECT_EQ(web, (ServiceAllowlistRule{"www.example.org", {80, 443}, {443}}));
}

TEST(SignedProfileDocument, InitializersSortListsAndRulesByName) {
    // The two "b.example" rules differ only in their port, which marks their position. Given as b
    // with 1, a with 2, b with 3, they must come out as a with 2, b with 1, b with 3.
    const SignedProfilePolicy policy = SignedProfilePolicy::make(
        ProfileEffectMode::serviceAllowlist, DNSRole::enforcement, false, {}, {"9.9.9.9", "1.1.1.1"}, {},
        {ServiceAllowlistRule{"b.example", {1}, {}}, ServiceAllowlistRule{"a.example", {2}, {}},
         ServiceAllowlistRule{"b.example", {3}, {}}},
        true);
    EXPECT_EQ(policy.resolverAddresses, (std::vector<std::string>{"1.1.1.1", "9.9.9.9"}));
    ASSERT_EQ(policy.serviceRules.size(), 3u);
    EXPECT_EQ(policy.serviceRules[0].name, "a.example");
    EXPECT_EQ(policy.serviceRules[1].tcpPorts, std::vector<std::int64_t>{1});  // equal names keep their order
    EXPECT_EQ(policy.serviceRules[2].tcpPorts, std::vector<std::int64_t>{3});

    // make sorts and stores but validates nothing, so "x" passes as an expiry. The escaped bytes
    // are the UTF-8 form of an accented e, which has to sort after the plain "cafe" and still
    // before "z".
    const SignedProfileDocument document =
        SignedProfileDocument::make(1, "p", 1, "P", "x", {"z", "caf\xc3\xa9", "cafe"}, policy, {}, "");
    EXPECT_EQ(document.requiredCapabilities, (std::vector<std::string>{"cafe", "caf\xc3\xa9", "z"}));
}

TEST(SignedProfileDocument, GeneralEncodingAlwaysWritesServiceRulesButTheCanonicalFormDoesNot) {
    auto decoded = json::decode<SignedProfileDocument>(documentJSON());
    ASSERT_TRUE(decoded.ok());
    auto encoded = json::encode(*decoded);
    ASSERT_TRUE(encoded.ok());
    // The source text had no "service_rules", yet the general encoding writes an empty list. The
    // canonical form of this schema version 1 document must leave it out, so the two encodings are
    // not interchangeable.
    EXPECT_NE(encoded->find(R"("service_rules":[])"), std::string::npos);
    EXPECT_EQ(SignedProfilePack::canonicalData(*decoded).asText().find("service_rules"), std::string::npos);
    // Decoding the written empty list gives the same model as the missing field did, so the extra
    // field loses nothing on a round trip.
    auto roundTrip = json::decode<SignedProfileDocument>(*encoded);
    ASSERT_TRUE(roundTrip.ok());
    EXPECT_EQ(*roundTrip, *decoded);
}

}  // namespace
}  // namespace vesk

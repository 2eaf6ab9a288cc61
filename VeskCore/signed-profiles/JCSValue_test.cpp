/*
 * Pins the canonical JSON text of signed profiles, on bare values as well as on whole documents.
 * The helpers build a document in which only the schema version, policy and display name vary, and
 * turn the rendered bytes into a string for comparison. Many expected texts are spelled out as
 * literals, so a change in the writer shows up here rather than as signatures that no longer
 * verify. The last test starts from JSON text instead, because it is about the order in which
 * lists arrive.
 */
#include "VeskCore/signed-profiles/JCSValue.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/signed-profiles/SignedProfilePack.hpp"

namespace vesk {
namespace {

using SignedProfilePack::JCSValue;

// The lists are all empty, so the expected texts also show that an empty list renders as []
// instead of being dropped; service_rules alone depends on the schema version.
SignedProfilePolicy appleActivationPolicy() {
    return SignedProfilePolicy::make(ProfileEffectMode::appleActivation, DNSRole::enforcement, false, {}, {}, {}, {},
                                     true);
}

// Key and signature are fixed text that rendering passes through as it stands, so these tests need
// no real signing.
SignedProfileDocument document(std::int64_t schemaVersion, SignedProfilePolicy policy,
                               std::string displayName = "Activation") {
    return SignedProfileDocument::make(schemaVersion, "apple-activation", 3, std::move(displayName),
                                       "2030-01-01T00:00:00Z", {"dns.enforcement.v1"}, std::move(policy),
                                       {"publisher-1", "AAAA"}, "c2ln");
}

std::string text(const Bytes& bytes) { return std::string(bytes.asText()); }

// The members come out sorted, not in the order of the arguments to make: schema_version is passed
// first but appears after required_capabilities.
TEST(CanonicalProfileJSON, RendersADocumentWithItsFixedMemberOrder) {
    EXPECT_EQ(text(SignedProfilePack::canonicalData(document(1, appleActivationPolicy()))),
              R"({"display_name":"Activation","expires_at":"2030-01-01T00:00:00Z",)"
              R"("policy":{"allows_all_ipv4":false,"dns_role":"enforcement","domain_suffixes":[],"ipv6_blocked":true,)"
              R"("mode":"apple_activation","resolver_addresses":[],"selected_cidrs":[]},)"
              R"("profile_id":"apple-activation","required_capabilities":["dns.enforcement.v1"],"schema_version":1,)"
              R"("signature":"c2ln","signer":{"key_id":"publisher-1","public_key":"AAAA"},"version":3})");
}

TEST(CanonicalProfileJSON, ServiceRulesAppearExactlyUnderSchemaVersionTwo) {
    const JCSValue value = SignedProfilePack::canonicalValue(document(1, appleActivationPolicy()), true);
    // Stays empty if there is no policy member, so the comparison below fails in that case too.
    std::string policyV1;
    for (const auto& [key, member] : value.asObject()->members)
        if (key == "policy") policyV1 = member.serialized();
    EXPECT_EQ(policyV1,
              R"({"allows_all_ipv4":false,"dns_role":"enforcement","domain_suffixes":[],"ipv6_blocked":true,)"
              R"("mode":"apple_activation","resolver_addresses":[],"selected_cidrs":[]})");

    const std::string v2 = text(SignedProfilePack::canonicalData(document(2, appleActivationPolicy())));
    // The searched text runs on into the next document key, which also pins service_rules as the
    // last member of the policy.
    EXPECT_NE(v2.find(R"("selected_cidrs":[],"service_rules":[]},"profile_id")"), std::string::npos) << v2;

    // Any schema version other than 2 leaves the member out, even with rules held.
    SignedProfilePolicy withRules = appleActivationPolicy();
    // The ports are out of numeric order on purpose of the check below: version 2 must render them
    // as 443, 80, unsorted.
    withRules.serviceRules = {ServiceAllowlistRule{"a.example", {443, 80}, {}}};
    EXPECT_EQ(text(SignedProfilePack::canonicalData(document(3, withRules))).find("service_rules"), std::string::npos);
    EXPECT_NE(text(SignedProfilePack::canonicalData(document(2, withRules)))
                  .find(R"("service_rules":[{"name":"a.example","tcp_ports":[443,80],"udp_ports":[]}])"),
              std::string::npos);
}

TEST(CanonicalProfileJSON, TheSignedMessageLacksOnlyTheSignatureMember) {
    const SignedProfileDocument d = document(1, appleActivationPolicy());
    std::string withSignature = text(SignedProfilePack::canonicalData(d));
    const std::string withoutSignature = text(SignedProfilePack::unsignedCanonicalData(d));
    const std::string member = R"("signature":"c2ln",)";
    const std::size_t at = withSignature.find(member);
    // This has to be an ASSERT: erase at npos would throw instead of reporting a plain failure.
    ASSERT_NE(at, std::string::npos);
    withSignature.erase(at, member.size());
    EXPECT_EQ(withSignature, withoutSignature);
}

TEST(CanonicalProfileJSON, EscapesOnlyControlsQuotationMarkAndReverseSolidus) {
    struct Case {
        std::string input;
        std::string escaped;
    };
    // The input that begins with U+0000 needs its explicit length of 3, because a string built
    // from the bare literal would end at that first byte and be empty.
    const Case cases[] = {
        {"a\tb\"c\x01", "a\\tb\\\"c\\u0001"},
        {"\b\f\n\r\\", "\\b\\f\\n\\r\\\\"},
        {std::string("\x00\x1f\x0b", 3), "\\u0000\\u001f\\u000b"},
        {"path/to", "path/to"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},             // e with acute accent, as its UTF-8 bytes
        {"\x7f", "\x7f"},                            // DEL is not escaped
        {"\xe2\x80\xa8\xe2\x80\xa9", "\xe2\x80\xa8\xe2\x80\xa9"},  // U+2028, U+2029
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},    // a scalar above U+FFFF
    };
    for (const Case& c : cases) EXPECT_EQ(JCSValue::escaped(c.input), c.escaped) << c.input;

    // The first 44 bytes are 17 up to and including the opening quotation mark of the name, 21 for
    // the escaped name and 6 that lead into the next key.
    EXPECT_EQ(text(SignedProfilePack::canonicalData(document(1, appleActivationPolicy(), "Tab\tQuote\"One\x01")))
                  .substr(0, 44),
              R"({"display_name":"Tab\tQuote\"One\u0001","exp)");
}

TEST(CanonicalProfileJSON, IntegersAreExactDecimalOverTheWholeRange) {
    // The explicit std::int64_t is needed: a plain int converts equally well to the integer and
    // the bool constructor, so the call would be ambiguous.
    const JCSValue::Array values{JCSValue(std::int64_t{-1}), JCSValue(std::int64_t{0}),
                                 JCSValue(std::numeric_limits<std::int64_t>::max()),
                                 JCSValue(std::numeric_limits<std::int64_t>::min()), JCSValue(true), JCSValue(false)};
    EXPECT_EQ(JCSValue(values).serialized(), "[-1,0,9223372036854775807,-9223372036854775808,true,false]");
    EXPECT_EQ(JCSValue(JCSValue::Array{}).serialized(), "[]");
    EXPECT_EQ(JCSValue::object().serialized(), "{}");
}

TEST(CanonicalProfileJSON, OrdersMembersByUTF16CodeUnits) {
    JCSValue object = JCSValue::object();
    // The keys go in exactly in reverse of the expected order, so output in insertion order would
    // fail. Setting "a" a second time must replace its value and leave five members, not six.
    object.set("\xef\xbd\xa1", "bmp");       // U+FF61: after the surrogates in UTF-16
    object.set("\xf0\x9f\x98\x80", "astral");  // U+1F600: a surrogate pair, D83D DE00
    object.set("ab", "2");
    object.set("a", "1");
    object.set("B", "0");
    object.set("a", "replaced");
    EXPECT_EQ(object.serialized(),
              "{\"B\":\"0\",\"a\":\"replaced\",\"ab\":\"2\",\"\xf0\x9f\x98\x80\":\"astral\",\"\xef\xbd\xa1\":\"bmp\"}");
    // The keys share "sign", so the fifth letter decides, a before e. This is what puts the
    // signature ahead of the signer in a document.
    EXPECT_TRUE(JCSValue::keyPrecedes("signature", "signer"));
    EXPECT_TRUE(JCSValue::keyPrecedes("profile_id", "required_capabilities"));
    // A key must not precede itself; std::sort requires that of its comparator.
    EXPECT_FALSE(JCSValue::keyPrecedes("a", "a"));
}

TEST(CanonicalProfileJSON, SortedListsRenderAlikeWhateverTheDecodedOrderButPortsKeepTheirs) {
    // Only the capability list and the ports of b.example vary between calls, so a difference in
    // the results comes from one of these two.
    const auto decode = [](const std::string& caps, const std::string& ports) {
        const std::string json =
            R"({"schema_version":2,"profile_id":"svc","version":1,"display_name":"S","expires_at":"2030-01-01T00:00:00Z",)"
            R"("required_capabilities":)" + caps +
            R"(,"policy":{"mode":"service_allowlist","dns_role":"enforcement","allows_all_ipv4":false,)"
            R"("selected_cidrs":[],"resolver_addresses":["9.9.9.9","1.1.1.1"],"domain_suffixes":[],"ipv6_blocked":true,)"
            R"("service_rules":[{"name":"b.example","tcp_ports":)" + ports +
            R"(,"udp_ports":[]},{"name":"a.example","tcp_ports":[1],"udp_ports":[]}]},)"
            R"("signer":{"key_id":"k","public_key":"AAAA"},"signature":"c2ln"})";
        auto decoded = json::decode<SignedProfileDocument>(json);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda
        // returns a string.
        EXPECT_TRUE(decoded.ok()) << decoded.error().describe();
        return text(SignedProfilePack::canonicalData(*decoded));
    };
    EXPECT_EQ(decode(R"(["b","a"])", "[80,443]"), decode(R"(["a","b"])", "[80,443]"));
    // Port order is part of the signed content: the same two ports swapped must give different
    // bytes.
    EXPECT_NE(decode(R"(["a","b"])", "[443,80]"), decode(R"(["a","b"])", "[80,443]"));
    // The input lists b.example first, so finding a.example at the head of the array shows that
    // the rules were reordered.
    EXPECT_NE(decode(R"(["a","b"])", "[80,443]").find(R"("service_rules":[{"name":"a.example")"), std::string::npos);
}

}  // namespace
}  // namespace vesk

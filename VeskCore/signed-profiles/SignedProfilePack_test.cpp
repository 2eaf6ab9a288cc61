/*
 * Exercises profile verification from outside, mostly through tables that pair a profile text with
 * the refusal code it must give. Each test signs a document with a fresh key and damages it in one
 * of two ways: by editing the document before signing, so that the signature still holds and a
 * rule must refuse it, or by editing the finished text, so that an earlier step must refuse it.
 * The order of the checks is part of what is tested, because the code returned is that of the
 * first failing step.
 */
#include "VeskCore/signed-profiles/SignedProfilePack.hpp"

#include <functional>
#include <gtest/gtest.h>

#include "VeskCore/foundations/Base64.hpp"
#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/signed-profiles/testing/ProfileTestSigner.hpp"

namespace vesk {
namespace {

using E = SignedProfilePackError;
using testing::ProfileTestKey;

// Dereferences the parse result unchecked, so it is only for literals known to be valid times.
Date at(const char* text) { return *parseInternetDateTime(text, {.allowFraction = true}); }

// Changes the first occurrence only. A missing pattern fails the test, because otherwise a case
// would run on unchanged text and blame verification for the wrong result.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    // EXPECT is used because the ASSERT macros return without a value and cannot appear in a
    // function that returns a string.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// GoogleTest builds a new fixture object for each test, so keys and stores are never carried from
// one test to another.
class SignedProfileVerification : public ::testing::Test {
protected:
    ProfileTestKey key = ProfileTestKey::generate();
    ProfileTestKey otherKey = ProfileTestKey::generate();
    // Built from key, which must therefore be declared above it. The false turns off the import of
    // unknown publishers, so only this one key id and key pair is accepted.
    ProfileTrustStore store{{key.trustKey("test-publisher")}, false};
    SignedProfilePack::CapabilitySet caps = testing::standardCapabilities();
    // A fixed time keeps the expiry results independent of the clock on the machine.
    Date now = at("2026-06-01T00:00:00Z");

    Result<VerifiedSignedProfile, E> verify(std::string_view bytes) const { return verifyWith(bytes, store); }
    // The same capability set stands for the app and the helper; a test that needs them to differ
    // calls SignedProfilePack::verify directly.
    Result<VerifiedSignedProfile, E> verifyWith(std::string_view bytes, const ProfileTrustStore& trust) const {
        return SignedProfilePack::verify(byteSpan(bytes), trust, caps, caps, now);
    }
    // The canonical signed text of a document changed by `edit`.
    std::string signedText(const std::function<void(SignedProfileDocument&)>& edit,
                           SignedProfileDocument base = testing::localNetworksDocument()) const {
        // The edit comes before signing, so the signature matches the changed document and a
        // refusal must come from the rule under test. The base is a copy, which leaves the
        // caller's document alone.
        edit(base);
        return std::string(testing::signedBytes(base, key).asText());
    }
    std::string validText() const { return signedText([](SignedProfileDocument&) {}); }

    // Folds success and refusal into one string, so that a table can mix "accepted" with error
    // codes.
    static std::string code(const Result<VerifiedSignedProfile, E>& result) {
        return result.ok() ? "accepted" : std::string(rawValue(result.error()));
    }
};

TEST_F(SignedProfileVerification, AcceptsEachModeAndReportsHashFingerprintAndEffect) {
    const SignedProfileDocument documents[] = {testing::localNetworksDocument(), testing::appleActivationDocument(),
                                               testing::fullInternetDocument(), testing::serviceAllowlistDocument()};
    for (const SignedProfileDocument& document : documents) {
        const Bytes bytes = testing::signedBytes(document, key);
        auto verified = verify(bytes.asText());
        // This must be an ASSERT because the lines below read the result. The error is only
        // evaluated when the assertion fails, so a success never touches it.
        ASSERT_TRUE(verified.ok()) << document.profileID << ": " << rawValue(verified.error());
        // The result holds the signer and signature, which the plain document lacks, so the
        // expected value is signed again. That works because Ed25519 gives the same signature for
        // the same key and message.
        EXPECT_EQ(verified->document, testing::signedBy(document, key));
        // The hash covers the full file bytes, signature included, whereas the fingerprint below
        // covers only the raw key.
        EXPECT_EQ(verified->profileHash, StableHash::sha256Hex(bytes.span()));
        EXPECT_EQ(verified->publisherFingerprint, StableHash::sha256Hex(key.publicKey().span()));
        EXPECT_EQ(verified->trustTier, OperatorTrustTier::official);
        const OperatorProfileEffect& effect = verified->effect;
        EXPECT_EQ(effect.profileID, document.profileID);
        EXPECT_EQ(effect.mode, document.policy.mode);
        EXPECT_EQ(effect.selectedCIDRs, document.policy.selectedCIDRs);
        EXPECT_EQ(effect.resolverAddresses, document.policy.resolverAddresses);
        // Apple activation is the one mode that does not ask for the expanded confirmation.
        EXPECT_EQ(effect.requiresExpandedConfirmation, document.policy.mode != ProfileEffectMode::appleActivation);
        EXPECT_EQ(effect.trustTier, OperatorTrustTier::official);
        EXPECT_EQ(effect.publisherFingerprint, verified->publisherFingerprint);
    }
}

TEST_F(SignedProfileVerification, SizeIsCheckedFirstAndTheBoundIsInclusive) {
    // Neither text is JSON, so the codes show which step answered: one byte over the bound never
    // reaches the parser, and the bound itself does.
    EXPECT_EQ(code(verify(std::string(262145, 'x'))), "input_too_large");
    EXPECT_EQ(code(verify(std::string(262144, 'x'))), "malformed_json");

    // A valid profile of exactly the bound is accepted; one byte more is not.
    const std::size_t base = validText().size();
    // Each ASCII letter added to the display name adds one byte to the text, and the encoded
    // signature keeps its length, so padding by size minus base lands exactly on the wanted size.
    const auto ofSize = [&](std::size_t size) {
        return signedText([&](SignedProfileDocument& d) { d.displayName += std::string(size - base, 'n'); });
    };
    // Confirms the padding arithmetic, without which the next two checks could miss the boundary.
    EXPECT_EQ(ofSize(262144).size(), 262144u);
    EXPECT_EQ(code(verify(ofSize(262144))), "accepted");
    EXPECT_EQ(code(verify(ofSize(262145))), "input_too_large");
}

TEST_F(SignedProfileVerification, RefusesWhatIsNotAJSONObjectOrDoesNotDecode) {
    const std::string valid = validText();
    // The first cases never become a JSON object. The later ones do and have the right keys, but a
    // value does not fit its field, such as a version of 1.5 or a number where a boolean belongs.
    // The schema version 1e30 is whole, so it passes the shape check, but it is beyond 64 bits and
    // fails to decode.
    const std::string cases[] = {
        "",
        "[]",
        "\"text\"",
        "not json",
        valid.substr(0, valid.size() - 1),
        std::string(100000, '[') + std::string(100000, ']'),
        replaced(valid, "Lab networks", "Lab \xff networks"),
        replaced(valid, R"("mode":"local_selected_networks")", R"("mode":"local_private_networks")"),
        replaced(valid, R"("dns_role":"enforcement")", R"("dns_role":"observe")"),
        replaced(valid, R"("version":1})", R"("version":1.5})"),
        replaced(valid, R"("version":1})", R"("version":"1"})"),
        replaced(valid, R"("schema_version":1,)", R"("schema_version":1e30,)"),
        replaced(valid, R"("ipv6_blocked":true)", R"("ipv6_blocked":1)"),
    };
    // The printed text is cut because the nested-bracket case is 200000 characters long.
    for (const std::string& text : cases) EXPECT_EQ(code(verify(text)), "malformed_json") << text.substr(0, 200);
}

TEST_F(SignedProfileVerification, ShapeRequiresTheExactKeySetsOfTheSchema) {
    const std::string valid = validText();
    const std::string v2 = signedText([](SignedProfileDocument&) {}, testing::serviceAllowlistDocument());
    // Covers an added key, a removed one, "service_rules" under schema 1, and its absence under
    // schema 2. A schema version of "1", 1.5 or true also counts as a shape error, because without
    // a whole number there the policy's key set cannot be chosen.
    const std::string cases[] = {
        replaced(valid, R"("version":1})", R"("version":1,"zzz":0})"),
        replaced(valid, R"("display_name":"Lab networks",)", ""),
        replaced(valid, R"("selected_cidrs")", R"("service_rules":[],"selected_cidrs")"),
        replaced(v2, R"(,"service_rules":[)", R"(,"unused":[)"),
        replaced(valid, R"("schema_version":1,)", R"("schema_version":"1",)"),
        replaced(valid, R"("schema_version":1,)", R"("schema_version":1.5,)"),
        replaced(valid, R"("schema_version":1,)", R"("schema_version":true,)"),
        replaced(valid, R"("key_id":"test-publisher",)", R"("key_id":"test-publisher","extra":1,)"),
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(code(verify(cases[i])), "unknown_or_missing_field") << i;

    // A policy or signer that is not an object.
    auto document = json::parse(valid);
    ASSERT_TRUE(document.ok());
    for (const char* member : {"policy", "signer"}) {
        // A fresh copy for each round keeps the damage to one member at a time.
        json::Value tree = *document;
        for (auto& [key, value] : *tree.asObject())
            if (key == member) value = json::Value("text");
        // The writer's output need not be canonical here, because the shape is checked before the
        // bytes are compared.
        EXPECT_EQ(code(verify(json::write(tree, {}))), "unknown_or_missing_field") << member;
    }
    // Schema version 2.0 selects the policy key set with service rules.
    EXPECT_EQ(code(verify(replaced(v2, R"("schema_version":2,)", R"("schema_version":2.0,)"))), "non_canonical_json");
}

TEST_F(SignedProfileVerification, OnlyTheExactCanonicalBytesPass) {
    const std::string valid = validText();
    SignedProfileDocument unsorted = testing::localNetworksDocument();
    // The policy capability is placed before the dns one. A document signed in this descending
    // order must still be refused as non-canonical.
    unsorted.requiredCapabilities = {"policy.cidr-selection.v1", "dns.enforcement.v1"};
    const std::string descending(testing::signedBytes(unsorted, key).asText());
    const std::string v2 = signedText([](SignedProfileDocument&) {}, testing::serviceAllowlistDocument());

    const std::string cases[] = {
        replaced(valid, R"(,"expires_at")", R"(, "expires_at")"),
        valid + "\n",
        "\xef\xbb\xbf" + valid,
        replaced(valid, "lab.example.org", "lab.example.org\\/x"),
        replaced(valid, "Lab networks", "Lab\\u0020networks"),
        replaced(valid, R"("version":1})", R"("version":1.0})"),
        replaced(valid, R"("version":1})", R"("version":1e0})"),
        replaced(valid, R"("version":1})", R"("version":1,"version":1})"),
        descending,
        replaced(v2, R"("udp_ports":[443]})", R"("udp_ports":[443],"note":"x"})"),
    };
    for (const std::string& text : cases) EXPECT_EQ(code(verify(text)), "non_canonical_json") << text;
    // The unchanged text passes, which shows that the refusals above come from the edits alone.
    EXPECT_EQ(code(verify(valid)), "accepted");
}

TEST_F(SignedProfileVerification, SemanticRulesRefuseInvalidPolicies) {
    using Edit = std::function<void(SignedProfileDocument&)>;
    // Each edit breaks one rule of an otherwise valid local networks profile. Schema versions 3
    // and 0 are whole numbers and use the schema 1 keys, so they get as far as the semantic rules.
    // The ids "ab" and 81 letters lie one outside the allowed 3 to 80 characters. The last two
    // change only the mode, and the lists left over from the old mode make the policy invalid.
    const Edit cases[] = {
        [](SignedProfileDocument& d) { d.schemaVersion = 3; },
        [](SignedProfileDocument& d) { d.schemaVersion = 0; },
        [](SignedProfileDocument& d) { d.version = 0; },
        [](SignedProfileDocument& d) { d.profileID = "Lab-networks"; },
        [](SignedProfileDocument& d) { d.profileID = "-lab"; },
        [](SignedProfileDocument& d) { d.profileID = "ab"; },
        [](SignedProfileDocument& d) { d.profileID = std::string(81, 'a'); },
        [](SignedProfileDocument& d) { d.profileID = "lab\n"; },
        [](SignedProfileDocument& d) { d.displayName = ""; },
        [](SignedProfileDocument& d) { d.requiredCapabilities = {"dns.enforcement.v1", "dns.enforcement.v1"}; },
        [](SignedProfileDocument& d) { d.policy.ipv6Blocked = false; },
        [](SignedProfileDocument& d) { d.policy.dnsRole = DNSRole::observation; },
        [](SignedProfileDocument& d) { d.policy.allowsAllIPv4 = true; },
        [](SignedProfileDocument& d) { d.policy.selectedCIDRs = {}; },
        [](SignedProfileDocument& d) { d.policy.selectedCIDRs = {"10.0.0.1/8"}; },
        [](SignedProfileDocument& d) { d.policy.selectedCIDRs = {"172.16.0.0/7"}; },
        [](SignedProfileDocument& d) { d.policy.selectedCIDRs = {"169.0.0.0/8"}; },
        [](SignedProfileDocument& d) { d.policy.selectedCIDRs = {"127.0.0.0/8"}; },
        [](SignedProfileDocument& d) { d.policy.selectedCIDRs = {"256.0.0.0/8"}; },
        [](SignedProfileDocument& d) { d.policy.selectedCIDRs = {"010.0.0.0/08"}; },
        [](SignedProfileDocument& d) { d.policy.resolverAddresses = {}; },
        [](SignedProfileDocument& d) { d.policy.resolverAddresses = {"127.0.0.1"}; },
        [](SignedProfileDocument& d) { d.policy.resolverAddresses = {"1.2.3"}; },
        [](SignedProfileDocument& d) { d.policy.domainSuffixes = {}; },
        [](SignedProfileDocument& d) { d.policy.domainSuffixes = {"10.0.0.1"}; },
        [](SignedProfileDocument& d) { d.policy.mode = ProfileEffectMode::appleActivation; },
        [](SignedProfileDocument& d) { d.policy.mode = ProfileEffectMode::serviceAllowlist; },
    };
    // The index is printed because several edits produce texts that are hard to tell apart.
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(code(verify(signedText(cases[i]))), "invalid_policy") << i;

    // The signer's key id must not be empty (checked before trust).
    EXPECT_EQ(code(verify(std::string(testing::signedBytes(testing::localNetworksDocument(), key, "").asText()))),
              "invalid_policy");
    // A service-allowlist profile under schema version 1 names its services as suffixes.
    EXPECT_EQ(code(verify(signedText([](SignedProfileDocument& d) {
                  // The base document already has usable resolvers and safe suffixes, so changing
                  // the mode and clearing the CIDRs is enough to satisfy schema 1.
                  d.policy.mode = ProfileEffectMode::serviceAllowlist;
                  d.policy.selectedCIDRs = {};
              }))),
              "accepted");
}

TEST_F(SignedProfileVerification, ServiceRulesOfSchemaVersionTwo) {
    struct Case {
        std::vector<ServiceAllowlistRule> rules;
        const char* expected;
    };
    // The port cases stand on both sides of the limits: 0 and 65536 are refused, 1 and 65535
    // accepted. Repeating a port within a rule is allowed, but repeating a name across rules is
    // not, even with different ports. The empty table entry still writes the "service_rules" key,
    // so it fails on the rules and not on the shape.
    const Case cases[] = {
        {{ServiceAllowlistRule{"a.example", {443, 443}, {}}}, "accepted"},
        {{ServiceAllowlistRule{"a.example", {}, {53}}}, "accepted"},
        {{}, "invalid_policy"},
        {{ServiceAllowlistRule{"a.example", {}, {}}}, "invalid_policy"},
        {{ServiceAllowlistRule{"a.example", {0}, {}}}, "invalid_policy"},
        {{ServiceAllowlistRule{"a.example", {}, {65536}}}, "invalid_policy"},
        {{ServiceAllowlistRule{"a.example", {65535}, {1}}}, "accepted"},
        {{ServiceAllowlistRule{"a.example", {80}, {}}, ServiceAllowlistRule{"a.example", {443}, {}}}, "invalid_policy"},
        {{ServiceAllowlistRule{"printer.local", {80}, {}}}, "invalid_policy"},
        {{ServiceAllowlistRule{"1.2.3.4", {80}, {}}}, "invalid_policy"},
    };
    for (const Case& c : cases) {
        const std::string text = signedText([&](SignedProfileDocument& d) { d.policy.serviceRules = c.rules; },
                                            testing::serviceAllowlistDocument());
        EXPECT_EQ(code(verify(text)), c.expected) << text;
    }
    // Under schema 2 the rules take the place of suffixes, so a suffix is refused even when it is
    // well formed and the rules are valid.
    EXPECT_EQ(code(verify(signedText([](SignedProfileDocument& d) { d.policy.domainSuffixes = {"a.example"}; },
                                     testing::serviceAllowlistDocument()))),
              "invalid_policy");
}

TEST_F(SignedProfileVerification, ExpiryAndCapabilities) {
    struct Case {
        const char* expiresAt;
        const char* expected;
    };
    // The time with offset +02:00 is the same instant as now and is therefore expired, while half
    // a second later is still valid. Texts that are not times, including one with month 13, give
    // "expired" and not a code of their own.
    const Case expiries[] = {
        {"2026-06-01T00:00:00Z", "expired"},  // equal to now
        {"2026-06-01T00:00:01Z", "accepted"},
        {"2026-05-31T23:59:59Z", "expired"},
        {"2026-06-01T00:00:00.5Z", "accepted"},
        {"2026-06-01T02:00:00+02:00", "expired"},
        {"2030-13-01T00:00:00Z", "expired"},
        {"tomorrow", "expired"},
        {"", "expired"},
    };
    for (const Case& c : expiries)
        EXPECT_EQ(code(verify(signedText([&](SignedProfileDocument& d) { d.expiresAt = c.expiresAt; }))), c.expected)
            << c.expiresAt;

    const std::string valid = validText();
    SignedProfilePack::CapabilitySet withoutCIDR = caps;
    withoutCIDR.erase("policy.cidr-selection.v1");
    // The capability is taken from the app first and then from the helper, because either gap
    // alone must be enough to refuse.
    EXPECT_EQ(code(SignedProfilePack::verify(byteSpan(valid), store, withoutCIDR, caps, now)), "capability_missing");
    EXPECT_EQ(code(SignedProfilePack::verify(byteSpan(valid), store, caps, withoutCIDR, now)), "capability_missing");
    // With nothing required, neither capability set is consulted and the profile passes.
    EXPECT_EQ(code(verify(signedText([](SignedProfileDocument& d) {
                  d.requiredCapabilities = {};
              }))),
              "accepted");
}

TEST_F(SignedProfileVerification, RevocationAndTrust) {
    const std::string valid = validText();
    const std::string publicKey = key.publicKeyBase64();
    struct Case {
        ProfileTrustStore store;
        const char* expected;
    };
    // An entry grants trust only when both its key id and its key match; ids are compared with
    // case, so "Test-publisher" does not match. Revocation goes by key alone: an entry under the
    // id "revoker" blocks this key, while a revoked entry with the same id but another key does
    // not. Allowing unknown publishers does not lift a revocation. Of the two matching entries in
    // the last case, the built-in one supplies the tier.
    const Case cases[] = {
        {{{}, false}, "untrusted_key"},
        {{{}, true}, "local_untrusted"},
        {{{key.trustKey("another-id")}, false}, "untrusted_key"},
        {{{key.trustKey("another-id")}, true}, "local_untrusted"},
        {{{key.trustKey("Test-publisher")}, false}, "untrusted_key"},
        {{{key.trustKey("test-publisher", OperatorTrustTier::organization)}, false}, "organization"},
        {{{key.trustKey("test-publisher", OperatorTrustTier::localUntrusted)}, false}, "local_untrusted"},
        {{{key.trustKey("test-publisher"), key.trustKey("revoker", OperatorTrustTier::official, true)}, false},
         "revoked_key"},
        {{{key.trustKey("test-publisher", OperatorTrustTier::official, true)}, true}, "revoked_key"},
        {{{otherKey.trustKey("test-publisher", OperatorTrustTier::official, true), key.trustKey("test-publisher")},
          false},
         "official"},
        {{{ProfileTrustKey{"test-publisher", publicKey, OperatorTrustTier::builtIn, false},
           ProfileTrustKey{"test-publisher", publicKey, OperatorTrustTier::official, false}},
          false},
         "built_in"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto result = verifyWith(valid, cases[i].store);
        // Success is shown as the tier's raw text and failure as the error code, so that one
        // expected string serves both.
        EXPECT_EQ(result.ok() ? std::string(rawValue(result->trustTier)) : code(result), cases[i].expected) << i;
        if (result.ok()) {
            EXPECT_EQ(result->effect.trustTier, result->trustTier);
        }
    }
}

TEST_F(SignedProfileVerification, EncodingsKeyAndSignature) {
    // Unknown publishers are let in, otherwise every altered key would stop at the trust step and
    // never reach decoding.
    const ProfileTrustStore open{{}, true};
    const std::string valid = validText();
    const std::string publicKey = key.publicKeyBase64();
    const SignedProfileDocument signedDocument = testing::signedBy(testing::localNetworksDocument(), key);

    // Puts in a key text and signature without signing again. The result is still canonical text,
    // so verification goes on to the encodings.
    const auto withSigner = [&](const std::string& publicKeyText, const std::string& signature) {
        SignedProfileDocument d = signedDocument;
        d.signer.publicKey = publicKeyText;
        d.signature = signature;
        return std::string(SignedProfilePack::canonicalData(d).asText());
    };
    // Valid Base64 of 31 bytes, one short of an Ed25519 key, so it decodes and fails on length.
    const std::string shortKey = base64::encode(Bytes(31, 7).span());
    // A genuine signature by the right key over the wrong message, namely the text that already
    // contains a signature.
    const std::string overWithSignature = base64::encode(key.sign(SignedProfilePack::canonicalData(signedDocument).span()).span());
    // The right message signed by the wrong key.
    const std::string byOtherKey =
        base64::encode(otherKey.sign(SignedProfilePack::unsignedCanonicalData(signedDocument).span()).span());
    // Decodes cleanly but is one byte short of the 64 in an Ed25519 signature, which must count as
    // an invalid signature and not as a bad encoding.
    const std::string shortSignature = base64::encode(Bytes(63, 1).span());

    struct Case {
        std::string text;
        const char* expected;
    };
    // Base64 is read strictly: a line break, a missing pad character (43 of the 44 that 32 bytes
    // need) or an extra one is refused. The short key appears twice: with an undecodable signature
    // it gives the encoding error, with a decodable one the key error, which shows that both texts
    // are decoded before the length is judged.
    const Case cases[] = {
        {withSigner(publicKey.substr(0, 20) + "\n" + publicKey.substr(20), signedDocument.signature),
         "invalid_signature_encoding"},
        {withSigner(publicKey.substr(0, 43), signedDocument.signature), "invalid_signature_encoding"},
        {withSigner(publicKey, signedDocument.signature + "="), "invalid_signature_encoding"},
        {withSigner(shortKey, "not base64!"), "invalid_signature_encoding"},
        {withSigner(shortKey, signedDocument.signature), "invalid_public_key"},
        {withSigner(base64::encode(Bytes(33, 7).span()), signedDocument.signature), "invalid_public_key"},
        {withSigner(publicKey, overWithSignature), "signature_invalid"},
        {withSigner(publicKey, byOtherKey), "signature_invalid"},
        {withSigner(publicKey, shortSignature), "signature_invalid"},
        {withSigner(publicKey, ""), "signature_invalid"},
        {withSigner(otherKey.publicKeyBase64(), signedDocument.signature), "signature_invalid"},
        {valid, "accepted"},
    };
    for (const Case& c : cases) EXPECT_EQ(code(verifyWith(c.text, open)), c.expected) << c.text;

    // A tampered field breaks the signature even though everything else holds.
    SignedProfileDocument tampered = signedDocument;
    // The old signature stays in place while the text is rebuilt canonically and the key is
    // trusted, so the signature is the only step left to object.
    tampered.displayName = "Lab networks (edited)";
    EXPECT_EQ(code(verify(SignedProfilePack::canonicalData(tampered).asText())), "signature_invalid");
}

TEST_F(SignedProfileVerification, TheFirstFailingStepDecides) {
    // Revokes the signing key and trusts nobody, so a profile that got this far would report
    // "revoked_key".
    const auto revokingStore = ProfileTrustStore{{key.trustKey("revoker", OperatorTrustTier::official, true)}, false};
    const std::string expiredText = signedText([](SignedProfileDocument& d) { d.expiresAt = "2020-01-01T00:00:00Z"; });
    struct Case {
        std::string text;
        ProfileTrustStore trust;
        const char* expected;
    };
    // Each entry fails in at least two places, and the expected code names the earlier one.
    // Swapping two steps in verify would change a result here, even though the same profiles would
    // still be refused.
    const Case cases[] = {
        // semantics before revocation and trust
        {expiredText, revokingStore, "expired"},
        {expiredText, ProfileTrustStore{}, "expired"},
        {signedText([](SignedProfileDocument& d) {
             d.profileID = "UPPER";
             d.expiresAt = "2020-01-01T00:00:00Z";
         }),
         store, "invalid_policy"},
        {signedText([](SignedProfileDocument& d) {
             d.expiresAt = "2020-01-01T00:00:00Z";
             d.requiredCapabilities = {"unknown.capability"};
         }),
         store, "expired"},
        {signedText([](SignedProfileDocument& d) {
             d.requiredCapabilities = {"unknown.capability"};
             d.policy.ipv6Blocked = false;
         }),
         store, "capability_missing"},
        {signedText([](SignedProfileDocument& d) { d.policy.selectedCIDRs = {"127.0.0.0/8"}; }), revokingStore,
         "invalid_policy"},
        // revocation before trust, trust before the encodings
        {validText(), revokingStore, "revoked_key"},
        {replaced(validText(), R"("signature":")", R"("signature":"!)"), ProfileTrustStore{}, "untrusted_key"},
        // non-canonical before semantics
        {replaced(signedText([](SignedProfileDocument& d) { d.version = 0; }), R"("version":0})", R"("version":0.0})"),
         store, "non_canonical_json"},
        // shape before decoding
        {replaced(replaced(validText(), R"("version":1})", R"("version":"x"})"), R"("display_name")", R"("Display_name")"),
         store, "unknown_or_missing_field"},
    };
    for (const Case& c : cases) EXPECT_EQ(code(verifyWith(c.text, c.trust)), c.expected) << c.text;

    // The signer's public key is decoded before the signature, and both before the key length is judged.
    SignedProfileDocument d = testing::signedBy(testing::localNetworksDocument(), key);
    d.signer.publicKey = base64::encode(Bytes(31, 7).span());
    d.signature = "%%%%";
    EXPECT_EQ(code(verifyWith(SignedProfilePack::canonicalData(d).asText(), ProfileTrustStore{{}, true})),
              "invalid_signature_encoding");
}

TEST_F(SignedProfileVerification, UnsupportedSchemaIsNeverProducedByVerification) {
    // Properly signed and canonical, so only the version number can be the reason for the refusal.
    const std::string schemaThree = signedText([](SignedProfileDocument& d) { d.schemaVersion = 3; });
    EXPECT_EQ(code(verify(schemaThree)), "invalid_policy");
    EXPECT_EQ(enumFromRaw<E>("unsupported_schema"), E::unsupportedSchema);
    // Fixes the number of codes, so adding or removing one has to be a deliberate change here too.
    EXPECT_EQ(allCases<E>().size(), 13u);
    // Each code must survive the trip to its raw text and back, which would fail if two codes
    // shared a text.
    for (E error : allCases<E>()) EXPECT_EQ(enumFromRaw<E>(rawValue(error)), error);
    // Raw texts are matched with case.
    EXPECT_FALSE(enumFromRaw<E>("Input_too_large").has_value());
}

TEST(SignedProfileDomainSuffix, IsTheRuntimeRuleAndNotADottedQuad) {
    struct Case {
        const char* text;
        bool safe;
    };
    const Case cases[] = {
        {"example.org", true},     {"my-service.internal", true}, {"1.2.3.256", true},  {"1.2.3.4.5", true},
        {"example", false},        {".example.org", false},       {"example.org.", false}, {"Example.org", false},
        {" example.org", false},   {"example.org\n", false},      {"printer.local", false}, {"10.0.0.1", false},
        {"001.2.3.4", false},      {"exa_mple.org", false},       {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(SignedProfilePack::isSafeDomainSuffix(c.text), c.safe) << c.text;
}

}  // namespace
}  // namespace vesk

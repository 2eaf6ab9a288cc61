/*
 * Checks the owner approval protocol from its spelling rules to its final refusal. Most tests take
 * one lab packet that is known to be canonical, change a piece of its text and look at the result
 * of parsing or binding. Parsing cases expect a particular error, while binding cases first
 * require the changed packet to parse, so that a refusal can come only from the bindings. The DER
 * tests build their bytes by hand and need no packet. The fixture packet, the lab authorization
 * and authoringNow() have to agree with each other, or the unchanged packet stops binding.
 */
#include "VeskCore/profile-authoring/ProductionLocalProfileOwnerApproval.hpp"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/profile-authoring/testing/AuthoringTestValues.hpp"

namespace vesk {
namespace {

using Error = ProductionLocalProfileOwnerApprovalError;
using SigningError = ProductionLocalProfileSigningAuthorizationError;
using testing::authoringNow;
namespace Approval = ProductionLocalProfileOwnerApprovalProtocol;

// The canonical packet that approves the lab signing authorization at authoringNow().
std::string labPacketText() { return testing::authoringFixture("owner-approval-packet.json"); }

// The text with `from` (which must occur) replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // Only the first occurrence is replaced. A missing `from` marks the test as failed, so a
    // changed fixture cannot quietly turn a case into a test of the unchanged packet.
    const std::size_t at = text.find(from);
    if (at == std::string::npos) ADD_FAILURE() << "not in the packet: " << from;
    else text.replace(at, from.size(), to);
    return text;
}

Result<ProductionLocalProfileOwnerApprovalPacket, Error> parseText(std::string_view text) {
    return Approval::parse(byteSpan(text));
}

// Ties the three outputs to one text: the full canonical form equals the input, and the signed
// form equals it without the signature member.
TEST(ProductionLocalProfileOwnerApproval, CanonicalPacketParsesAndWritesBackItsBytes) {
    const std::string text = labPacketText();
    const auto packet = parseText(text);
    ASSERT_TRUE(packet.ok()) << caseName(packet.error());
    EXPECT_EQ(Approval::canonicalPacketData(*packet).asText(), text);
    // The comma after the member goes too, so what remains is still valid canonical JSON.
    EXPECT_EQ(Approval::detachedSignatureInput(*packet).asText(), replaced(text, "\"signature_base64\":\"MAYCAQECAQE=\",", ""));
    EXPECT_EQ(packet->fields().profileVersion, 1);
    EXPECT_EQ(packet->fields().signatureBase64, "MAYCAQECAQE=");
    EXPECT_TRUE(Approval::validateBindings(*packet, testing::labSigningAuthorization(), authoringNow()).ok());
}

// Each case keeps the packet close to canonical and pins the error that the first failing check
// reports.
TEST(ProductionLocalProfileOwnerApproval, OnlyTheCanonicalSpellingParses) {
    const std::string text = labPacketText();
    std::string declarationOrder;
    {
        auto packet = parseText(text);
        ASSERT_TRUE(packet.ok());
        declarationOrder = *json::encode(packet->fields(), json::stableForm);  // sorted: the same bytes
        // Proves that the fixture is in sorted order before the unsorted form becomes a refused
        // case.
        EXPECT_EQ(declarationOrder, text);
        // Encodes the same values again without sorting, so the key order is the only difference
        // the parser can object to.
        declarationOrder = *json::encode(packet->fields(), json::Form{false, false, json::DateForm::internetDateTime});
    }
    struct Case {
        const char* name;
        std::string text;
        Error expected;
    };
    // The rows follow the order of the parser's checks as well as its rules. The row with both a
    // repeated and an unknown key expects duplicateField because that guard runs first. The
    // oversized row pads the text to 16385 bytes, one over the limit. The UTF-8 row leaves the
    // lead byte C3 without its continuation byte, so it is refused before any JSON is read.
    const Case cases[] = {
        {"space after a colon", replaced(text, "\"operation\":", "\"operation\": "), Error::nonCanonicalPacket},
        {"keys in declaration order", declarationOrder, Error::nonCanonicalPacket},
        {"trailing newline", text + "\n", Error::nonCanonicalPacket},
        {"escaped slash", replaced(text, "p256-lab\"", "p256-lab\\/1\""), Error::nonCanonicalPacket},
        {"needless escape", replaced(text, "\"K3V9RQ2WLM\"", "\"\\u004b3V9RQ2WLM\""), Error::nonCanonicalPacket},
        {"escaped accent", replaced(text, "p256-lab\"", "p256-lab\\u00e9\""), Error::nonCanonicalPacket},
        {"quoted version", replaced(text, "\"profile_version\":1", "\"profile_version\":\"1\""), Error::nonCanonicalPacket},
        {"version with exponent", replaced(text, "\"profile_version\":1", "\"profile_version\":1e0"),
         Error::nonCanonicalPacket},
        {"missing key", replaced(text, "\"operation\":\"sign-local-profile-once\",", ""), Error::nonCanonicalPacket},
        {"not an object", "[1]", Error::nonCanonicalPacket},
        {"24th key", replaced(text, "{", "{\"a_note\":\"x\","), Error::unknownField},
        {"repeated key", replaced(text, "{", "{\"operation\":\"x\","), Error::duplicateField},
        {"repeated and unknown keys", replaced(text, "{", "{\"a_note\":\"x\",\"operation\":\"x\","),
         Error::duplicateField},
        {"empty", "", Error::malformedPacket},
        {"too large", text + std::string(16385 - text.size(), ' '), Error::malformedPacket},
        {"not UTF-8", replaced(text, "p256-lab\"", "p256-lab\xC3\""), Error::malformedPacket},
    };
    for (const Case& c : cases) {
        const auto result = parseText(c.text);
        // Stops the test on an unexpected success, because the next line reads an error that would
        // not exist.
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name << ": " << caseName(result.error());
    }
    // 16384 bytes is the limit itself: the size passes and the padding is what refuses it.
    EXPECT_EQ(parseText(text + std::string(16384 - text.size(), ' ')).error(), Error::nonCanonicalPacket);
}

// Each character has one accepted spelling, so a second way to write the same string is refused
// even where JSON allows it.
TEST(ProductionLocalProfileOwnerApproval, CanonicalEscapesAreTheFixedTable) {
    const std::string text = labPacketText();
    struct Case {
        std::string written;
        bool canonical;
    };
    const Case cases[] = {
        {"\\u0001", true},        {"\\u001f", true},     {"\\u001F", false}, {"\\b\\t\\n\\f\\r", true},
        {"\\u0008", false},       {"\\\"\\\\", true},    {"/", true},        {"\xC3\xA9", true},
        {"\xF0\x9F\x99\x82", true}, {"\x7F", true},       {"\\u007f", false}, {"\x01", false},
    };
    for (const Case& c : cases) {
        // The text is added at the end of the owner key identifier, a value parse accepts as free
        // text, so only the spelling decides the result.
        const auto result = parseText(replaced(text, "p256-lab\"", "p256-lab" + c.written + "\""));
        EXPECT_EQ(result.ok(), c.canonical) << ::testing::PrintToString(c.written);
        if (result.ok()) {
            // An accepted spelling must also come back unchanged, byte for byte.
            EXPECT_EQ(Approval::canonicalPacketData(*result).asText(),
                      replaced(text, "p256-lab\"", "p256-lab" + c.written + "\""));
        }
    }
}

// Starts from a packet that binds and usually breaks one condition per row, with accepted
// neighbours at the limits.
TEST(ProductionLocalProfileOwnerApproval, BindingTable) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> packetChanges;
        // The bindings compare expiry texts before they look at the clock. Without the same change
        // on this side, a lifetime row would be refused for a mismatch and would not reach the
        // check it is meant for.
        std::string expectedExpiry;  // the expected authorization's, when it changes too
        bool binds;
    };
    const std::string exp = "\"expires_at\":\"2026-12-15T08:05:00Z\"";
    const std::string iss = "\"issued_at\":\"2026-12-15T07:58:00Z\"";
    // The time rows sit on the limits around 08:00:00. Issued then and expiring at 08:10:00 is 600
    // seconds and binds; 08:10:01 is 601 and does not. Expiring at 08:00:00 is already closed, and
    // issuing at 08:00:01 is still in the future. The row with another offset names the same
    // instant, 09:05 at +01:00 being 08:05Z, but differs as text. Upper-case hex binds in the
    // owner fingerprint and the cdhash because those two are tested for form, not compared with
    // the authorization.
    const Case cases[] = {
        {"as signed", {}, "", true},
        {"issued now, ten minutes", {{iss, "\"issued_at\":\"2026-12-15T08:00:00Z\""},
                                     {exp, "\"expires_at\":\"2026-12-15T08:10:00Z\""}},
         "2026-12-15T08:10:00Z", true},
        {"issued now, ten minutes and a second", {{iss, "\"issued_at\":\"2026-12-15T08:00:00Z\""},
                                                  {exp, "\"expires_at\":\"2026-12-15T08:10:01Z\""}},
         "2026-12-15T08:10:01Z", false},
        {"expires now", {{exp, "\"expires_at\":\"2026-12-15T08:00:00Z\""}}, "2026-12-15T08:00:00Z", false},
        {"issued a second from now", {{iss, "\"issued_at\":\"2026-12-15T08:00:01Z\""}}, "", false},
        {"issued with a fraction", {{iss, "\"issued_at\":\"2026-12-15T07:58:00.5Z\""}}, "", false},
        {"expiry differs from the authorization", {{exp, "\"expires_at\":\"2026-12-15T08:04:00Z\""}}, "", false},
        {"expiry same instant other text", {{exp, "\"expires_at\":\"2026-12-15T09:05:00+01:00\""}}, "", false},
        {"nonce of 15 bytes", {{"AAECAwQFBgcICQoLDA0ODw==", "AAECAwQFBgcICQoLDA0O"}}, "", false},
        {"nonce of 18 bytes", {{"AAECAwQFBgcICQoLDA0ODw==", "AAECAwQFBgcICQoLDA0ODxAR"}}, "", true},
        {"nonce not base64", {{"AAECAwQFBgcICQoLDA0ODw==", "AAECAwQFBgcICQoLDA0ODw"}}, "", false},
        {"owner fingerprint 63", {{std::string(64, '7'), std::string(63, '7')}}, "", false},
        {"owner fingerprint 65", {{std::string(64, '7'), std::string(65, '7')}}, "", false},
        {"owner fingerprint with g", {{std::string(64, '7'), std::string(63, '7') + "g"}}, "", false},
        {"owner fingerprint upper", {{std::string(64, '7'), std::string(64, 'D')}}, "", true},
        {"cdhash upper", {{std::string(64, '6'), std::string(64, 'E')}}, "", true},
        {"cdhash short", {{std::string(64, '6'), std::string(62, '6')}}, "", false},
        {"owner key prefix", {{"vesk-owner-approval-p256-lab", "vesk-owner-approval-p384-lab"}}, "", false},
        {"operation", {{"sign-local-profile-once", "sign-local-profile-twice"}}, "", false},
        {"team", {{"K3V9RQ2WLM", "K3V9RQ2WLN"}}, "", false},
        {"bundle", {{"com.tessaline.vesk.profile-signer", "com.tessaline.vesk.other"}}, "", false},
        {"algorithm", {{"P-256 ECDSA SHA-256 detached DER", "P-384 ECDSA"}}, "", false},
        {"schema", {{"owner-approval.v1", "owner-approval.v2"}}, "", false},
        {"authorization id", {{"vesk-prod-sign-auth-lab-7", "vesk-prod-sign-auth-lab-8"}}, "", false},
        {"version", {{"\"profile_version\":1", "\"profile_version\":2"}}, "", false},
        {"review digest", {{std::string(64, '3'), std::string(64, '9')}}, "", false},
        {"signature integer with a leading zero", {{"MAYCAQECAQE=", "MAYCAQECAQA="}}, "", false},
        {"signature too short", {{"MAYCAQECAQE=", "MAUCAQECAQ=="}}, "", false},
        {"signature not base64", {{"MAYCAQECAQE=", "MAYCAQECAQE"}}, "", false},
    };
    for (const Case& c : cases) {
        std::string text = labPacketText();
        // Changes are applied in order, each to the result of the one before.
        for (const auto& [from, to] : c.packetChanges) text = replaced(text, from, to);
        const auto packet = parseText(text);
        // Parsing must succeed for each row: it does not judge values, only keys, types and
        // spelling. A failure here means the row no longer tests the bindings.
        ASSERT_TRUE(packet.ok()) << c.name << ": " << caseName(packet.error());
        auto expected = testing::labSigningAuthorization();
        if (!c.expectedExpiry.empty()) expected.authorizationExpiresAt = c.expectedExpiry;
        // Called directly, without validating the expected authorization first. The row that
        // expires now would otherwise be refused by that validation and never reach the packet's
        // own clock check.
        const auto binding = Approval::validateBindings(*packet, expected, authoringNow());
        EXPECT_EQ(binding.ok(), c.binds) << c.name;
        if (!binding.ok()) {
            EXPECT_EQ(binding.error(), Error::bindingMismatch) << c.name;
        }
    }
}

TEST(ProductionLocalProfileOwnerApproval, DERShapeOfAP256Signature) {
    // Builds tag, length, one or two chosen bytes and 5A filler up to the length. integer(33,
    // 0x00, 0x80) gives 02 21 00 80 and 31 filler bytes, 35 in all.
    const auto integer = [](std::size_t length, std::uint8_t first, std::uint8_t second = 0x01) {
        Bytes out{0x02, static_cast<std::uint8_t>(length), first};
        if (length > 1) out.push_back(second);
        while (out.size() < length + 2) out.push_back(0x5A);
        return out;
    };
    // lengthAdjust changes only the length byte in the header, not the body, so a case can make
    // the two disagree.
    const auto sequence = [](const std::vector<Bytes>& parts, int lengthAdjust = 0) {
        Bytes body;
        for (const Bytes& part : parts) body.insert(body.end(), part.begin(), part.end());
        Bytes out{0x30, static_cast<std::uint8_t>(static_cast<int>(body.size()) + lengthAdjust)};
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        bool shaped;
    };
    // The adjusted length byte counts the extra zero, 7 for 9 bytes in total, so the header check
    // passes. The INTEGERs end at 8, and the comparison with the total size is what refuses the
    // input.
    Bytes trailing = sequence({integer(1, 1), integer(1, 1)}, 1);
    trailing.push_back(0x00);
    Bytes longForm = sequence({integer(1, 1), integer(1, 1)});
    // Index 3 is the length byte of the first INTEGER, after the SEQUENCE header and the INTEGER
    // tag. 0x81 would start a long-form length.
    longForm[3] = 0x81;
    // The size rows stand on both sides of the limits 8 and 72. In the last row the second INTEGER
    // starts at 5 and claims 2 bytes, so it would end at 9 in an input of 8.
    const Case cases[] = {
        {"8 bytes", sequence({integer(1, 1), integer(1, 1)}), true},
        {"72 bytes", sequence({integer(33, 0x00, 0x80), integer(33, 0x00, 0xFF)}), true},
        {"7 bytes", Bytes{0x30, 0x05, 0x02, 0x01, 0x01, 0x02, 0x00}, false},
        {"73 bytes", sequence({integer(33, 0x00, 0x80), integer(33, 0x00, 0x80), Bytes{0x00}}), false},
        {"33 bytes starting 00 7F", sequence({integer(33, 0x00, 0x7F), integer(1, 1)}), false},
        {"32 bytes starting 00", sequence({integer(32, 0x00, 0x80), integer(1, 1)}), false},
        {"32 bytes starting 80", sequence({integer(32, 0x80), integer(1, 1)}), false},
        {"32 bytes starting 7F", sequence({integer(32, 0x7F), integer(32, 0x01)}), true},
        {"long-form integer length", longForm, false},
        {"extra byte after the second", trailing, false},
        {"sequence length off", sequence({integer(1, 1), integer(1, 1)}, -1), false},
        {"not a sequence", Bytes{0x31, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}, false},
        {"not an integer", Bytes{0x30, 0x06, 0x04, 0x01, 0x01, 0x02, 0x01, 0x01}, false},
        {"zero-length integer", Bytes{0x30, 0x06, 0x02, 0x00, 0x02, 0x02, 0x01, 0x01}, false},
        {"integer runs past the end", Bytes{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x02, 0x01}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(Approval::isP256DERSignature(c.bytes.span()), c.shaped) << c.name;
}

// Follows the refusals backwards, from a packet that passes each check to one that is never read.
// Even the fully matching packet gets authorityUnconfigured.
TEST(ProductionLocalProfileOwnerApproval, VerificationAlwaysRefuses) {
    const std::string text = labPacketText();
    const auto expected = testing::labSigningAuthorization();
    using Refusal = ProductionLocalProfileOwnerApprovalRefusal;
    EXPECT_EQ(Approval::parseAndVerify(byteSpan(text), expected, authoringNow()), Refusal(Error::authorityUnconfigured));
    // A single trailing space is enough to stop at the parser, before the bindings are compared.
    EXPECT_EQ(Approval::parseAndVerify(byteSpan(text + " "), expected, authoringNow()),
              Refusal(Error::nonCanonicalPacket));
    EXPECT_EQ(Approval::parseAndVerify(byteSpan(replaced(text, "K3V9RQ2WLM", "K3V9RQ2WLN")), expected, authoringNow()),
              Refusal(Error::bindingMismatch));
    // An authorization that has expired is refused before the packet is read.
    const Date later = *parseInternetDateTime("2026-12-15T08:05:00Z");
    // An empty packet would give malformedPacket if it were parsed, so invalidPacket proves that
    // the authorization is checked first. `later` equals the expiry, which already counts as
    // expired.
    EXPECT_EQ(Approval::parseAndVerify(byteSpan(""), expected, later), Refusal(SigningError::invalidPacket));
    EXPECT_EQ(Approval::sealedAuthorityConfiguration, Approval::SealedAuthorityConfiguration::unconfigured);
}

}  // namespace
}  // namespace vesk

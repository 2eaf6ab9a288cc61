/*
 * Exercises the codec and the message types behind it. The codec tests compare encoded text byte
 * for byte, decode it again, and feed hand-written JSON through the decoders to see which error
 * comes out. The remaining tests rebuild a receipt digest from its framed fields and call the
 * factories directly. Many inputs carry two faults at once, so the reported error also shows which
 * check runs first. The constants challenge and request agree in challenge ID and nonce, which the
 * receipt binding requires.
 */
#include "helper/handshake/protocol/HandshakeCodec.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "VeskCore/foundations/LengthFraming.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {
namespace {

using Error = HandshakeProtocolError;

// The expiry is the largest 64-bit unsigned value, so a detour through a signed integer or a
// double would show up in the round trip and in the digest.
const HandshakeChallenge challenge = HandshakeChallenge::make("ch-1", "cn-1", 18446744073709551615u).value();
const AuthenticatedHandshakeRequest request =
    AuthenticatedHandshakeRequest::make("vesk.helper.xpc.v1", 1, "nonce-1", "ch-1", "cn-1", "req-1", "build.7").value();

TEST(HandshakeCodec, MessagesRoundTripInSortedKeyOrder) {
    const auto hello = HandshakeHello::make("vesk.helper.xpc.v1", 1, "nonce-1").value();
    const auto reply = AuthenticatedHandshakeReply::make(
                           "req-1", HelperCapability::make("vesk.helper.xpc.v1", 1, "helper-2", "rd_3").value())
                           .value();
    // The exact text is compared as well, since the decoders accept any key order and a round trip
    // alone would not notice a changed one.
    EXPECT_EQ(HandshakeCodec::encode(hello),
              R"({"clientNonce":"nonce-1","majorVersion":1,"wireFamily":"vesk.helper.xpc.v1"})");
    EXPECT_EQ(HandshakeCodec::encode(challenge),
              R"({"challengeID":"ch-1","challengeNonce":"cn-1","expiresAt":18446744073709551615})");
    EXPECT_EQ(HandshakeCodec::encode(request),
              R"({"challengeID":"ch-1","challengeNonce":"cn-1","clientNonce":"nonce-1","divezeravaBuildID":"build.7",)"
              R"("majorVersion":1,"requestID":"req-1","wireFamily":"vesk.helper.xpc.v1"})");
    EXPECT_EQ(HandshakeCodec::encode(reply),
              R"({"helperBuildID":"helper-2","majorVersion":1,"receiptDigest":"rd_3","requestID":"req-1",)"
              R"("wireFamily":"vesk.helper.xpc.v1"})");
    EXPECT_EQ(HandshakeCodec::decodeHello(HandshakeCodec::encode(hello)).value(), hello);
    EXPECT_EQ(HandshakeCodec::decodeChallenge(HandshakeCodec::encode(challenge)).value(), challenge);
    EXPECT_EQ(HandshakeCodec::decodeAuthenticatedRequest(HandshakeCodec::encode(request)).value(), request);
    EXPECT_EQ(HandshakeCodec::decodeAuthenticatedReply(HandshakeCodec::encode(reply)).value(), reply);
}

// Both arguments are spliced in as raw JSON, so a string must bring its own quotes; that lets a
// case put true or 5 in its place. The keys are deliberately left unsorted.
std::string hello(std::string_view major, std::string_view nonce = "\"n\"") {
    return R"({"wireFamily":"vesk.helper.xpc.v1","majorVersion":)" + std::string(major) + R"(,"clientNonce":)" +
           std::string(nonce) + "}";
}

// Wraps the innermost array in depth further arrays, so it sits at that depth and its 1, if
// present, one deeper. With 16, "[1]" puts the 1 at depth 17 while "[]" stays at 16.
std::string nested(int depth, bool innermostEmpty) {
    std::string value = innermostEmpty ? "[]" : "[1]";
    for (int i = 0; i < depth; ++i) value = "[" + value + "]";
    return R"({"wireFamily":"vesk.helper.xpc.v1","majorVersion":1,"clientNonce":"n","x":)" + value + "}";
}

TEST(HandshakeCodec, DecodingRefusesEachFaultWithItsError) {
    const std::string padded = hello("1", "\"" + std::string(128, 'a') + "\"");
    // Spaces after the object are allowed, so padding changes the size and nothing else. The nonce
    // has 128 characters, the longest accepted.
    const std::string exactly4096 = padded + std::string(4096 - padded.size(), ' ');
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<Error> expected;  // none: accepted
    };
    // Several rows rest on the order of checks. 4097 opening braces are oversized, not malformed,
    // so the size comes first. The empty container at depth 16 has an extra key, and unknownField
    // shows that the scan accepted it. Among the numbers, 18446744073709551617 is 2^64 + 1, which
    // would wrap to the supported major 1 if overflow went unnoticed, and 1e19 fits an unsigned
    // but not a signed 64-bit integer.
    const Case cases[] = {
        {"4096 bytes", exactly4096, std::nullopt},
        {"4097 bytes", exactly4096 + " ", Error::oversized},
        {"4097 bytes of garbage", std::string(4097, '{'), Error::oversized},
        {"empty", "", Error::malformed},
        {"an array", "[1]", Error::malformed},
        {"trailing bytes", hello("1") + "x", Error::malformed},
        {"trailing comma", R"({"wireFamily":"vesk.helper.xpc.v1","majorVersion":1,"clientNonce":"n",})", Error::malformed},
        {"raw control byte in a string", hello("1", "\"a\x01\""), Error::malformed},
        {"invalid UTF-8 in a key", "{\"\xff\":1}", Error::malformed},
        {"number with a leading zero", hello("01"), Error::malformed},
        {"family twice", R"({"wireFamily":"a","wireFamily":"b","majorVersion":1,"clientNonce":"n"})", Error::duplicateField},
        {"escaped spelling of a key twice", R"({"wireFamily":"a","wire\u0046amily":"b","majorVersion":1,"clientNonce":"n"})",
         Error::duplicateField},
        {"escaped spelling of a key", R"({"wire\u0046amily":"vesk.helper.xpc.v1","majorVersion":1,"clientNonce":"n"})",
         std::nullopt},
        {"missing nonce", R"({"wireFamily":"vesk.helper.xpc.v1","majorVersion":1})", Error::unknownField},
        {"an added key", R"({"wireFamily":"vesk.helper.xpc.v1","majorVersion":1,"clientNonce":"n","x":1})",
         Error::unknownField},
        {"major 2", hello("2"), Error::unsupportedWire},
        {"major -1", hello("-1"), Error::unsupportedWire},
        {"major true", hello("true"), Error::malformed},
        {"major \"1\"", hello("\"1\""), Error::malformed},
        {"major 1.0", hello("1.0"), std::nullopt},
        {"major 0.1e1", hello("0.1e1"), std::nullopt},
        {"major 100e-2", hello("100e-2"), std::nullopt},
        {"major 1.5", hello("1.5"), Error::malformed},
        {"major 1.0000000000000000001", hello("1.0000000000000000001"), Error::malformed},
        {"major beyond 64 bits", hello("18446744073709551617"), Error::malformed},
        {"major 2^63", hello("9223372036854775808"), Error::malformed},
        {"major 1e19", hello("1e19"), Error::malformed},
        {"nonce of 129 characters", hello("1", "\"" + std::string(129, 'a') + "\""), Error::invalidToken},
        {"nonce \"a b\"", hello("1", "\"a b\""), Error::invalidToken},
        {"nonce a number", hello("1", "5"), Error::malformed},
        {"value at depth 17", nested(16, false), Error::malformed},
        {"empty container at depth 16", nested(16, true), Error::unknownField},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = HandshakeCodec::decodeHello(c.bytes);
        if (!c.expected) {
            EXPECT_TRUE(decoded.ok());
            continue;
        }
        // Stops the test here on an unexpected success, since the lines below read the error.
        ASSERT_FALSE(decoded.ok());
        // The error is a variant, and std::get would throw if it held a parser error instead.
        ASSERT_TRUE(std::holds_alternative<Error>(decoded.error()));
        EXPECT_EQ(std::get<Error>(decoded.error()), *c.expected);
    }
}

TEST(HandshakeCodec, ParserErrorsAndUnsignedReadingReachTheCaller) {
    // The scanner accepts the number; the parser refuses its magnitude.
    const auto huge = HandshakeCodec::decodeHello(hello("1e400"));
    ASSERT_FALSE(huge.ok());
    EXPECT_TRUE(std::holds_alternative<json::ParseError>(huge.error()));

    // The literal goes in without quotes, so the cases can try any JSON value as the expiry.
    const auto expires = [](std::string_view literal) {
        return HandshakeCodec::decodeChallenge(R"({"challengeID":"c","challengeNonce":"n","expiresAt":)" +
                                               std::string(literal) + "}");
    };
    EXPECT_EQ(expires("18446744073709551615")->expiresAt(), 18446744073709551615u);
    // The same literal is refused as a major version above; here the unsigned reading has room for
    // it.
    EXPECT_EQ(expires("1e19")->expiresAt(), 10000000000000000000u);
    EXPECT_EQ(expires("-0")->expiresAt(), 0u);
    // The first literal is 2^64, one more than the largest accepted value.
    for (const char* bad : {"18446744073709551616", "-1", "2.5", "false"})
        EXPECT_EQ(std::get<Error>(expires(bad).error()), Error::malformed) << bad;

    // A reply's capability is judged before its request identifier.
    const auto reply = HandshakeCodec::decodeAuthenticatedReply(
        R"({"helperBuildID":"h","majorVersion":1,"receiptDigest":"r","requestID":7,"wireFamily":"other"})");
    // The request identifier is the number 7, which would give malformed if it were read first;
    // the foreign wire family wins.
    EXPECT_EQ(std::get<Error>(reply.error()), Error::unsupportedWire);
}

TEST(HandshakeReceiptBinding, DigestsTheFramedFieldsAfterItsChecks) {
    const std::string controller = StableHash::hashString("controller");
    const std::string helper = StableHash::hashString("helper");
    const auto replay = HandshakeReplayReceiptReference::make(1, StableHash::hashString("claim"),
                                                              StableHash::hashString("receipt"), 77).value();
    // The request has to echo the challenge's ID and nonce; the two file-level constants do.
    const auto binding = HandshakeReceiptBindingV2::make(request, challenge, controller, "helper-2", helper, replay);
    ASSERT_TRUE(binding);
    LengthFraming expected;
    // The length 26 is 25 characters plus the NUL, which belongs to the hashed prefix.
    expected.raw(std::string_view("VESK-HANDSHAKE-RECEIPT-V2\0", 26)).u64(2).field("helper").field("vesk.helper.xpc.v1");
    // Order and kind both matter: numbers go in through u64() and strings through field(), in the
    // sequence the binding uses, and a swap would change the digest.
    expected.u64(1).field("req-1").field("nonce-1").field("ch-1").field("cn-1").u64(18446744073709551615u);
    expected.field("build.7").field(controller).field("helper-2").field(helper).u64(1);
    expected.field(StableHash::hashString("claim")).field(StableHash::hashString("receipt")).u64(77);
    EXPECT_EQ(binding->digest(), expected.sha256Hex());

    const auto otherNonce = HandshakeChallenge::make("ch-1", "cn-2", 5).value();
    std::string upper = controller;
    // The length stays the same, so the upper-case digit is the only fault.
    upper[0] = 'A';
    // The binding mismatch is found before any digest shape.
    EXPECT_EQ(HandshakeReceiptBindingV2::make(request, otherNonce, "bad", "helper-2", helper, replay).error(),
              Error::challengeBindingMismatch);
    EXPECT_EQ(HandshakeReceiptBindingV2::make(request, challenge, upper, "helper-2", helper, replay).error(),
              Error::invalidToken);
    EXPECT_EQ(HandshakeReceiptBindingV2::make(request, challenge, controller, "a b", helper, replay).error(),
              Error::invalidToken);
    // The first argument is the only bad one here; the digests are well formed. The next case
    // keeps 1 and shortens the first digest to 63 digits instead.
    EXPECT_EQ(HandshakeReplayReceiptReference::make(2, StableHash::hashString("c"), StableHash::hashString("r"), 0).error(),
              Error::malformed);
    EXPECT_EQ(HandshakeReplayReceiptReference::make(1, StableHash::hashString("c").substr(1), StableHash::hashString("r"), 0)
                  .error(),
              Error::malformed);
}

TEST(HandshakeMessages, FactoriesCheckWireThenTokens) {
    // The empty strings would be refused as tokens too, so this error shows that the wire is
    // checked before them.
    EXPECT_EQ(AuthenticatedHandshakeRequest::make("other", 1, "", "", "", "", "").error(), Error::unsupportedWire);
    EXPECT_EQ(AuthenticatedHandshakeRequest::make("vesk.helper.xpc.v1", 1, "n", "c", "c", "r", "b/1").error(),
              Error::invalidToken);
    EXPECT_EQ(HandshakeChallenge::make("c:1", "n", 0).error(), Error::invalidToken);
    EXPECT_EQ(HandshakePeerBinding::make("peer", "é").error(), Error::invalidToken);
    // The upper limit of a token's length is still accepted; the codec cases above refuse 129
    // characters.
    EXPECT_TRUE(HandshakeWire::isToken(std::string(128, 'Z')));
    // The first two bindings are equal and collapse into one. The third has the same strings
    // swapped and must stay distinct, so equality has to respect which field holds which.
    const std::unordered_set<HandshakePeerBinding> bindings = {HandshakePeerBinding::make("peer", "conn").value(),
                                                               HandshakePeerBinding::make("peer", "conn").value(),
                                                               HandshakePeerBinding::make("conn", "peer").value()};
    EXPECT_EQ(bindings.size(), 2u);
    // The two limits differ, so mixing them up in the constructor would be noticed.
    const InMemoryHandshakeChallengeReplayModel model(8, 32);
    EXPECT_EQ(model.maximumPending(), 8);
    EXPECT_EQ(model.maximumReplayClaims(), 32);
}

}  // namespace
}  // namespace vesk

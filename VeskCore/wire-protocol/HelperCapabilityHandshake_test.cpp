/*
 * Pins down how the capability handshake and the begin-session answer are built, encoded and
 * decoded. `make` examines its arguments and returns a named error, while plain JSON decoding lets
 * the same bad values through, so a decoded object proves nothing about its contents. The request
 * has a third path, `decodeStrict`, which also polices the shape of the document and reports bad
 * values with the same errors as `make`. Several faulty documents are edits of one valid encoding,
 * so a failing row points at a single rule.
 */
#include "VeskCore/wire-protocol/HelperCapabilityHandshake.hpp"

#include <gtest/gtest.h>

#include <string>

#include "VeskCore/network-state/testing/JsonEdit.hpp"
#include "VeskCore/wire-protocol/testing/WireFixtures.hpp"

namespace vesk {
namespace {

using Error = HelperWireProtocolError;
using testing::editedJSON;
using testing::outcome;

// Drops the built value and keeps the error, with nullopt for success, so that requests and
// responses, which are different types, fit in one table column.
template <class R>
std::optional<Error> refusal(const Result<R, Error>& result) {
    if (result.ok()) return std::nullopt;
    return result.error();
}

// The request given an empty identifier and version 2 breaks two rules and must report the
// protocol, which fixes the order of the checks. A request names a bad identifier as
// missingRequestIdentity, but a response answers unsupportedProtocol for bad identifiers as well.
TEST(HelperCapabilityHandshake, ConstructorsCheckTheProtocolThenTheIdentities) {
    using Request = HelperCapabilityHandshakeRequest;
    using Response = HelperCapabilityHandshakeResponse;
    // The longest identifier accepted; the row that appends one more "b" reaches 129 characters
    // and is refused.
    const std::string longest(128, 'b');
    const struct {
        const char* name;
        std::optional<Error> result;
        std::optional<Error> expected;
    } cases[] = {
        {"request", refusal(Request::make("request-1", "build-1")), std::nullopt},
        {"request with 128-character identifier", refusal(Request::make(longest, "build-1")), std::nullopt},
        {"request with 129-character identifier", refusal(Request::make(longest + "b", "build-1")),
         Error::missingRequestIdentity},
        {"request identifier with a space", refusal(Request::make("a b", "build-1")), Error::missingRequestIdentity},
        {"build identifier with a slash", refusal(Request::make("request-1", "build/1")), Error::missingRequestIdentity},
        {"protocol before identities", refusal(Request::make("", "build-1", "vesk.helper.xpc.v1", 2)),
         Error::unsupportedProtocol},
        {"request of another family", refusal(Request::make("request-1", "build-1", "vesk.helper.xpc.v2", 1)),
         Error::unsupportedProtocol},
        {"response", refusal(Response::make("instance-1", "build-1")), std::nullopt},
        {"response with an empty build", refusal(Response::make("instance-1", "")), Error::unsupportedProtocol},
        {"response with a bad instance", refusal(Response::make("a:b", "build-1")), Error::unsupportedProtocol},
        {"response of version 2", refusal(Response::make("instance-1", "build-1", "vesk.helper.xpc.v1", 2)),
         Error::unsupportedProtocol},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
}

TEST(HelperBeginSessionResult, NeedsASequenceInRangeAndTokens) {
    // Varies just the sequence and the epoch and keeps the other fields acceptable, so a refusal
    // can come from nothing else.
    const auto result = [](std::int64_t sequence, std::string epoch = "epoch-1") {
        return refusal(HelperBeginSessionResult::make({"vesk-session-1", "policy-1", epoch, sequence, "barrier-1"}));
    };
    EXPECT_EQ(result(1), std::nullopt);
    EXPECT_EQ(result(1000000000), std::nullopt);
    // Together with the two accepted values above, 0 and 1000000001 fix both ends of the range: 1
    // and 1000000000 are inside, their outer neighbours are not.
    for (std::int64_t sequence : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1000000001}})
        EXPECT_EQ(result(sequence), Error::invalidBinding) << sequence;
    EXPECT_EQ(result(1, ""), Error::invalidBinding);

    // Plain decoding of the answer and the result checks nothing.
    auto response = json::decode<HelperCapabilityHandshakeResponse>(
        R"({"wireFamily":"other","majorVersion":7,"helperInstanceID":"","helperBuildID":"a b"})");
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->majorVersion(), 7);
    // Sequence 0 decodes here although `make` refused it above.
    auto begun = json::decode<HelperBeginSessionResult>(
        R"({"sessionID":"s","policyHash":"p","helperIssuedSessionEpoch":"e","nextTransitionSequence":0,"barrierHash":"b"})");
    ASSERT_TRUE(begun.ok());
    auto made = HelperBeginSessionResult::make({"s", "p", "e", 5, "b"});
    ASSERT_TRUE(made.ok());
    // Compares the whole text, so the order of the keys is part of what is fixed, not just their
    // presence.
    EXPECT_EQ(*json::encode(*made),
              R"({"sessionID":"s","policyHash":"p","helperIssuedSessionEpoch":"e","nextTransitionSequence":5,"barrierHash":"b"})");
    auto back = json::decode<HelperBeginSessionResult>(*json::encode(*made));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, *made);
}

TEST(HelperCapabilityHandshakeRequest, StrictDecodingHasTheShapeOfTheRequests) {
    auto request = HelperCapabilityHandshakeRequest::make("request-1", "build-1");
    ASSERT_TRUE(request.ok());
    // The starting point for the edited documents below, each of which differs from it in one key.
    const std::string valid = *request->encoded();
    EXPECT_EQ(valid, R"({"wireFamily":"vesk.helper.xpc.v1","majorVersion":1,"requestID":"request-1","divezeravaBuildID":"build-1"})");
    auto back = HelperCapabilityHandshakeRequest::decodeStrict(valid);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, *request);

    // The repeated identifier is reported as duplicateField although that document also lacks
    // keys, so repetition is found before the key set is judged. A missing key and a surplus key
    // both give unknownField, because the set must match exactly. Wrong types surface as decoding
    // errors, and unacceptable values of the right type as the request's own errors.
    const struct {
        const char* name;
        std::string document;
        std::string expected;
    } cases[] = {
        {"request identifier twice", R"({"requestID":"a","wireFamily":"x","requestID":"a"})", "duplicateField"},
        {"not JSON", "{", "invalidPayload"},
        {"too large", std::string(262145, ' '), "invalidPayload"},
        {"array", R"(["wireFamily"])", "invalidPayload"},
        {"scalar", "true", "parse error"},
        {"no build identifier", editedJSON(valid, {"divezeravaBuildID"}, std::nullopt), "unknownField"},
        {"a fifth key", editedJSON(valid, {"helperBuildID"}, json::Value("b")), "unknownField"},
        {"major version as text", editedJSON(valid, {"majorVersion"}, json::Value("1")), "decoding error"},
        {"build identifier with a slash", editedJSON(valid, {"divezeravaBuildID"}, json::Value("a/b")),
         "missingRequestIdentity"},
        {"major version 2", editedJSON(valid, {"majorVersion"}, json::Value(std::int64_t{2})), "unsupportedProtocol"},
    };
    for (const auto& c : cases) {
        auto decoded = HelperCapabilityHandshakeRequest::decodeStrict(c.document);
        // No row expects "accepted", so a document that slips through fails with a readable text
        // instead of reading an error that is not there.
        EXPECT_EQ(decoded.ok() ? "accepted" : outcome(decoded.error()), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace vesk

/*
 * Exercises requests through `make`, `decodeStrict` and `encoded`, mostly with tables of named
 * cases. The cases start from fixtures that are valid as they stand and change one detail, so the
 * expected refusal can be traced to that change. Other cases plant two faults at once to pin which
 * check runs first. Results are reduced to an optional error or to a short outcome text, which
 * lets accepted and refused cases share one comparison. The remaining tests cover equality, round
 * trips and indifference to layout.
 */
#include "VeskCore/wire-protocol/HelperWireRequest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VeskCore/network-state/testing/JsonEdit.hpp"
#include "VeskCore/wire-protocol/testing/WireFixtures.hpp"

namespace vesk {
namespace {

using Error = HelperWireProtocolError;
using T = HelperTransition;
using testing::bindingFor;
using testing::editedJSON;
using testing::outcome;
using testing::validDocument;
using testing::validPayload;

Result<HelperWireRequest, HelperWireProtocolError> build(const std::string& requestID, const std::string& key,
                                                         HelperWireBinding binding, HelperTransition transition,
                                                         HelperWirePayload payload) {
    // Going through `make` means the family and major version are right in every case, so a
    // foreign protocol is tested only by the decoding table further down.
    return HelperWireRequest::make(requestID, key, std::move(binding), transition, std::move(payload));
}

// An empty optional means the request was accepted, so one equality check serves accepted and
// refused cases alike.
std::optional<Error> refusal(const Result<HelperWireRequest, HelperWireProtocolError>& result) {
    if (result.ok()) return std::nullopt;
    return result.error();
}

TEST(HelperWireRequest, EnvelopeStepsRunInOrderAndReportTheFirstFailure) {
    const HelperWirePayload verify = validPayload(T::verify);
    const HelperWireBinding bound = testing::snapshotBinding();
    // A copy of the valid binding with one field cleared, so that the binding step is the one that
    // refuses it.
    SnapshotBoundSessionBinding noSnapshot = testing::snapshotBinding();
    noSnapshot.snapshotHash = "";
    // Still a VERIFY payload, so it passes the transition comparison and is stopped by the
    // payload's own rules.
    const HelperWirePayload badVerify = VerifyRequest{"", "gate_a", true};
    // The longest identifier accepted. Appending a single `r` makes 129 characters, which is
    // refused, so the two cases fix the limit from both sides.
    const std::string longest(128, 'r');

    // The requests are built while the table is initialised, and the loop below only compares.
    // Cases such as "identity before binding" and "invalid payload before pairing" carry two
    // faults and expect the error of the earlier step. The last case has the right binding kind
    // but names `vesk-session-2`, so it gets past the pairing and is refused by the payload's
    // comparison with the binding.
    const struct {
        const char* name;
        Result<HelperWireRequest, HelperWireProtocolError> result;
        std::optional<Error> expected;
    } cases[] = {
        {"128-character request identifier", build(longest, "k", bound, T::verify, verify), std::nullopt},
        {"129-character request identifier", build(longest + "r", "k", bound, T::verify, verify), Error::missingRequestIdentity},
        {"empty request identifier", build("", "k", bound, T::verify, verify), Error::missingRequestIdentity},
        {"request identifier with a space", build("a b", "k", bound, T::verify, verify), Error::missingRequestIdentity},
        {"request identifier with an accent", build("r\xC3\xA9q", "k", bound, T::verify, verify), Error::missingRequestIdentity},
        {"idempotency key with a slash", build("r", "k/1", bound, T::verify, verify), Error::missingRequestIdentity},
        {"identity before binding", build("", "k", noSnapshot, T::verify, verify), Error::missingRequestIdentity},
        {"binding without snapshot", build("r", "k", noSnapshot, T::verify, verify), Error::invalidBinding},
        {"binding before payload", build("r", "k", noSnapshot, T::verify, badVerify), Error::invalidBinding},
        {"payload of another transition", build("r", "k", bound, T::verify, validPayload(T::stopRoutingSession)),
         Error::transitionPayloadMismatch},
        {"invalid payload before pairing", build("r", "k", testing::initiationBinding(), T::verify, badVerify),
         Error::invalidPayload},
        {"BEGIN_SESSION with pre-snapshot binding",
         build("r", "k", testing::preSnapshotBinding(), T::beginSession, validPayload(T::beginSession)),
         Error::bindingPayloadMismatch},
        {"TAKE_SNAPSHOT with snapshot-bound binding", build("r", "k", bound, T::takeSnapshot, validPayload(T::takeSnapshot)),
         Error::bindingPayloadMismatch},
        {"VERIFY with initiation binding", build("r", "k", testing::initiationBinding(), T::verify, verify),
         Error::bindingPayloadMismatch},
        {"payload of another session",
         build("r", "k", bound, T::armEmergencyBarrier,
               ArmEmergencyBarrierRequest{"vesk-session-2", testing::policyHash, testing::snapshotHash, "b", "p"}),
         Error::bindingPayloadMismatch},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.result), c.expected) << c.name;
}

TEST(HelperWireRequest, BindingsNeedTokensAndASequenceInRange) {
    const struct {
        // Both ends of the range are tested with their neighbours: 0 and 1, then 1000000000 and
        // 1000000001. The type is signed, so a negative value is tried as well.
        std::int64_t sequence;
        bool valid;
    } sequences[] = {{0, false}, {-1, false}, {1, true}, {1000000000, true}, {1000000001, false}};
    // Each number goes into both binding kinds that carry a sequence, so the two cannot drift
    // apart in their limits.
    for (const auto& s : sequences) {
        EXPECT_EQ(HelperWireBinding(testing::preSnapshotBinding(s.sequence)).isValid(), s.valid) << s.sequence;
        EXPECT_EQ(HelperWireBinding(testing::snapshotBinding(s.sequence)).isValid(), s.valid) << s.sequence;
    }
    SnapshotBoundSessionBinding binding = testing::snapshotBinding();
    // Letters of both cases, digits, `-`, `_` and `.` all pass in a token, but the colon below
    // does not, so a hash with a `sha256:` prefix is refused.
    binding.policyHash = "ABC-def_0.9";
    EXPECT_TRUE(HelperWireBinding(binding).isValid());
    binding.policyHash = "sha256:abc";
    EXPECT_FALSE(HelperWireBinding(binding).isValid());
    // Starts again from a valid fixture, so the sequence stays in range and the cleared epoch
    // alone decides the result.
    PreSnapshotSessionBinding epoch = testing::preSnapshotBinding();
    epoch.sessionEpoch = "";
    EXPECT_FALSE(HelperWireBinding(epoch).isValid());
    EXPECT_FALSE(HelperWireBinding(SessionInitiationBinding{"s", ""}).isValid());
    // Compared with a literal, so that a change to the shared limit shows up here.
    EXPECT_EQ(PreSnapshotSessionBinding::maximumTransitionSequence, 1000000000);
}

TEST(HelperWireRequest, EqualArgumentsGiveEqualRequestsAndTheKeyCounts) {
    // The two requests are built separately, so this compares the members' values through the
    // defaulted operator.
    EXPECT_EQ(testing::validRequest(T::verify), testing::validRequest(T::verify));
    // Valid in itself, but its idempotency key differs from the fixture's. The key is part of
    // equality, so two requests for the same work under different keys are not equal.
    auto other = HelperWireRequest::make("request-1", "idempotency-2", bindingFor(T::verify), T::verify,
                                         validPayload(T::verify));
    ASSERT_TRUE(other.ok());
    EXPECT_NE(*other, testing::validRequest(T::verify));
    // Neither value was passed in: `make` supplies both. The literals pin what goes on the wire.
    EXPECT_EQ(other->wireFamily(), "vesk.helper.xpc.v1");
    EXPECT_EQ(other->majorVersion(), 1);
}

TEST(HelperWireRequest, EveryKindEncodesToBytesThatDecodeStrictlyToAnEqualRequest) {
    // Free texts holding what the strict reader refuses raw or reads as a
    // line break, a slash, and characters beyond the basic plane.
    const std::string awkward = "a/b \x7F\xC2\x80\xC2\x85\xC2\x9F\xE2\x80\xA8\xE2\x80\xA9\xEF\xBF\xBE\xEF\xBF\xBF"
                                " \xC3\xA9\xF0\x9F\x98\x80 \"quoted\"\\\t\n";
    // Runs over the enum itself, so a newly added transition is tested here too and needs a valid
    // fixture.
    for (HelperTransition transition : allCases<HelperTransition>()) {
        const HelperWireRequest request = testing::validRequest(transition);
        auto text = request.encoded();
        ASSERT_TRUE(text.ok());
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. It pins the order of the first keys and the absence of spaces between them.
        EXPECT_EQ(text->rfind(R"({"wireFamily":"vesk.helper.xpc.v1","majorVersion":1,"requestID":"request-1",)", 0), 0u);
        auto back = HelperWireRequest::decodeStrict(*text);
        ASSERT_TRUE(back.ok()) << rawValue(transition) << ": " << outcome(back.error());
        EXPECT_EQ(*back, request);
    }
    // `std::get` throws if the fixture holds another payload type, so a wrong fixture fails the
    // test instead of being edited by mistake.
    auto claim = std::get<ClaimRoutingInterfaceRequest>(validPayload(T::claimRoutingInterface).value());
    // The fields given the awkward text here and below are not bound by the token rules: the
    // payloads still pass the validation in `make`.
    claim.subnet.dhcpRangeStart = awkward;
    claim.controlledInterface.linkLayerKind = awkward;
    auto dhcp = std::get<StartPrivateDHCPRequest>(validPayload(T::startPrivateDHCP).value());
    dhcp.dhcp.configurationPath = awkward;
    dhcp.dhcp.offeredDNSServers = {awkward};
    auto dns = std::get<StartRestrictedDNSRequest>(validPayload(T::startRestrictedDNS).value());
    dns.resolver.allowedQNames = {awkward, "apple.com"};
    auto nat = std::get<ConfigureForwardingAndNATRequest>(validPayload(T::configureForwardingAndNAT).value());
    nat.forwardingNAT.sessionCIDR = awkward;
    // The transition is taken from each payload and all four go with the snapshot-bound binding,
    // so the pairing and transition checks pass and the text is the only unusual part.
    for (const HelperWirePayload& payload :
         {HelperWirePayload(claim), HelperWirePayload(dhcp), HelperWirePayload(dns), HelperWirePayload(nat)}) {
        auto request = HelperWireRequest::make("request-1", "idempotency-1", testing::snapshotBinding(),
                                               payload.transition(), payload);
        ASSERT_TRUE(request.ok());
        const std::string text = *request->encoded();
        // The slash in the awkward text must be written plainly, not as a backslash and a slash.
        EXPECT_EQ(text.find("\\/"), std::string::npos);
        EXPECT_NE(text.find("\\u007f\\u0080\\u0085\\u009f\\u2028\\u2029\\ufffe\\uffff \xC3\xA9\xF0\x9F\x98\x80"),
                  std::string::npos)
            << text;
        auto back = HelperWireRequest::decodeStrict(text);
        ASSERT_TRUE(back.ok()) << rawValue(payload.transition()) << ": " << outcome(back.error());
        // Shows that the escapes are undone on reading, so escaping changes the bytes on the wire
        // but not the request.
        EXPECT_EQ(*back, *request);
    }
}

// A document of the given size in bytes: a valid request padded with spaces.
std::string paddedTo(std::size_t size) {
    std::string text = validDocument();
    // Trailing spaces are JSON whitespace, so only the length changes. `size` must not be below
    // the length of the valid document, or the unsigned subtraction wraps round. The cases below
    // use it to show that 262144 bytes are accepted and 262145 are not.
    text.append(size - text.size(), ' ');
    return text;
}

TEST(HelperWireRequest, StrictDecodingRefusesInTheDocumentedOrder) {
    // The VERIFY document is the base for most edits; the other three supply a nested plan or a
    // payload without a session field.
    const std::string valid = validDocument(T::verify);
    const std::string claim = validDocument(T::claimRoutingInterface);
    const std::string dhcp = validDocument(T::startPrivateDHCP);
    const std::string restore = validDocument(T::restoreSnapshot);
    // Used where an object or text is expected, and as the value of keys that should not be there.
    const json::Value number(std::int64_t{1});
    // A repeated key spliced in right after an object's opening brace.
    const auto repeated = [](std::string text, const std::string& after, const std::string& member) {
        // With `{` as the anchor, found at index 0, the member and its comma go in at index 1,
        // ahead of the object's own members. The later original then makes the key a duplicate.
        const auto at = text.find(after);
        EXPECT_NE(at, std::string::npos) << after;
        return text.insert(at + after.size(), member + ",");
    };

    // The cases follow the stages of decoding: the reader's screening, key sets and tags, typed
    // decoding, then validation. Those with two faults pin the order between stages, as when a
    // repeated key outranks a missing one. The final case replaces the binding's kind and value
    // together, so the key sets still fit and only the pairing with the transition can refuse it.
    const struct {
        const char* name;
        // The integer cases sit outside the signed 64-bit range: 1 shifted left by 63 is
        // 9223372036854775808, one more than the largest value. They must fail to decode, not wrap
        // to a negative number.
        std::string document;
        // Either "accepted" or the text `outcome` gives for the error: a protocol error's case
        // name, or a general label for a parse or decoding error of the JSON layer.
        std::string expected;
    } cases[] = {
        {"valid", valid, "accepted"},
        {"empty input", "", "invalidPayload"},
        {"262144 bytes", paddedTo(262144), "accepted"},
        {"262145 bytes", paddedTo(262145), "invalidPayload"},
        {"not UTF-8", editedJSON(valid, {"requestID"}, json::Value("r\xFF")), "invalidPayload"},
        {"malformed and repeating a key", R"({"a":1,"a":2)", "invalidPayload"},
        {"top-level key repeated", repeated(valid, "{", R"("requestID":"other")"), "duplicateField"},
        {"key repeated in a DHCP plan despite a missing key",
         editedJSON(repeated(dhcp, R"("dhcp":{)", R"("offeredRouterIPv4":"x")"), {"transition"}, std::nullopt),
         "duplicateField"},
        {"top-level number", "1", "parse error"},
        {"top-level string", R"("text")", "parse error"},
        {"empty array", "[]", "invalidPayload"},
        {"no payload key", editedJSON(valid, {"payload"}, std::nullopt), "unknownField"},
        {"an eighth key", editedJSON(valid, {"extra"}, json::Value(true)), "unknownField"},
        {"eighth key and no binding object", editedJSON(editedJSON(valid, {"extra"}, json::Value(true)), {"binding"}, number),
         "unknownField"},
        {"binding not an object", editedJSON(valid, {"binding"}, number), "invalidPayload"},
        {"binding without value", editedJSON(valid, {"binding", "value"}, std::nullopt), "invalidPayload"},
        {"binding value not an object", editedJSON(valid, {"binding", "value"}, json::Value("x")), "invalidPayload"},
        {"binding kind a number", editedJSON(valid, {"binding", "kind"}, number), "invalidPayload"},
        {"payload kind missing", editedJSON(valid, {"payload", "kind"}, std::nullopt), "invalidPayload"},
        {"payload value not an object", editedJSON(valid, {"payload", "value"}, json::Value()), "invalidPayload"},
        {"payload shape before binding keys",
         editedJSON(editedJSON(valid, {"binding", "extra"}, number), {"payload", "kind"}, number), "invalidPayload"},
        {"binding with a third key", editedJSON(valid, {"binding", "extra"}, number), "unknownField"},
        {"binding kind in lower case", editedJSON(valid, {"binding", "kind"}, json::Value("snapshot_bound_session")),
         "unknownBindingTag"},
        {"binding value with an extra key", editedJSON(valid, {"binding", "value", "extra"}, number), "unknownField"},
        {"binding value without a key", editedJSON(valid, {"binding", "value", "sessionEpoch"}, std::nullopt),
         "unknownField"},
        {"binding keys before payload kind",
         editedJSON(editedJSON(valid, {"binding", "value", "extra"}, number), {"payload", "kind"}, json::Value("VERIFYING")),
         "unknownField"},
        {"payload with a third key", editedJSON(valid, {"payload", "extra"}, number), "unknownField"},
        {"payload kind not a transition", editedJSON(valid, {"payload", "kind"}, json::Value("VERIFYING")),
         "unknownPayloadTag"},
        {"restore value with a session", editedJSON(restore, {"payload", "value", "sessionID"}, json::Value("s")),
         "unknownField"},
        {"payload value without a key", editedJSON(valid, {"payload", "value", "verificationProfileID"}, std::nullopt),
         "unknownField"},
        {"unknown transition", editedJSON(valid, {"transition"}, json::Value("VERIFYING")), "decoding error"},
        {"major version as text", editedJSON(valid, {"majorVersion"}, json::Value("1")), "decoding error"},
        {"major version beyond 64 bits", editedJSON(valid, {"majorVersion"}, json::Value(std::uint64_t{1} << 63)),
         "decoding error"},
        {"sequence beyond 64 bits",
         editedJSON(valid, {"binding", "value", "transitionSequence"}, json::Value(std::uint64_t{18446744073709551615u})),
         "decoding error"},
        {"wrong type in a nested plan",
         editedJSON(claim, {"payload", "value", "subnet", "cidr"}, json::Value(false)), "decoding error"},
        {"request identifier null", editedJSON(valid, {"requestID"}, json::Value()), "decoding error"},
        {"major version 2", editedJSON(valid, {"majorVersion"}, json::Value(std::int64_t{2})), "unsupportedProtocol"},
        {"family differing in its last digit", editedJSON(valid, {"wireFamily"}, json::Value("vesk.helper.xpc.v2")),
         "unsupportedProtocol"},
        {"bad idempotency key", editedJSON(valid, {"idempotencyKey"}, json::Value("a b")), "missingRequestIdentity"},
        {"sequence zero", editedJSON(valid, {"binding", "value", "transitionSequence"}, json::Value(std::int64_t{0})),
         "invalidBinding"},
        {"transition and payload disagree", editedJSON(valid, {"transition"}, json::Value("STOP_ROUTING_SESSION")),
         "transitionPayloadMismatch"},
        {"invalid payload", editedJSON(valid, {"payload", "value", "expectedStateHash"}, json::Value("")),
         "invalidPayload"},
        {"binding of another stage",
         editedJSON(editedJSON(valid, {"binding", "kind"}, json::Value("SESSION_INITIATION")), {"binding", "value"},
                    json::Value(json::Object{{"sessionID", "s"}, {"policyHash", "p"}})),
         "bindingPayloadMismatch"},
    };
    for (const auto& c : cases) {
        auto decoded = HelperWireRequest::decodeStrict(c.document);
        // The error is read only when decoding failed, and the case name is printed because the
        // outcome text alone would not identify the case.
        EXPECT_EQ(decoded.ok() ? "accepted" : outcome(decoded.error()), c.expected) << c.name;
    }
}

TEST(HelperWireRequest, KeyOrderAndSpacingDoNotMatter) {
    const std::string valid = validDocument(T::startRestrictedDNS);
    auto tree = json::parse(valid);
    ASSERT_TRUE(tree.ok());
    // Written from the parsed tree, so the content is the same as in `valid` and only the layout
    // can differ.
    const std::string sorted = json::write(*tree, json::WriteOptions{true, false});
    std::string spaced;
    for (char c : sorted) {
        spaced.push_back(c);
        // Puts a line break and two spaces after each of these characters, so `"majorVersion":1`
        // has its number on the next line. The loop does not notice string boundaries, so the
        // chosen document must hold none of them inside a string, where a raw line break is not
        // valid JSON.
        if (c == ',' || c == ':' || c == '{') spaced += "\n  ";
    }
    // Decoded from the untouched document, this is the reference that both rewritten texts must
    // equal.
    auto expected = HelperWireRequest::decodeStrict(valid);
    ASSERT_TRUE(expected.ok());
    for (const std::string& text : {sorted, spaced}) {
        auto decoded = HelperWireRequest::decodeStrict(text);
        ASSERT_TRUE(decoded.ok()) << text;
        EXPECT_EQ(*decoded, *expected);
    }
}

}  // namespace
}  // namespace vesk

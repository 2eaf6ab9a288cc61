/*
 * Tests how an upstream answer is judged and how its TTLs are capped. The acceptance tests build a
 * response, run it through acceptedResponse at the fixed time t0, and compare addresses and
 * authorisations with expiries written as seconds after t0. The capping tests work on raw bytes
 * instead: they compute where each TTL lies and check that nothing else moved. Messages that
 * cannot be built with the helpers are decoded from base64 text.
 */
#include "dns-gate/logic/DNSAcceptedResponse.hpp"

#include "dns-gate/logic/DNSPolicy.hpp"
#include "dns-gate/testing/TestDNSMessage.hpp"
#include "dns-gate/logic/GateTestTime.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vesk::dnsgate {
namespace {

using namespace testing;

// Baseline policy for the acceptance tests: TTLs capped at 300 s, four passes over the CNAME
// records, and no address ranges, so an address is judged only by its owner name. Tests copy it
// and change the one setting they are about.
DNSPolicySettings activationSettings() {
    DNSPolicySettings settings;
    settings.allowedNames = {"gs.example.com"};
    settings.allowedCNAMESuffixes = {"example.com", "example-cdn.net"};
    settings.maxTTLSeconds = 300;
    settings.maxCNAMEHops = 4;
    settings.identity = "policy.test";
    return settings;
}

// Parsing a built query gives the question the same id and lowercased name that acceptedResponse
// later reads out of the response.
DNSQuestion askedQuestion(const std::string& name = "gs.example.com") {
    return DNSWire::parseQuery(testing::query(name)).value();
}

Result<DNSAcceptedResponse, DNSGateError> accept(const Bytes& response, const DNSPolicySettings& settings = activationSettings(),
                                                 const DNSQuestion& question = askedQuestion()) {
    return DNSWire::acceptedResponse(response, question, DNSPolicy(settings), t0);
}

// Items must be listed in string order of the address, because acceptedResponse emits its entries
// from a sorted map and vectors compare by position.
std::vector<DNSCacheEntry> entries(std::initializer_list<std::pair<const char*, std::int64_t>> items) {
    std::vector<DNSCacheEntry> result;
    for (const auto& [address, seconds] : items) {
        result.push_back({address, at(seconds)});
    }
    return result;
}

TEST(DNSAnswerAcceptance, AnswersThatDoNotBelongToTheQuestion) {
    const auto a = TestRecord::a("gs.example.com", "17.1.1.1");
    // Each case carries the same usable A record and spoils one header or question field, so only
    // the match against the question can refuse it. For flags, 0x8183 & 0x800F is 0x8003, not
    // 0x8000; 0x0180 & 0x800F is 0.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"other id", TestResponse("gs.example.com").answer(a).id(0x9999).bytes()},
        {"NXDOMAIN", TestResponse("gs.example.com").answer(a).flags(0x8183).bytes()},
        {"SERVFAIL", TestResponse("gs.example.com").answer(a).flags(0x8182).bytes()},
        {"QR clear", TestResponse("gs.example.com").answer(a).flags(0x0180).bytes()},
        {"other name", TestResponse("other.example.com").answer(a).bytes()},
        {"other type", TestResponse("gs.example.com", 28).answer(a).bytes()},
        {"other class", TestResponse("gs.example.com").answer(a).qclass(3).bytes()},
    };
    for (const auto& [label, response] : cases) {
        const auto accepted = accept(response);
        ASSERT_FALSE(accepted) << label;
        EXPECT_EQ(accepted.error(), DNSGateError::upstreamMismatch) << label;
    }
    // Opcode, AA, TC, RD and RA are not examined; names compare after lowercasing.
    EXPECT_TRUE(accept(TestResponse("GS.Example.COM").answer(a).flags(0xFF80).bytes()));
}

TEST(DNSAnswerAcceptance, DamagedAnswers) {
    const Bytes good = TestResponse("gs.example.com").answer(TestRecord::a("gs.example.com", "17.1.1.1")).bytes();
    // The A record's data is last, so one byte less leaves 3 of the 4 bytes its length field
    // promises.
    EXPECT_EQ(accept(Bytes(good.begin(), good.end() - 1)).error(), DNSGateError::malformedPacket);
    // Eleven bytes is one short of the 12-byte header.
    EXPECT_EQ(accept(Bytes(good.begin(), good.begin() + 11)).error(), DNSGateError::malformedPacket);
    // Both questions are intact, so it is their number that is refused, with a different error
    // from damage.
    Bytes twoQuestions = testing::DNSMessageBuilder().header(0x1234, 0x8180, 2, 0).question("gs.example.com").question("x.y").bytes();
    EXPECT_EQ(accept(twoQuestions).error(), DNSGateError::unsupportedQuery);
}

TEST(DNSAnswerAcceptance, AddressesWithCappedExpiry) {
    const Bytes response = TestResponse("gs.example.com")
                               .answer(TestRecord::a("gs.example.com", "17.1.1.1", 86400))
                               .answer(TestRecord::a("gs.example.com", "17.1.1.2", 60))
                               .answer(TestRecord::a("gs.example.com", "17.1.1.2", 120))  // later expiry kept
                               .answer(TestRecord::a("gs.example.com", "17.1.1.3", 0))    // TTL 0: never accepted
                               .answer(testing::TestRecord{"gs.example.com", 1, 1, 60, Bytes(16, 1), ""})  // bad length: skipped
                               .answer(TestRecord::a("unrelated.example.com", "17.1.1.4"))  // owner not in chain
                               .answer(testing::TestRecord{"gs.example.com", 1, 3, 60, {17, 1, 1, 5}, ""})  // class CH
                               .additional(TestRecord::a("gs.example.com", "17.1.1.6"))  // not the answer section
                               .bytes();
    const auto accepted = accept(response);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->entries, entries({{"17.1.1.1", 300}, {"17.1.1.2", 120}}));
    EXPECT_TRUE(accepted->authorizations.empty());
}

TEST(DNSAnswerAcceptance, CNAMEChainInOrderIsFollowedInOnePass) {
    // One pass is enough here because a target added by one record is already in the chain when
    // the loop reaches the next record. A limit on passes is therefore not a limit on chain
    // length.
    DNSPolicySettings oneHop = activationSettings();
    oneHop.maxCNAMEHops = 1;
    const Bytes response = TestResponse("gs.example.com")
                               .answer(TestRecord::cname("gs.example.com", "gs.geo.example.com", 600))
                               .answer(TestRecord::cname("gs.geo.example.com", "edge.example-cdn.net", 50))
                               .answer(TestRecord::a("edge.example-cdn.net", "23.0.0.1", 200))
                               .bytes();
    const auto accepted = accept(response, oneHop);
    ASSERT_TRUE(accepted);
    // Nothing learned through a name outlives that name: the A record is bound by the 50-second CNAME.
    EXPECT_EQ(accepted->entries, entries({{"23.0.0.1", 50}}));
    // Sorted by target, not by chain order, so edge comes before gs.geo. The first CNAME's 600 is
    // capped to 300; the second gives min(50, 300) = 50.
    EXPECT_EQ(accepted->authorizations,
              (std::vector<CNAMEFollowUpAuthorization>{{"policy.test", "gs.example.com", "edge.example-cdn.net", at(50)},
                                                       {"policy.test", "gs.example.com", "gs.geo.example.com", at(300)}}));
}

TEST(DNSAnswerAcceptance, HopLimitBoundsPassesOverABackwardChain) {
    TestResponse response("gs.example.com");
    response.answer(TestRecord::a("c5.example.com", "10.0.0.5"));
    response.answer(TestRecord::a("c4.example.com", "10.0.0.4"));
    // The records run from the chain's end to its start: c4 to c5, c3 to c4, down to gs to c1.
    // Each pass then finds just one owner already known, so pass 1 adds c1 and pass 4 adds c4.
    for (int i = 4; i >= 1; --i) {
        response.answer(TestRecord::cname("c" + std::to_string(i) + ".example.com", "c" + std::to_string(i + 1) + ".example.com"));
    }
    response.answer(TestRecord::cname("gs.example.com", "c1.example.com"));
    const auto accepted = accept(response.bytes());
    ASSERT_TRUE(accepted);
    // One authorisation per pass, c1 to c4. The A record of c5 is ignored since its owner never
    // entered the chain.
    ASSERT_EQ(accepted->authorizations.size(), 4u);
    EXPECT_EQ(accepted->authorizations.back().targetName, "c4.example.com");
    EXPECT_EQ(accepted->entries, entries({{"10.0.0.4", 300}}));  // c5 is beyond the fourth pass
}

TEST(DNSAnswerAcceptance, CNAMETargetsOutsideThePolicyContributeNothing) {
    const Bytes response = TestResponse("gs.example.com")
                               .answer(TestRecord::cname("gs.example.com", "tracker.elsewhere.org"))
                               .answer(TestRecord::a("tracker.elsewhere.org", "6.6.6.6"))
                               .bytes();
    // The refused target never enters the chain, so its A record has no known owner. With neither
    // an address nor an authorisation left, the result is an error, just as for the empty answer
    // below.
    EXPECT_EQ(accept(response).error(), DNSGateError::noAllowedIPv4Answer);
    EXPECT_EQ(accept(TestResponse("gs.example.com").bytes()).error(), DNSGateError::noAllowedIPv4Answer);
}

TEST(DNSAnswerAcceptance, CNAMEWithTTLZeroAdmitsTargetWithoutAuthorization) {
    // TTL 0 makes the target's expiry equal to now. The name still joins the chain, but an
    // authorisation needs an expiry later than now.
    const Bytes response = TestResponse("gs.example.com")
                               .answer(TestRecord::cname("gs.example.com", "edge.example-cdn.net", 0))
                               .answer(TestRecord::a("edge.example-cdn.net", "23.0.0.9", 100))
                               .bytes();
    const auto accepted = accept(response);
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(accepted->authorizations.empty());
    // The A record's own TTL of 100 passes the check for at least one second, then min(100, 0)
    // binds it to its owner. An A record with TTL 0 itself would be dropped.
    EXPECT_EQ(accepted->entries, entries({{"23.0.0.9", 0}}));  // expires at now: no cache keeps it
}

TEST(DNSAnswerAcceptance, FollowUpQuestionNeverOutlivesItsAuthorization) {
    DNSQuestion question = askedQuestion("edge.example-cdn.net");
    // These two fields mark a follow-up query: the root is the name first permitted, and the
    // expiry replaces now + 300 as the start of the chain.
    question.authorizationRootName = "gs.example.com";
    question.authorizationExpiresAt = at(40);
    const Bytes response = TestResponse("edge.example-cdn.net")
                               .answer(TestRecord::cname("edge.example-cdn.net", "e2.example-cdn.net", 600))
                               .answer(TestRecord::a("e2.example-cdn.net", "23.0.0.2", 300))
                               .answer(TestRecord::a("edge.example-cdn.net", "23.0.0.1", 10))
                               .bytes();
    const auto accepted = accept(response, activationSettings(), question);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->entries, entries({{"23.0.0.1", 10}, {"23.0.0.2", 40}}));
    // The new authorisation names the original root gs.example.com, not the follow-up name that
    // was asked.
    EXPECT_EQ(accepted->authorizations,
              (std::vector<CNAMEFollowUpAuthorization>{{"policy.test", "gs.example.com", "e2.example-cdn.net", at(40)}}));
}

TEST(DNSAnswerAcceptance, CIDRRanges) {
    DNSPolicySettings ranged = activationSettings();
    ranged.allowedIPv4CIDRs = {"17.0.0.0/8"};
    const Bytes mixed = TestResponse("gs.example.com")
                            .answer(TestRecord::a("gs.example.com", "17.2.3.4"))
                            .answer(TestRecord::a("gs.example.com", "8.8.8.8"))
                            .bytes();
    // Without the strict setting a nonmatching address is skipped on its own and the matching one
    // is still accepted.
    EXPECT_EQ(accept(mixed, ranged)->entries, entries({{"17.2.3.4", 300}}));

    DNSPolicySettings strict = ranged;
    strict.rejectNonmatchingIPv4 = true;
    EXPECT_EQ(accept(mixed, strict).error(), DNSGateError::noAllowedIPv4Answer);
    // The stray record is in the additional section and its owner is outside the chain, so it
    // could never become an entry. The strict check still sees it, because it scans the IPv4
    // records of all sections.
    const Bytes strayAdditional = TestResponse("gs.example.com")
                                      .answer(TestRecord::a("gs.example.com", "17.2.3.4"))
                                      .additional(TestRecord::a("unrelated.example", "9.9.9.9"))
                                      .bytes();
    EXPECT_EQ(accept(strayAdditional, strict).error(), DNSGateError::noAllowedIPv4Answer);
    // Without the strict setting, only answer records owned by names in the chain are held against
    // the ranges.
    EXPECT_TRUE(accept(strayAdditional, ranged));

    DNSPolicySettings onlyMalformed = activationSettings();
    onlyMalformed.allowedIPv4CIDRs = {"17.0.0.1/8"};
    EXPECT_EQ(accept(mixed, onlyMalformed).error(), DNSGateError::noAllowedIPv4Answer);

    DNSPolicySettings strictWithoutRanges = activationSettings();
    strictWithoutRanges.rejectNonmatchingIPv4 = true;  // no CIDR given: nothing to match
    EXPECT_EQ(accept(mixed, strictWithoutRanges)->entries.size(), 2u);
}

// With no expiry on the question, the chain starts at now plus the cap. Were that sum to wrap into
// the past, min would drag every later expiry down with it.
TEST(DNSAnswerAcceptance, LargestTTLCapDoesNotOverflow) {
    DNSPolicySettings unbounded = activationSettings();
    unbounded.maxTTLSeconds = std::numeric_limits<std::int64_t>::max();
    const Bytes response = TestResponse("gs.example.com")
                               .answer(TestRecord::cname("gs.example.com", "a.example.com", 0xFFFFFFFF))
                               .answer(TestRecord::a("a.example.com", "17.0.0.1", 86400))
                               .bytes();
    const auto accepted = accept(response, unbounded);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->entries, entries({{"17.0.0.1", 86400}}));
    ASSERT_EQ(accepted->authorizations.size(), 1u);
    // The largest TTL, 4294967295 s, must come through whole, so it may not pass through a signed
    // 32-bit value.
    EXPECT_EQ(accepted->authorizations[0].expiresAt, at(0xFFFFFFFF));
}

// TTL capping

std::uint32_t ttlAt(const Bytes& message, std::size_t offset) {
    // The offset is that of the TTL field itself, not of the record's start.
    return DNSWire::readUInt32(message, offset).value();
}

TEST(DNSTTLCapping, CapsEveryRecordButLeavesOPTFlagsAndOtherBytes) {
    testing::DNSMessageBuilder builder;
    builder.header(0x1234, 0x8180, 1, 2, 1, 1).question("gs.example.com");
    // Sizes are noted before each record is appended, so they are the offsets where the records'
    // owner names begin.
    const std::size_t first = builder.size();
    // Offset 12 is the question name right after the header, so this owner takes only two bytes.
    builder.pointer(12).recordBody(5, 86400, testing::encodedName("b.example.com"));
    const std::size_t second = builder.size();
    builder.name("b.example.com").recordBody(1, 120, Bytes{17, 0, 0, 1});
    const std::size_t third = builder.size();
    // 22 zero bytes are the smallest SOA data: two root names of one byte each and five 32-bit
    // numbers.
    builder.name("example.com").recordBody(6, 0xFFFFFFFF, Bytes(22, 0));
    const std::size_t opt = builder.size();
    builder.name("").recordBody(41, 0x00008000, {}, 1232);  // DO bit, above the cap
    const Bytes message = builder.bytes();

    const auto capped = DNSWire::cappingTTLs(message, 300);
    ASSERT_TRUE(capped);
    ASSERT_EQ(capped->size(), message.size());
    // A TTL follows the owner name, the type and the class. The owners take 2 bytes (pointer), 15
    // (b.example.com), 13 (example.com) and 1 (root), and type and class take 4 more.
    EXPECT_EQ(ttlAt(*capped, first + 2 + 4), 300u);
    EXPECT_EQ(ttlAt(*capped, second + 15 + 4), 120u);
    EXPECT_EQ(ttlAt(*capped, third + 13 + 4), 300u);
    // 0x8000 is 32768, well above 300, so only the exception for OPT keeps it.
    EXPECT_EQ(ttlAt(*capped, opt + 1 + 4), 0x00008000u);
    for (std::size_t i = 0; i < message.size(); ++i) {
        // The two rewritten fields: 2 + 4 = 6 bytes into the first record and 13 + 4 = 17 into the
        // third, four bytes each. The 120 s record is below the cap and must stay identical as
        // well.
        const bool ttlByte = (i >= first + 6 && i < first + 10) || (i >= third + 17 && i < third + 21);
        if (!ttlByte) {
            EXPECT_EQ((*capped)[i], message[i]) << "byte " << i;
        }
    }
}

TEST(DNSTTLCapping, CapIsClampedToTheTTLRange) {
    const Bytes message = TestResponse("a.example").answer(TestRecord::a("a.example", "1.2.3.4", 0xFFFFFFFF)).bytes();
    // Counted back from the end: 4 address bytes, 2 length bytes, then the 4 TTL bytes.
    const std::size_t ttlOffset = message.size() - 4 - 2 - 4;
    // A negative cap becomes 0. Cast to unsigned without the clamp, -7 would turn into a huge cap
    // and change almost nothing.
    EXPECT_EQ(ttlAt(DNSWire::cappingTTLs(message, -7).value(), ttlOffset), 0u);
    // This cap is clamped to 2^32-1, which no TTL exceeds, so nothing is rewritten.
    EXPECT_EQ(ttlAt(DNSWire::cappingTTLs(message, std::numeric_limits<std::int64_t>::max()).value(), ttlOffset),
              0xFFFFFFFFu);
    EXPECT_EQ(ttlAt(DNSWire::cappingTTLs(message, 5).value(), ttlOffset), 5u);
}

// Upstream answers to "gs.example.com" A whose compression pointers lead into TTL
// fields, so that capping their TTLs to 300 s changes how a name reads: an owner
// name, and a CNAME target.
Bytes base64Decoded(std::string_view text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const auto value = alphabet.find(c);
        if (value == std::string::npos) continue;  // padding
        // Old bits fall off the top of the 32-bit value, which does no harm since at most 12
        // pending bits are ever needed.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        // Four characters give three bytes: the count runs 6, 12 (byte, 4 left), 10 (byte, 2
        // left), 8 (byte, 0 left).
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// Both as fuzzing found them, less the two leading bytes that chose the cap and policy.
Bytes answerWithOwnerPointerIntoTTL() {
    Bytes m = base64Decoded(
        "AAASNIGAAAEAAwAAAAECZ3MHZXhhbXBsZQNjb20BRgAAAQABwEwABQABAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAACAAAAA");
    // Compression pointers count from the start of the message, so the leading bytes must go or
    // each pointer would land two bytes off.
    return Bytes(m.begin() + 2, m.end());
}

Bytes answerWithPointerIntoTTL() {
    Bytes m = base64Decoded(
        "AAASNIGAAAEAAwAAAAECZ3MHZXhhbXBsZQNjb20AAAEAAcCSrhsA4GAAAFgAFgRlZGdlC2V4YW1wbGUtY2RuA25ldAAEZWRnZQtleGFtcGxl"
        "LWNkbgNuZXQAAAEAAQABUYAABAoACAEEZWRnZQtleGFtcGxlLWNkbgNuZXQAAAAAAQAAABQABAECAwQABAoQAAAAgAAAAA==");
    return Bytes(m.begin() + 2, m.end());
}

TEST(DNSTTLCapping, DamagedMessages) {
    const Bytes message = TestResponse("a.example").answer(TestRecord::a("a.example", "1.2.3.4")).bytes();
    const Bytes ownerIntoTTL = answerWithOwnerPointerIntoTTL();
    const Bytes targetIntoTTL = answerWithPointerIntoTTL();
    struct Case {
        const char* label;
        Bytes message;
        std::int64_t cap;
        bool malformed;
    };
    // The cut at 20 bytes falls inside the question name, which starts at byte 12 and takes 11.
    // The owner pointer message appears twice with different caps, showing that it is the rewrite
    // that fails, not the pointer as such.
    const Case cases[] = {
        {"shorter than a header", Bytes(11, 0), 300, true},
        {"last byte missing", Bytes(message.begin(), message.end() - 1), 300, true},
        {"cut inside the question", Bytes(message.begin(), message.begin() + 20), 300, true},
        {"counts promise a question that is not there", Bytes(message.begin(), message.begin() + 12), 300, true},
        {"owner name leads into a TTL that capping rewrites", ownerIntoTTL, 300, true},
        {"pointer leads into a TTL that capping rewrites", targetIntoTTL, 300, true},
        {"pointer leads into a TTL that capping leaves", ownerIntoTTL,
         std::numeric_limits<std::int64_t>::max(), false},
    };
    for (const auto& c : cases) {
        const auto capped = DNSWire::cappingTTLs(c.message, c.cap);
        if (c.malformed) {
            ASSERT_FALSE(capped) << c.label;
            EXPECT_EQ(capped.error(), DNSGateError::malformedPacket) << c.label;
        } else {
            ASSERT_TRUE(capped) << c.label;
            // No TTL exceeds the clamped cap here, so the message comes back byte for byte without
            // a second layout check.
            EXPECT_EQ(capped.value(), c.message) << c.label;
        }
    }
}

}  // namespace
}  // namespace vesk::dnsgate

/*
 * Checks the DNS message reader and writer against byte strings built by hand, so the expected
 * offsets, flag words and errors can be worked out from the layout. A full header takes 12 bytes,
 * which puts the first name at offset 12, a number many cases use directly. Queries and name
 * decoding come first, then the replies and packets built from them, then records and integer
 * access. The tests share no state, and damaged inputs run through tables whose labels name the
 * failing entry.
 */
#include "dns-gate/logic/DNSWire.hpp"

#include "dns-gate/testing/TestDNSMessage.hpp"

#include <gtest/gtest.h>

namespace vesk::dnsgate {
namespace {

using testing::DNSMessageBuilder;
using testing::encodedName;

TEST(DNSWireParseQuery, ReadsHeaderAndLowercasedName) {
    const Bytes message = testing::query("Gs.APPLE.com", 28, 0xBEEF, 0x0120);
    const auto question = DNSWire::parseQuery(message);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->id, 0xBEEF);
    EXPECT_EQ(question->flags, 0x0120);
    EXPECT_EQ(question->name, "gs.apple.com");
    EXPECT_EQ(question->type, 28);
    EXPECT_EQ(question->qclass, 1);
    EXPECT_FALSE(question->authorizationRootName);
    EXPECT_FALSE(question->authorizationExpiresAt);
    EXPECT_EQ(question->endOffset, static_cast<std::int64_t>(message.size()));
}

TEST(DNSWireParseQuery, IgnoresSectionsAfterTheQuestion) {
    Bytes message = DNSMessageBuilder().header(7, 0x0100, 1, 0, 0, 1).question("example.com").bytes();
    const auto questionEnd = message.size();
    const Bytes opt = DNSMessageBuilder().name("").recordBody(41, 0x8000, {}, 1232).bytes();
    message.insert(message.end(), opt.begin(), opt.end());
    const auto question = DNSWire::parseQuery(message);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->endOffset, static_cast<std::int64_t>(questionEnd));
}

struct BadQuery {
    const char* label;
    Bytes message;
    DNSGateError error;
};

// Puts `rest` at offset 12, behind a header that announces `questions` questions whether or not
// `rest` holds them.
Bytes withHeader(std::uint16_t questions, const Bytes& rest) {
    return DNSMessageBuilder().header(1, 0, questions, 0).raw(rest).bytes();
}

TEST(DNSWireParseQuery, RefusesDamagedMessages) {
    // The label is whole but no length byte follows it, so looking for the next label runs off the
    // end.
    Bytes labelEndsAtEnd = withHeader(1, {3, 'c', 'o', 'm'});
    // 0xC0 with 12 points to offset 12, the pointer's own place; following it without a limit
    // would never end.
    Bytes loop = withHeader(1, {0xC0, 12, 0, 1, 0, 1});
    Bytes outside = withHeader(1, {0xC0, 200, 0, 1, 0, 1});
    Bytes pointerAtEnd = withHeader(1, {3, 'c', 'o', 'm', 0xC0});
    // The question count separates the two errors: 0 or 2 gives unsupportedQuery, while a count of
    // 1 with an unreadable question gives malformedPacket. The constant 0x00010001 writes type 1
    // and class 1 in one go.
    const std::vector<BadQuery> cases = {
        {"11 bytes", Bytes(11, 0), DNSGateError::malformedPacket},
        {"no question", DNSMessageBuilder().header(1, 0, 0, 0).bytes(), DNSGateError::unsupportedQuery},
        {"two questions",
         DNSMessageBuilder().header(1, 0, 2, 0).question("a.com").question("b.com").bytes(),
         DNSGateError::unsupportedQuery},
        {"space in label", withHeader(1, DNSMessageBuilder().label("a b").name("com").u32(0x00010001).bytes()),
         DNSGateError::malformedPacket},
        {"byte 0x80 in label", withHeader(1, Bytes{2, 'a', 0x80, 0, 0, 1, 0, 1}), DNSGateError::malformedPacket},
        {"control byte in label", withHeader(1, Bytes{1, 0x09, 0, 0, 1, 0, 1}), DNSGateError::malformedPacket},
        {"label type 0x40", withHeader(1, Bytes{0x40, 0, 0, 1, 0, 1}), DNSGateError::malformedPacket},
        {"label type 0x80", withHeader(1, Bytes{0x80, 0, 0, 1, 0, 1}), DNSGateError::malformedPacket},
        {"pointer to itself", loop, DNSGateError::malformedPacket},
        {"pointer outside", outside, DNSGateError::malformedPacket},
        {"pointer cut after first byte", pointerAtEnd, DNSGateError::malformedPacket},
        {"label ends at message end", labelEndsAtEnd, DNSGateError::malformedPacket},
        {"label runs past end", withHeader(1, Bytes{5, 'a', 'b'}), DNSGateError::malformedPacket},
        {"class missing", withHeader(1, Bytes{1, 'a', 0, 0, 1}), DNSGateError::malformedPacket},
        {"no name at all", withHeader(1, {}), DNSGateError::malformedPacket},
    };
    for (const auto& c : cases) {
        const auto parsed = DNSWire::parseQuery(c.message);
        ASSERT_FALSE(parsed) << c.label;
        EXPECT_EQ(parsed.error(), c.error) << c.label;
        EXPECT_EQ(DNSWire::questionName(c.message), std::nullopt) << c.label;
    }
}

// One label "gs.example.com" reads as the permitted three-label name, while the
// upstream resolves another: a question like that is malformed.
TEST(DNSWireDecodeName, LabelWithDotIsFlaggedAndRefusedInAQuestion) {
    // A single length byte of 14 covers the whole text, dots included, and u8(0) ends the name.
    // decodeName still succeeds and only raises the flag, leaving the refusal to parseQuery.
    const Bytes oneLabel = withHeader(1, DNSMessageBuilder().label("gs.example.com").u8(0).u32(0x00010001).bytes());
    const auto decoded = DNSWire::decodeName(oneLabel, 12);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->name, "gs.example.com");
    EXPECT_TRUE(decoded->labelHoldsDot);
    EXPECT_FALSE(DNSWire::decodeName(testing::query("gs.example.com"), 12)->labelHoldsDot);

    const Bytes edges = withHeader(1, DNSMessageBuilder().label(".x").label("y.").u8(0).u32(0x00010001).bytes());
    for (const Bytes& message : {oneLabel, edges}) {
        EXPECT_EQ(DNSWire::parseQuery(message).error(), DNSGateError::malformedPacket);
        EXPECT_EQ(DNSWire::questionName(message), std::nullopt);
        EXPECT_TRUE(DNSWire::refusedResponse(message).empty());
    }
}

TEST(DNSWireDecodeName, LabelLengthLimitIs63Bytes) {
    const std::string longest(63, 'a');
    EXPECT_EQ(DNSWire::questionName(testing::query(longest + ".com")), longest + ".com");
    // A length byte of 64 is label type 0x40.
    EXPECT_EQ(DNSWire::parseQuery(testing::query(std::string(64, 'a') + ".com")).error(), DNSGateError::malformedPacket);
}

TEST(DNSWireDecodeName, TotalLengthIsBoundOnlyByTheMessage) {
    std::string name;
    // Ten labels of 60 letters and nine dots make 609 characters, well over the 255 bytes the DNS
    // standard allows. The decoder sets no such limit, so code that uses a decoded name can't
    // count on one.
    for (int i = 0; i < 10; ++i) {
        name += (i ? "." : "") + std::string(60, static_cast<char>('a' + i));
    }
    ASSERT_GT(name.size(), 255u);
    EXPECT_EQ(DNSWire::questionName(testing::query(name)), name);
}

TEST(DNSWireDecodeName, FollowsPointersUpToSixteen) {
    // Offset 12: "example" + pointer chain; a name at the end points 16 or 17 hops away.
    DNSMessageBuilder builder;
    builder.header(1, 0, 0, 0).name("example.com");  // offset 12
    std::vector<std::size_t> hops = {12};
    // Each pass writes a pointer to the place before it, so reading from hops[k] takes k jumps to
    // reach offset 12. The name fills 13 bytes, which puts hops[1] at 25, hops[16] at 55 and
    // hops[17] at 57.
    for (int i = 0; i < 17; ++i) {
        hops.push_back(builder.size());
        builder.pointer(static_cast<std::uint16_t>(hops[hops.size() - 2]));
    }
    const Bytes message = builder.u8(0).bytes();
    const auto sixteen = DNSWire::decodeName(message, hops[16]);
    ASSERT_TRUE(sixteen);
    EXPECT_EQ(sixteen->name, "example.com");
    EXPECT_EQ(sixteen->nextOffset, hops[16] + 2);  // just after the first pointer
    // The pointer at 57 lies wholly inside the message and so does its target, so it is the
    // seventeenth jump that causes the refusal.
    EXPECT_EQ(DNSWire::decodeName(message, hops[17]).error(), DNSGateError::malformedPacket);
}

TEST(DNSWireDecodeName, PointerMayPointForwards) {
    // Question name is a pointer to a name stored after the question's type and class.
    DNSMessageBuilder builder;
    // The pointer takes bytes 12 and 13, type and class take 14 to 17, so the name starts at 18.
    // endOffset is also 18, because it follows the class and not the bytes the pointer led to.
    builder.header(1, 0, 1, 0).pointer(18).u16(1).u16(1).name("Forward.Example");
    const auto question = DNSWire::parseQuery(builder.bytes());
    ASSERT_TRUE(question);
    EXPECT_EQ(question->name, "forward.example");
    EXPECT_EQ(question->endOffset, 18);
}

TEST(DNSWireReplies, RefusedRepeatsQuestionBytesAndSetsFlags) {
    Bytes message = DNSMessageBuilder().header(0xABCD, 0x0100, 1, 0, 0, 1).question("WWW.Apple.COM").bytes();
    const Bytes questionBytes(message.begin() + 12, message.end());
    const Bytes opt = DNSMessageBuilder().name("").recordBody(41, 0, {}, 4096).bytes();
    message.insert(message.end(), opt.begin(), opt.end());

    // 0x8185 is QR (0x8000), RD (0x0100), RA (0x0080) and RCODE 5. The additional count drops from
    // 1 to 0 with the OPT record; a count of 1 would promise a record that isn't there.
    const Bytes expected = DNSMessageBuilder().header(0xABCD, 0x8185, 1, 0, 0, 0).raw(questionBytes).bytes();
    EXPECT_EQ(DNSWire::refusedResponse(message), expected);

    Bytes withoutRD = message;
    withoutRD[2] = 0x00;
    withoutRD[3] = 0x00;
    const Bytes expectedWithoutRD = DNSMessageBuilder().header(0xABCD, 0x8085, 1, 0, 0, 0).raw(questionBytes).bytes();
    EXPECT_EQ(DNSWire::refusedResponse(withoutRD), expectedWithoutRD);
}

TEST(DNSWireReplies, RcodesAndUnparsableQueries) {
    // Opcode, AA, TC and reserved bits of the query do not reach the reply.
    const Bytes message = testing::query("a.example", 1, 9, 0x7E70);  // RD clear
    const Bytes question(message.begin() + 12, message.end());
    // 0x7E70 sets opcode 15, AA, TC and the three bits 0x70. None of them survive: the reply has
    // QR and RA, 0x8080, plus 2 for SERVFAIL.
    EXPECT_EQ(DNSWire::noDataResponse(message), DNSMessageBuilder().header(9, 0x8080, 1, 0).raw(question).bytes());
    EXPECT_EQ(DNSWire::servfailResponse(message), DNSMessageBuilder().header(9, 0x8082, 1, 0).raw(question).bytes());
    for (const Bytes& bad : {Bytes(5, 0), DNSMessageBuilder().header(1, 0, 2, 0).bytes()}) {
        EXPECT_TRUE(DNSWire::refusedResponse(bad).empty());
        EXPECT_TRUE(DNSWire::noDataResponse(bad).empty());
        EXPECT_TRUE(DNSWire::servfailResponse(bad).empty());
        EXPECT_TRUE(DNSWire::truncatedResponse(bad).empty());
    }
}

TEST(DNSWireReplies, TruncatedReplyCarriesTCAndOnlyTheQuestion) {
    const Bytes reply = testing::TestResponse("Big.Example")
                            .answer(testing::TestRecord::a("big.example", "1.2.3.4"))
                            .additional(testing::TestRecord::opt(0))
                            .id(0x4242)
                            .flags(0x8583)  // QR, AA, RD, RA, NXDOMAIN
                            .bytes();
    const Bytes question = DNSMessageBuilder().question("Big.Example").bytes();
    // The upstream's 0x8583 gains only TC (0x0200), giving 0x8783, so AA and NXDOMAIN survive. The
    // answer and additional counts fall to 0 with their records.
    EXPECT_EQ(DNSWire::truncatedResponse(reply), DNSMessageBuilder().header(0x4242, 0x8783, 1, 0).raw(question).bytes());

    const Bytes phoneQuery = testing::query("Big.Example", 1, 0x4242, 0x0130);  // RD, AD, CD
    const auto fromQuery = DNSWire::truncatedResponse(phoneQuery);
    // From a query, 0x0130 keeps RD, loses AD and CD, and gains QR, TC and RA: 0x8380.
    EXPECT_EQ(fromQuery, DNSMessageBuilder().header(0x4242, 0x8380, 1, 0).raw(question).bytes());
    EXPECT_EQ(DNSWire::isTruncatedResponse(fromQuery).value(), true);
}

TEST(DNSWireQueryPacket, WritesUncompressedNameWithQuestionFields) {
    DNSQuestion like;
    like.id = 0x0102;
    like.flags = 0x0100;
    like.type = 1;
    like.qclass = 1;
    // Empty labels from leading, trailing or doubled dots are skipped, and the name is written in
    // lower case. An empty label on the wire would be a zero byte, which ends the name early.
    const Bytes packet = DNSWire::queryPacket(like, ".Root.example.");
    EXPECT_EQ(packet, DNSMessageBuilder().header(0x0102, 0x0100, 1, 0).question("root.example").bytes());
    EXPECT_EQ(DNSWire::questionName(packet), "root.example");
    EXPECT_EQ(DNSWire::queryPacket(like, "a..b"), DNSMessageBuilder().header(0x0102, 0x0100, 1, 0).question("a.b").bytes());
    EXPECT_TRUE(DNSWire::queryPacket(like, std::string(64, 'x') + ".com").empty());
}

TEST(DNSWireTruncation, ReadsTheTCBit) {
    Bytes header = DNSMessageBuilder().header(1, 0x8380, 1, 0).bytes();
    EXPECT_TRUE(DNSWire::isTruncatedResponse(header).value());
    header[2] = 0x81;
    EXPECT_FALSE(DNSWire::isTruncatedResponse(header).value());
    // Byte 2 is present and has the TC bit set, yet a message short of 12 bytes is an error and
    // not an answer.
    EXPECT_EQ(DNSWire::isTruncatedResponse(Bytes(11, 0xFF)).error(), DNSGateError::malformedPacket);
}

TEST(DNSWireRecords, ParsesSectionsAndCompressedCNAMETargets) {
    DNSMessageBuilder builder;
    builder.header(5, 0x8180, 1, 2, 1, 1).question("www.Example.com");  // name at offset 12
    // `www` fills bytes 12 to 15, so a pointer to 16 means Example.com and the target reads
    // cdn.example.com. Offsets count from the start of the message, so the target can't be decoded
    // from rdata alone.
    builder.pointer(12).recordBody(5, 60, DNSMessageBuilder().label("cdn").pointer(16).bytes());
    builder.name("cdn.example.com").recordBody(1, 30, Bytes{10, 0, 0, 1});
    builder.name("example.com").recordBody(2, 100, encodedName("ns.example.com"));
    builder.name("").recordBody(41, 0, {}, 1232);
    const auto parsed = DNSWire::parseResponse(builder.bytes());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->header.answerCount, 2);
    ASSERT_EQ(parsed->answers.size(), 2u);
    // Two answers, one authority and one additional record make four; the checks on indexes 2 and
    // 3 rely on the sections staying in message order.
    ASSERT_EQ(parsed->allRecords.size(), 4u);
    EXPECT_EQ(parsed->answers[0].name, "www.example.com");
    EXPECT_EQ(parsed->answers[0].cname, "cdn.example.com");
    EXPECT_EQ(parsed->answers[0].ttl, 60u);
    EXPECT_EQ(parsed->answers[1].rdata, (Bytes{10, 0, 0, 1}));
    EXPECT_EQ(parsed->answers[1].cname, std::nullopt);
    EXPECT_EQ(parsed->allRecords[2].cname, std::nullopt);  // only CNAME records carry a target
    EXPECT_EQ(parsed->allRecords[3].type, 41);
    // An OPT record uses the class field for its sender's UDP payload size, so 1232 must come
    // through unchanged.
    EXPECT_EQ(parsed->allRecords[3].qclass, 1232);
}

TEST(DNSWireRecords, RefusesDamagedRecords) {
    const Bytes head = DNSMessageBuilder().header(1, 0x8180, 1, 1).question("a.example").bytes();
    auto withRecord = [&](const Bytes& record) { return DNSMessageBuilder().raw(head).raw(record).bytes(); };
    // The target encodes to 11 bytes; with one more the declared length is 12, and the two must
    // agree exactly.
    Bytes cnameExtra = encodedName("b.example");
    cnameExtra.push_back(0);
    const Bytes fullA = DNSMessageBuilder().name("a.example").recordBody(1, 5, Bytes{1, 2, 3, 4}).bytes();
    const Bytes goodA = withRecord(fullA);
    // The full A record is 11 bytes of name, 10 of fixed fields and 4 of address. The cuts below
    // leave 3 address bytes, 9 fixed bytes and 3 name bytes.
    auto cut = [&](std::size_t length) { return Bytes(goodA.begin(), goodA.begin() + static_cast<long>(length)); };
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"CNAME target followed by one extra byte",
         withRecord(DNSMessageBuilder().name("a.example").recordBody(5, 5, cnameExtra).bytes())},
        {"CNAME data shorter than its target",
         withRecord(DNSMessageBuilder().name("a.example").u16(5).u16(1).u32(5).u16(3).raw(encodedName("b.example"))
                        .bytes())},
        {"CNAME with empty data", withRecord(DNSMessageBuilder().name("a.example").recordBody(5, 5, {}).bytes())},
        {"data past the end", cut(goodA.size() - 1)},
        {"fixed bytes cut", cut(head.size() + 11 + 9)},
        {"owner name cut", cut(head.size() + 3)},
        {"record missing", head},
    };
    for (const auto& [label, message] : cases) {
        const auto parsed = DNSWire::parseResponse(message);
        ASSERT_FALSE(parsed) << label;
        EXPECT_EQ(parsed.error(), DNSGateError::malformedPacket) << label;
    }
    EXPECT_TRUE(DNSWire::parseResponse(goodA));
}

TEST(DNSWireIntegers, BoundsChecked) {
    const Bytes data = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(DNSWire::readUInt16(data, 2).value(), 0x5678);
    EXPECT_EQ(DNSWire::readUInt32(data, 0).value(), 0x12345678u);
    EXPECT_FALSE(DNSWire::readUInt16(data, 3));
    EXPECT_FALSE(DNSWire::readUInt32(data, 1));
    // Adding 2 to SIZE_MAX wraps round to 1, so a bounds check written as offset + 2 <= size would
    // wrongly pass.
    EXPECT_FALSE(DNSWire::readUInt16(data, SIZE_MAX));
    Bytes out(4, 0);
    DNSWire::writeUInt32(out, 0, 0xA1B2C3D4);
    EXPECT_EQ(out, (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
}

}  // namespace
}  // namespace vesk::dnsgate

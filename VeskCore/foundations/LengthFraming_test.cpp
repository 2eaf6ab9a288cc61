/*
 * Pins the exact preimage bytes of both framings, compared as hexadecimal text, and checks their
 * digests against StableHash::hashString and one literal digest.
 */
#include "VeskCore/foundations/LengthFraming.hpp"

#include <gtest/gtest.h>

#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {
namespace {

std::string hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // High half first, so 0x2d gives "2d"; the unsigned loop variable keeps bytes from 0x80 up
        // from turning into negative indexes.
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

TEST(LengthFraming, FramesTextsAndNumbersBigEndian) {
    struct Case {
        LengthFraming framing;
        std::string expectedHex;
    };
    // Adjacent literals join into one expected string, split where one item ends and the next
    // begins. "-12" is three bytes, hence a count of 3 before 2d3132; UINT64_MAX has 20 digits,
    // hence the count 0x14.
    const Case cases[] = {
        {LengthFraming().field("ab").field("7"), "00000000000000026162" "000000000000000137"},
        {LengthFraming().decimal(std::uint64_t{7}).decimal(std::int64_t{-12}), "000000000000000137" "00000000000000032d3132"},
        {LengthFraming().raw("D").u64(0x0102030405060708), "44" "0102030405060708"},
        {LengthFraming().field(""), "0000000000000000"},
        {LengthFraming().decimal(UINT64_MAX), "0000000000000014" + hex("18446744073709551615")},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(c.framing.bytes()), c.expectedHex);
}

TEST(LengthFraming, DigestIsSha256OfThePreimage) {
    LengthFraming framing;
    framing.raw("domain").field("x").u64(2);
    EXPECT_EQ(framing.sha256Hex(), StableHash::hashString(framing.bytes()));
}

TEST(LengthFraming, WorkedDigestsOfBothFramings) {
    EXPECT_EQ(hex(LengthFraming().field("a").field("bc").bytes()), "00000000000000016100000000000000026263");
    EXPECT_EQ(LengthFraming().field("").sha256Hex(), "af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc");
    EXPECT_EQ(hex(CountColonFraming().field("a").field("bc").bytes()), "313a6100323a626300");
    EXPECT_EQ(hex(CountColonFraming().field("").bytes()), "303a00");
    // The explicit length 4 keeps the closing 0x00 byte, which a string built from the bare
    // literal would lose.
    EXPECT_EQ(CountColonFraming().field("x").sha256Hex(), StableHash::hashString(std::string("1:x\0", 4)));
}

}  // namespace
}  // namespace vesk

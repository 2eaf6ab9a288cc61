/*
 * Checks the UTF-8 and Unicode operations mostly through tables of input and expected result, with
 * non-ASCII text spelled as byte escapes. The inputs sit on the edges of the rules: the last code
 * point before surrogates, the highest code point, sequences cut short, and invisible characters
 * that are not whitespace. The tests share only one constant and can run in any order.
 */
#include "VeskCore/foundations/UnicodeText.hpp"

#include <gtest/gtest.h>

namespace vesk::unicode {
namespace {

constexpr const char* replacement = "\xEF\xBF\xBD";

TEST(UnicodeText, ValidationRefusesOverlongSurrogateAndOutOfRangeForms) {
    // The last two are upper edges: F4 8F BF BF is U+10FFFF, and ED 9F BF is U+D7FF, just below
    // the surrogates.
    const char* valid[] = {"", "abc", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF"};
    // C0 AF, E0 80 AF and F0 80 80 AF are overlong spellings of "/". ED A0 80 would be the
    // surrogate U+D800 and F4 90 80 80 would be U+110000.
    const char* invalid[] = {"\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF0\x80\x80\xAF",
                             "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\x80", "\xC3", "\xE2\x82", "\xFF"};
    for (const char* text : valid) EXPECT_TRUE(isValidUtf8(text)) << text;
    for (const char* text : invalid) EXPECT_FALSE(isValidUtf8(text)) << text;
}

TEST(UnicodeText, DecodingReplacesEachMaximalIllFormedSubpart) {
    const auto r = [](int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += replacement;
        return out;
    };
    struct Case {
        std::string bytes;
        std::string text;
    };
    // Literals are split, as in "\xC3" "b", because a hex escape would swallow a following hex
    // digit. E0 80 AF needs three replacements: 80 is out of range after E0, leaving three bytes
    // ill-formed singly. F1 80 80 E1 80 C2 also needs three, for subparts of 3, 2 and 1 bytes.
    const Case cases[] = {
        {"ok", "ok"},
        {"a\xC3" "b", "a" + r(1) + "b"},
        {"\xE2\x82" "b", r(1) + "b"},
        {"\xF0\x9F\x98" "b", r(1) + "b"},
        {"\xF0\x9F\x98", r(1)},
        {"\xE0\x80\xAF", r(3)},
        {"\xED\xA0\x80", r(3)},
        {"\xF4\x90\x80\x80", r(4)},
        {"\xC0\xAF", r(2)},
        {"\x80\x80", r(2)},
        {"\xF1\x80\x80\xE1\x80\xC2", r(3)},
        {"\xE2\x82\xAC\xFF\xC3\xA9", "\xE2\x82\xAC" + r(1) + "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeReplacingInvalid(c.bytes), c.text) << testing::PrintToString(c.bytes);
        // The same bytes go through the span overload, which must agree with the text one.
        const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(decodeReplacingInvalid(std::span<const std::uint8_t>(bytes)), c.text);
    }
}

TEST(UnicodeText, TrimmingRemovesTheUnicodeWhitespaceAndNewlineSetOnly) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    // U+200B and U+FEFF are format characters, so they stay. The last three cases stop the
    // backward scan at an invalid byte, a lone continuation byte and a cut-off sequence.
    const Case cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"\xC2\x85" "a\xC2\xA0", "a"},
        {"\xE2\x80\xA8" "a b\xE2\x80\xA9", "a b"},
        {"\xE3\x80\x80" "a\xE2\x80\x83", "a"},
        {"\xE2\x80\xAF" "a\xE1\x9A\x80", "a"},
        {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},
        {"a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
        {" \xFF ", "\xFF"},
        {" \x80", "\x80"},
        {"a\xE2\x80", "a\xE2\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(trimWhitespaceAndNewlines(c.text), c.trimmed) << testing::PrintToString(c.text);
    EXPECT_TRUE(isWhitespaceOrNewline(0x3000));
    EXPECT_FALSE(isWhitespaceOrNewline(0x200B));
    // U+001C is a control character outside the U+0009 to U+000D range.
    EXPECT_FALSE(isWhitespaceOrNewline(0x1C));
}

TEST(UnicodeText, CaseMappingIsFullAndLanguageNeutral) {
    EXPECT_EQ(uppercased("stra\xC3\x9F" "e"), "STRASSE");
    // The single ligature U+FB01 grows into two letters, so a mapping of one code point to one
    // would fail here.
    EXPECT_EQ(uppercased("\xEF\xAC\x81" "le"), "FILE");
    EXPECT_EQ(uppercased("i\xC4\xB1"), "II");
    // U+0130 lower-cases to "i" plus the combining dot U+0307, which is CC 87.
    EXPECT_EQ(lowercased("I\xC4\xB0"), "ii\xCC\x87");
    EXPECT_EQ(uppercased(""), "");
    EXPECT_EQ(nfc("e\xCC\x81"), "\xC3\xA9");
}

TEST(UnicodeText, CodePointsDecodeAndEncodeAcrossAllLengths) {
    // One code point of each length from one to four bytes, then a byte that is never valid.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF";
    std::size_t pos = 0;
    std::u32string decoded;
    while (pos < text.size()) decoded.push_back(nextCodePoint(text, pos));
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(decoded, (std::u32string{U'a', U'\u00E9', U'\u20AC', U'\U0001F600', U'\uFFFD'}));
    std::string encoded;
    for (char32_t c : decoded) appendUtf8(encoded, c);
    // The round trip is not lossless: the FF byte comes back as an encoded U+FFFD.
    EXPECT_EQ(encoded, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(UnicodeText, ControlAndFormatCharactersAreFoundAnywhereInTheText) {
    const std::pair<const char*, bool> cases[] = {
        {"1.0.0", false},
        {"a\tb", true},                       // Cc
        {"\x7F", true},                       // DEL, Cc
        {"x\xC2\x85", true},                 // U+0085, Cc
        {"com.\xE2\x80\x8B""a", true},      // U+200B zero width space, Cf
        {"\xEF\xBB\xBF""abc", true},        // U+FEFF, Cf
        {"\xF3\xA0\x80\x81", true},        // U+E0001 language tag, Cf
        {"caf\xC3\xA9 \xE2\x80\xA8", false},  // U+2028 is a line separator (Zl), not Cc/Cf
        {"", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(containsControlOrFormat(text), expected) << text;
}

// What a caller typed stays on one line of output and reads as what it holds;
// a text that needs no escape comes back as it was.
TEST(UnicodeText, EscapedForTerminalKeepsACallersTextOnItsLine) {
    // Ill-formed FF and C3 each get their own \x escape, while a genuine U+FFFD passes unchanged.
    // The last entry gives its length explicitly, or the view would end before the NUL.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"operator-7", "operator-7"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"a\nb\r\tc", "a\\nb\\r\\tc"},
        {"back\\slash", "back\\\\slash"},
        {"\x1b[2J\x7f", "\\u001b[2J\\u007f"},
        {"x\xE2\x80\xA8y\xE2\x80\x8Bz", "x\\u2028y\\u200bz"},
        {"\xF3\xA0\x80\x81", "\\U000e0001"},
        {"\xFF\xC3", "\\xff\\xc3"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {std::string_view("nul\0", 4), "nul\\u0000"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(escapedForTerminal(text), expected) << text;
}

}  // namespace
}  // namespace vesk::unicode

/*
 * Checks whole-text matching, searching and the work limit against short texts, most of them in
 * tables that pair a text with its expected results.
 */
#include "VeskCore/foundations/FullMatchPattern.hpp"

#include <gtest/gtest.h>
#include <string>

namespace vesk {
namespace {

TEST(FullMatchPattern, MatchesOnlyWholeValidTexts) {
    const FullMatchPattern token("[a-z0-9-]{1,8}");
    struct Case {
        std::string text;
        bool matches;
    };
    // "abcdefghi" has nine characters, one over the limit. The text with a NUL passes its length
    // of 4, since a plain literal would end after "ab".
    const Case cases[] = {
        {"abc", true},       {"a-1", true},    {"", false},          {"xabc!", false},   {"abc\n", false},
        {"\nabc", false},    {"abcdefghi", false}, {"ab c", false},  {"ab\xFF", false},  {std::string("ab\0c", 4), false},
    };
    for (const Case& c : cases) EXPECT_EQ(token.matches(c.text), c.matches) << testing::PrintToString(c.text);

    const FullMatchPattern anchored("[a-z]+$");
    // "$" may hold before the final newline, but a whole match would also have to consume that
    // newline.
    EXPECT_FALSE(anchored.matches("abc\n"));
    const FullMatchPattern unicode("\\p{L}+");
    EXPECT_TRUE(unicode.matches("caf\xC3\xA9"));
    EXPECT_FALSE(unicode.matches("caf\xC3"));
}

TEST(FullMatchPattern, SearchKeepsTheAnchorsOwnMeaning) {
    const FullMatchPattern lineAnchored("^[a-z]{3}$");
    const FullMatchPattern textAnchored("\\A[a-z]{3}\\z");
    const FullMatchPattern unanchored("[0-9]+");
    struct Case {
        std::string text;
        bool lineAnchoredFinds;
        bool textAnchoredFinds;
    };
    // The bytes E2 80 A8 are U+2028, a line terminator like "\n", and "\r\n" counts as a single
    // one. "abc\n\n" fails because "$" allows for only one.
    const Case cases[] = {
        {"abc", true, true},           {"abc\n", true, false},      {"abc\r\n", true, false},
        {"abc\xE2\x80\xA8", true, false}, {"abc\n\n", false, false}, {"\nabc", false, false},
        {"abcd", false, false},        {"ab\nc", false, false},     {"abc\xFF", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lineAnchored.finds(c.text), c.lineAnchoredFinds) << testing::PrintToString(c.text);
        EXPECT_EQ(textAnchored.finds(c.text), c.textAnchoredFinds) << testing::PrintToString(c.text);
    }
    EXPECT_TRUE(unanchored.finds("ab12cd"));
    EXPECT_FALSE(unanchored.matches("ab12cd"));
}

TEST(FullMatchPattern, CatastrophicBacktrackingStopsAtTheWorkLimit) {
    const FullMatchPattern catastrophic("(a+)+b");
    // 64 letters can be divided among the repeated groups in 2^63 ways, and with no "b" none of
    // them succeeds.
    EXPECT_FALSE(catastrophic.matches(std::string(64, 'a')));
    EXPECT_TRUE(catastrophic.matches("aaab"));
    // The compiled pattern must travel with the move.
    FullMatchPattern moved = FullMatchPattern("x");
    EXPECT_TRUE(moved.matches("x"));
}

}  // namespace
}  // namespace vesk

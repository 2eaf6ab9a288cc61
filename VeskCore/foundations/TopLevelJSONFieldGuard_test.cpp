/*
 * Drives the byte scanner with well-formed, broken and truncated text, then checks the messages
 * and look-ups built on it. The tables matter most where the guard differs from a JSON parser: it
 * keeps going through malformed input, judges a key only by depth and a following colon, and
 * passes over names it cannot decode. Message checks compare whole strings, so wording, separators
 * and name order are all fixed.
 */
#include "VeskCore/foundations/TopLevelJSONFieldGuard.hpp"

#include <gtest/gtest.h>

namespace vesk::TopLevelJSONFieldGuard {
namespace {

using Names = std::vector<std::string>;

// Expected names are in decoded form, in document order and with repeats, as the rejection checks
// receive them.
TEST(TopLevelJSONFieldGuard, TopLevelKeysFollowTheScanningRules) {
    struct Case {
        std::string text;
        Names names;
    };
    // Objects inside a root array open their keys at depth 2, so they yield nothing. Brackets
    // within strings do not move the depth. Undecodable escapes and invalid UTF-8 cost only the
    // key that holds them; "b" after it is still found. Surplus closing brackets leave the depth
    // at 0, so the next "{" still opens depth 1, whereas in the last case an extra "}" returns to
    // depth 0 before "z", which is therefore not top-level. A string without a colon, or one never
    // closed, is no key.
    const Case cases[] = {
        {"", {}},
        {R"({"a":1,"b":{"a":2,"c":[{"d":3}]},"e":"f"})", {"a", "b", "e"}},
        {R"([{"a":1},{"b":2}])", {}},
        {"{\"a\" \t\r\n: 1, \"b\"\n:2}", {"a", "b"}},
        {R"({"a":"value","b":["x","y"],"c":"z"})", {"a", "b", "c"}},
        {R"({"a":"[{[{","b":"}}]]","c":1})", {"a", "b", "c"}},
        {R"({"q\"uote":1})", {"q\"uote"}},
        {R"({"\u0061":1,"a":2})", {"a", "a"}},
        {R"({"\u004A\u004a":1})", {"JJ"}},
        {R"({"\/\\\b\f\n\r\t":1})", {"/\\\b\f\n\r\t"}},
        {R"({"caf\u00e9":1,"b":2})", {"b"}},
        {R"({"\ud83d\ude00":1,"b":2})", {"b"}},
        {R"({"a\q":1,"b":2})", {"b"}},
        {R"({"\u00":1,"b":2})", {"b"}},
        {R"({"\u00g1":1,"b":2})", {"b"}},
        {"{\"caf\xC3\xA9\":1}", {"caf\xC3\xA9"}},
        {"{\"bad\xC3\":1,\"b\":2}", {"b"}},
        {R"({"":1,"":2})", {"", ""}},
        {R"(]]}}{"a":1})", {"a"}},
        {R"("a":1)", {}},
        {R"({"a":1,"open)", {"a"}},
        {R"({"a" 1, "b"})", {}},
        {R"({"a")", {}},
        {R"({"x":{"y":1}},"z":2)", {"x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(topLevelFieldNames(c.text), c.names) << c.text;
}

TEST(TopLevelJSONFieldGuard, DuplicateCheckListsEachNameOnceInOrderOfItsSecondOccurrence) {
    struct Case {
        std::string text;
        std::optional<std::string> message;
    };
    // In the third case "b" repeats at the third key and "a" at the fourth, giving "b, a"; the
    // fifth key is a further "b" and is not listed again. Escaped and plain spellings of "a" count
    // as the same name. Keys that cannot be decoded never reach the comparison, so repeating them
    // passes. A repeated empty key is still rejected, though the list of names after the colon
    // looks blank.
    const Case cases[] = {
        {"", std::nullopt},
        {R"({"a":1,"a":2})", "duplicate top-level x fields: a"},
        {R"({"b":1,"a":2,"b":3,"a":4,"b":5})", "duplicate top-level x fields: b, a"},
        {R"({"a":1,"c":2,"a":3,"c":4})", "duplicate top-level x fields: a, c"},
        {R"({"a":{"a":1}})", std::nullopt},
        {R"([{"a":1},{"a":2}])", std::nullopt},
        {R"({"\u0061":1,"a":2})", "duplicate top-level x fields: a"},
        {R"({"caf\u00e9":1,"caf\u00e9":2})", std::nullopt},
        {R"({"a\q":1,"a\q":2})", std::nullopt},
        {R"({"":1,"":2})", "duplicate top-level x fields: "},
        {R"({"a":"a","b":"a"})", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(rejectDuplicateTopLevelFields(c.text, "x"), c.message) << c.text;

    // The label goes into the message verbatim, spaces included.
    EXPECT_EQ(rejectDuplicateTopLevelFields(R"({"operation":"PREFLIGHT","operation":"STOP_SESSION"})",
                                            "operator helper request"),
              "duplicate top-level operator helper request fields: operation");
}

TEST(TopLevelJSONFieldGuard, UnexpectedCheckListsEveryOccurrenceOutsideTheAllowedSet) {
    // Unlike the duplicate check, this one does not collapse repeats: both occurrences of "x" are
    // reported.
    EXPECT_EQ(rejectUnexpectedTopLevelFields(R"({"x":1,"y":2,"x":3})", {"y"}, "owner approval"),
              "unexpected top-level owner approval fields: x, x");
    // An empty allowed set rejects every decodable top-level key, here in document order rather
    // than sorted.
    EXPECT_EQ(rejectUnexpectedTopLevelFields(R"({"b":1,"a":2})", {}, "x"), "unexpected top-level x fields: b, a");
    EXPECT_EQ(rejectUnexpectedTopLevelFields(R"({"a":1,"b":{"z":2}})", {"a", "b"}, "x"), std::nullopt);
    // Names match by exact bytes, so a difference in case is enough to reject.
    EXPECT_EQ(rejectUnexpectedTopLevelFields(R"({"A":1})", {"a"}, "x"), "unexpected top-level x fields: A");
    // An undecodable key is invisible to the check, so the typed decoder must refuse it.
    EXPECT_EQ(rejectUnexpectedTopLevelFields(R"({"\u00e9":1})", {}, "x"), std::nullopt);
    EXPECT_EQ(rejectUnexpectedTopLevelFields("", {}, "x"), std::nullopt);
}

TEST(TopLevelJSONFieldGuard, UnknownCheckFollowsTheBlockedListOrder) {
    EXPECT_EQ(rejectUnknownTopLevelFields(R"({"a":1,"b":2})", {"b", "a", "c"}, "x"), "unknown top-level x fields: b, a");
    // Each list entry is looked up separately, so a name listed twice is reported twice although
    // the text holds it once.
    EXPECT_EQ(rejectUnknownTopLevelFields(R"({"a":1})", {"a", "a"}, "x"), "unknown top-level x fields: a, a");
    EXPECT_EQ(rejectUnknownTopLevelFields(R"({"n":{"a":1}})", {"a"}, "x"), std::nullopt);
    EXPECT_EQ(rejectUnknownTopLevelFields(R"({"\u0061":1})", {"a"}, "x"), "unknown top-level x fields: a");
    EXPECT_EQ(rejectUnknownTopLevelFields("", {"a"}, "x"), std::nullopt);
}

TEST(TopLevelJSONFieldGuard, ForbiddenCheckFindsKeysAtAnyDepthButNotValues) {
    EXPECT_EQ(rejectForbiddenFieldNames(R"({"a":{"b":[{"debug":true}]}})", {"debug"}, "x"),
              "forbidden x field names: debug");
    // Here "debug" appears only as a value, with no colon after it, so it is not a key.
    EXPECT_EQ(rejectForbiddenFieldNames(R"({"a":"debug","b":["debug"]})", {"debug"}, "x"), std::nullopt);
    // "z" comes first in the text, but the message follows the list; "q" is absent from the text
    // and left out.
    EXPECT_EQ(rejectForbiddenFieldNames(R"({"z":1,"n":{"y":2}})", {"y", "q", "z"}, "x"), "forbidden x field names: y, z");
}

TEST(TopLevelJSONFieldGuard, LookUpsCompareDecodedBytesExactly) {
    struct Case {
        std::string name;
        std::string text;
        bool anyDepth;
        // A top-level match implies a match at any depth, but not the reverse: a nested key, or
        // one outside all brackets, sets only anyDepth.
        bool topLevel;
    };
    const Case cases[] = {
        {"a", "", false, false},
        {"", "", false, false},
        {"a", R"({"a":1})", true, true},
        {"a", R"({"n":{"a":1}})", true, false},
        {"a", R"({"n":"a"})", false, false},
        {"a", R"({"n":["a", "b"]})", false, false},
        {"a", R"("a":1)", true, false},
        {"a", R"({"\u0061" : 1})", true, true},
        {"a", R"({"A":1})", false, false},
        {"a", R"({"ab":1})", false, false},
        {"ab", R"({"a":1})", false, false},
        {"a", R"({" a":1})", false, false},
        {"", R"({"":1})", true, true},
        {"", R"({"a":1})", false, false},
        {"q\"", R"({"q\"":1})", true, true},
        {"a\\q", R"({"a\q":1})", false, false},
        {"\xC3\xA9", R"({"\u00e9":1})", false, false},
        {"\xC3\xA9", "{\"\xC3\xA9\":1}", true, true},
        {"a", R"(]]{"a":1})", true, true},
        {"a", R"({"s":"}}}}","a":1})", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(containsField(c.name, c.text), c.anyDepth) << c.name << " in " << c.text;
        EXPECT_EQ(containsTopLevelField(c.name, c.text), c.topLevel) << c.name << " in " << c.text;
    }
}

}  // namespace
}  // namespace vesk::TopLevelJSONFieldGuard

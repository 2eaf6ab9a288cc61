#include "VeskCore/foundations/Json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::json {
namespace {

TEST(Json, ParserRefusesNulBytesAndAnythingAfterThem) {
    using namespace std::string_literals;
    for (const std::string& text : {"6\0x"s, "{\"a\":1}\0{\"b\":2"s, "{\"a\":1}\0"s, "\"a\0b\""s, "\0"s, "[1,\0 2]"s})
        EXPECT_FALSE(parse(text).ok()) << testing::PrintToString(text);
    auto escaped = parse(R"("a\u0000b")");
    ASSERT_TRUE(escaped.ok());
    EXPECT_EQ(*escaped->asString(), "a\0b"s);
}

// Long strings take a shorter way through the parser than short ones; both
// must mean the same and refuse the same.
// Values of every kind copy, move, compare and take the place of one another;
// a value assigned a part of itself keeps that part.
TEST(Json, ValuesOfEveryKindCopyMoveAndCompare) {
    const std::vector<Value> kinds = {Value(),         Value(true),      Value(std::int64_t{-3}), Value(std::uint64_t{1} << 63),
                                      Value(0.5),      Value("text"),    Value(Array{Value(1.5), Value("a")}),
                                      Value(Object{{"k", Value(Array{Value(false)})}})};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(kinds[i].kind(), static_cast<Value::Kind>(i));
        for (std::size_t j = 0; j < kinds.size(); ++j) {
            EXPECT_EQ(kinds[i] == kinds[j], i == j) << i << " " << j;
            Value copied = kinds[j];
            copied = kinds[i];
            EXPECT_EQ(copied, kinds[i]) << i << " over " << j;
            Value moved = kinds[j];
            Value source = kinds[i];
            moved = std::move(source);
            EXPECT_EQ(moved, kinds[i]) << i << " over " << j;
        }
    }
    EXPECT_NE(Value(std::nan("")), Value(std::nan("")));

    Value outer = parse(R"({"inner":{"list":[1,"two"]},"other":3})").value();
    const Value inner = *outer.find("inner");
    outer = std::move(outer.asObject()->front().second);
    EXPECT_EQ(outer, inner);
    outer = outer.asObject()->front().second;
    EXPECT_EQ(write(outer, WriteOptions{}), R"([1,"two"])");
}

TEST(Json, LongStringsParseAndRefuseAsShortOnesDo) {
    using namespace std::string_literals;
    const std::string run(3000, 'A');
    const auto quoted = [](const std::string& inner) { return "\"" + inner + "\""; };
    struct Accepted {
        std::string text;
        Value expected;
    };
    const Accepted accepted[] = {
        {quoted(run), Value(run)},
        {quoted(run + "\\/\\\"\\\\\\b\\f\\n\\r\\t/"), Value(run + "/\"\\\b\f\n\r\t/")},
        {quoted(run + "\\u00e9\\u0000"), Value(run + "\xc3\xa9"s + "\0"s)},
        {quoted(run + "\xc3\xa9"), Value(run + "\xc3\xa9")},
        {"{" + quoted(run) + ":[" + quoted("x") + "," + quoted(run + "B") + "],\"k\":" + quoted(run + "\\/") + "}",
         Value(Object{{run, Value(Array{Value("x"), Value(run + "B")})}, {"k", Value(run + "/")}})},
        {" [ " + quoted(run) + " , 1 ] ", Value(Array{Value(run), Value(std::int64_t{1})})},
    };
    for (const Accepted& c : accepted) {
        auto parsed = parse(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text.substr(2990);
        EXPECT_EQ(*parsed, c.expected) << c.text.substr(2990);
    }
    const std::string refused[] = {
        quoted(run + "\t"),                      // a raw control character
        quoted(run + "\\x"),                     // no such escape
        quoted(run + "\\u12"),                   // a short \u escape
        quoted(run + "\xff"),                    // not UTF-8
        "\"" + run,                               // never closed
        "\"" + run + "\\\"",                      // its last quote escaped
        quoted(run) + quoted(run),                // two documents
        "{" + quoted(run) + " " + quoted(run) + "}",  // no colon
        "[" + quoted(run) + ",]",
        "tru" + quoted(run),
        "[1 " + quoted(run) + "]",
    };
    for (const std::string& text : refused) EXPECT_FALSE(parse(text).ok()) << text.substr(2990);
}

// Long texts are scanned sixteen characters at a time, in writing and in
// parsing: a character that matters is seen wherever it falls in a chunk.
TEST(Json, EveryCharacterThatMattersIsSeenAtEachPlaceInALongText) {
    using namespace std::string_literals;
    const std::string special[] = {"\"", "\\", "/", "\t", "\x1f", "\x7f", " ", "~", "\xc3\xa9", "\0"s};
    for (std::size_t place = 0; place < 17; ++place) {
        for (const std::string& c : special) {
            const std::string text = std::string(1024 + place, 'Q') + c + std::string(place, 'r') + c + "tail";
            for (const bool escapeSlashes : {false, true}) {
                WriteOptions options;
                options.escapeSlashes = escapeSlashes;
                const std::string written = write(Value(text), options);
                EXPECT_EQ(written.find('\t'), std::string::npos);
                EXPECT_EQ(written.find("\x1f"), std::string::npos);
                if (escapeSlashes && c == "/") {
                    EXPECT_EQ(written.find("/"), written.find("\\/") + 1);
                }
                auto parsed = parse(written);
                ASSERT_TRUE(parsed.ok()) << place << " " << testing::PrintToString(c);
                EXPECT_EQ(*parsed->asString(), text) << place << " " << testing::PrintToString(c);
            }
        }
        // Raw in the document: a control character is refused, DEL and
        // UTF-8 stand for themselves, a quote ends the string.
        const std::string before(1024 + place, 'Q');
        EXPECT_FALSE(parse("\"" + before + "\t" + before + "\"").ok()) << place;
        EXPECT_FALSE(parse("\"" + before + "\x1f\"").ok()) << place;
        EXPECT_EQ(*parse("\"" + before + "\x7f\xc3\xa9\"")->asString(), before + "\x7f\xc3\xa9") << place;
        EXPECT_EQ(*parse("[\"" + before + "\",\"" + before + "\"]")->asArray(), (Array{Value(before), Value(before)})) << place;
    }
}

// The parser takes a long text's short escapes a chunk at a time: each
// escape, and each run of backslashes, means the same and refuses the same
// wherever it falls, on a chunk's edge or across it.
TEST(Json, EscapesMeanTheSameWhereverTheyFallInALongText) {
    using namespace std::string_literals;
    struct Case {
        std::string raw;                     // between the long run and "tail"
        std::optional<std::string> meaning;  // absent: refused
    };
    const std::vector<Case> cases = {
        {R"(\/)", "/"},
        {R"(\\)", "\\"},
        {R"(\")", "\""},
        {R"(\\\/)", "\\/"},
        {R"(\\\\)", "\\\\"},
        {R"(\\\")", "\\\""},
        {R"(\/\/\n\t)", "//\n\t"},
        {R"(\u00e9)", "\xc3\xa9"},
        {R"(\x)", std::nullopt},
        {R"(\\")", std::nullopt},  // the quote ends the string, "tail" follows it
        {"\t", std::nullopt},
    };
    for (std::size_t place = 0; place < 34; ++place) {
        const std::string run(1024 + place, 'Q');
        for (const Case& c : cases) {
            auto parsed = parse("\"" + run + c.raw + "tail" + c.raw + "\"");
            if (!c.meaning) {
                EXPECT_FALSE(parsed.ok()) << place << " " << c.raw;
                continue;
            }
            ASSERT_TRUE(parsed.ok()) << place << " " << c.raw;
            EXPECT_EQ(*parsed->asString(), run + *c.meaning + "tail" + *c.meaning) << place << " " << c.raw;
        }
    }
}

// Strict-readable text escapes exactly the characters that the strict reader
// refuses raw or takes for line breaks, in keys and values, at each place in a
// long text, and reads back unchanged; other text is written as before.
TEST(Json, StrictReadableTextEscapesWhatTheStrictReaderRefusesRaw) {
    const struct {
        std::string raw;
        std::string escaped;  // "" when written raw
    } characters[] = {
        {"\x7f", "\\u007f"},         {"\xc2\x80", "\\u0080"},     {"\xc2\x85", "\\u0085"},
        {"\xc2\x9f", "\\u009f"},     {"\xe2\x80\xa8", "\\u2028"}, {"\xe2\x80\xa9", "\\u2029"},
        {"\xef\xbf\xbe", "\\ufffe"}, {"\xef\xbf\xbf", "\\uffff"}, {"\xc2\xa0", ""},
        {"\xc3\xa9", ""},             {"\xe2\x80\xa7", ""},         {"\xe2\x80\xaa", ""},
        {"\xef\xbf\xbd", ""},         {"\xf0\x9f\x98\x80", ""},     {"~", ""},
    };
    WriteOptions strict;
    strict.escapeSlashes = false;
    strict.strictReadable = true;
    WriteOptions plain = strict;
    plain.strictReadable = false;
    for (const auto& c : characters) {
        for (const std::size_t place : std::initializer_list<std::size_t>{0, 1, 7, 14, 15, 16, 1030}) {
            const std::string text = std::string(place, 'Q') + c.raw + "/" + c.raw + std::string(9, 'r');
            const std::string written = write(Value(Object{{text, Value(text)}}), strict);
            const std::string inner = std::string(place, 'Q') + (c.escaped.empty() ? c.raw : c.escaped) + "/" +
                                      (c.escaped.empty() ? c.raw : c.escaped) + std::string(9, 'r');
            EXPECT_EQ(written, "{\"" + inner + "\":\"" + inner + "\"}") << testing::PrintToString(c.raw) << place;
            EXPECT_EQ(*parse(written)->find(text)->asString(), text) << testing::PrintToString(c.raw) << place;
            EXPECT_EQ(write(Value(text), plain), "\"" + text + "\"") << testing::PrintToString(c.raw) << place;
        }
    }
}

// Writes each event down, and stops at the one named `stopAt`.
class EventLog final : public ParseEvents {
public:
    explicit EventLog(std::string stopAt = "") : stopAt_(std::move(stopAt)) {}
    bool null() override { return note("null"); }
    bool boolean(bool b) override { return note(b ? "true" : "false"); }
    bool integer(std::int64_t i) override { return note("i" + std::to_string(i)); }
    bool unsignedInteger(std::uint64_t u) override { return note("u" + std::to_string(u)); }
    bool floating(double, std::string_view text) override { return note("f" + std::string(text)); }
    bool string(std::string& s) override { return note("s" + std::exchange(s, std::string())); }
    bool key(std::string& k) override { return note("k" + std::exchange(k, std::string())); }
    bool startObject() override { return note("{"); }
    bool endObject() override { return note("}"); }
    bool startArray() override { return note("["); }
    bool endArray() override { return note("]"); }
    std::string log;

private:
    bool note(const std::string& event) {
        log += event + " ";
        return event != stopAt_;
    }
    std::string stopAt_;
};

// The events of a parse are the document in order, each scalar as parse()
// types it (numbers with their text where they are not integers), and a
// text is accepted or refused as parse() does, with its error.
TEST(Json, ParseEventsGiveTheDocumentAsParseReadsIt) {
    const std::string run(1500, 'L');  // long enough to be lifted out before lexing
    EventLog events;
    const std::string text = "{\"a\":[0,-0,-7,9223372036854775807,9223372036854775808,18446744073709551616,1.50,-2E+3],"
                             "\"\\u00e9\":{\"" + run + "\":\"" + run + "\\/\"},\"b\":[true,false,null,\"x\\n\"],\"a\":{}}";
    ASSERT_TRUE(parseEvents(text, events).ok());
    EXPECT_EQ(events.log, "{ ka [ i0 i0 i-7 i9223372036854775807 u9223372036854775808 f18446744073709551616 f1.50 f-2E+3 ] "
                          "k\xC3\xA9 { k" + run + " s" + run + "/ } kb [ true false null sx\n ] ka { } } ");
    const std::string refused[] = {
        "[1e400]", "{\"a\":1,}", std::string("[1]\0", 4), "[\"" + run + "\t\"]", std::string(513, '[') + std::string(513, ']'), "",
    };
    for (const std::string& bad : refused) {
        EventLog ignored;
        const auto outcome = parseEvents(bad, ignored);
        const auto parsed = parse(bad);
        ASSERT_FALSE(outcome.ok()) << bad.substr(0, 20);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(outcome.error(), parsed.error()) << bad.substr(0, 20);
    }
    // A reader that stops ends the parse there.
    EventLog stopping("i-7");
    EXPECT_FALSE(parseEvents(text, stopping).ok());
    EXPECT_EQ(stopping.log, "{ ka [ i0 i0 i-7 ");
}

// String tokens are found as the parser reads them: a backslash takes the
// next character with it, so a quote ends the string when the run of
// backslashes before it is even, counted within the string only.
TEST(Json, StringTokensEndAtTheFirstQuoteNoBackslashTakes) {
    using Tokens = std::vector<std::pair<std::size_t, std::size_t>>;
    struct Case {
        std::string_view text;
        std::size_t from;
        Tokens tokens;
    };
    const Case cases[] = {
        {R"({"a":"b"})", 0, {{1, 3}, {5, 7}}},
        {R"("")", 0, {{0, 1}}},
        {R"(["x\"y"])", 0, {{1, 6}}},
        {R"(["x\\"])", 0, {{1, 5}}},
        {R"(["\\\""])", 0, {{1, 6}}},
        {R"(["\\\\","\""])", 0, {{1, 6}, {8, 11}}},
        {R"("a" "b")", 3, {{4, 6}}},
        {R"(["abc)", 0, {}},
        {R"(["a\"])", 0, {}},
        {R"(["a","b\")", 0, {{1, 3}}},
        {"[1,2]", 0, {}},
    };
    for (const Case& c : cases) {
        Tokens found;
        for (auto token = findStringToken(c.text, c.from); token; token = findStringToken(c.text, token->close + 1))
            found.emplace_back(token->open, token->close);
        EXPECT_EQ(found, c.tokens) << c.text;
    }
}

}  // namespace
}  // namespace vesk::json

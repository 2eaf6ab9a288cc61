#include "VeskCore/policy/ProfilePackSourceDecoder.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vesk {

// Readable failures: the tree in a JSON-like notation.
void PrintTo(const ProfilePackRawValue& value, std::ostream* out) {
    using Kind = ProfilePackRawValue::Kind;
    switch (value.kind()) {
        case Kind::string: *out << '"' << *value.asString() << '"'; return;
        case Kind::integer: *out << *value.asInteger(); return;
        case Kind::boolean: *out << (*value.asBoolean() ? "true" : "false"); return;
        case Kind::null: *out << "null"; return;
        case Kind::sequence:
            *out << '[';
            for (const auto& item : *value.asSequence()) PrintTo(item, out), *out << ',';
            *out << ']';
            return;
        case Kind::mapping:
            *out << '{';
            for (const auto& entry : *value.asMapping()) *out << '"' << entry.key << "\":", PrintTo(entry.value, out), *out << ',';
            *out << '}';
            return;
    }
}

namespace {

using Raw = ProfilePackRawValue;
using F = ProfilePackSourceFormat;
constexpr F yaml = F::yaml;
constexpr F json = F::json;

// "ok" or the error's code.
std::string code(std::string_view text, F format) {
    auto result = ProfilePackSourceDecoder::decode(text, format);
    return result.ok() ? "ok" : std::string(rawValue(result.error()));
}

Raw decoded(std::string_view text, F format) {
    auto result = ProfilePackSourceDecoder::decode(text, format);
    EXPECT_TRUE(result.ok()) << text << ": " << (result.ok() ? "" : rawValue(result.error()));
    return result.ok() ? std::move(result).value() : Raw();
}

Raw str(std::string text) { return Raw::string(std::move(text)); }
Raw integer(std::int64_t value) { return Raw::integer(value); }
Raw map(std::vector<std::pair<std::string, Raw>> entries) {
    Raw::Mapping mapping;
    for (auto& [key, value] : entries) mapping.push_back({key, value});
    return Raw::mapping(std::move(mapping));
}
Raw seq(std::vector<Raw> items) { return Raw::sequence(std::move(items)); }

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

TEST(ProfilePackSourceDecoder, RefusesBySizeThenEncodingBeforeReadingTheDocument) {
    const std::size_t limit = ProfilePackSourceDecoder::maximumInputBytes;
    const std::string yamlAtLimit = "a: " + std::string(limit - 3, 'x');
    const std::string jsonAtLimit = "\"" + std::string(limit - 2, 'x') + "\"";
    EXPECT_EQ(decoded(yamlAtLimit, yaml), map({{"a", str(std::string(limit - 3, 'x'))}}));
    EXPECT_EQ(decoded(jsonAtLimit, json), str(std::string(limit - 2, 'x')));
    EXPECT_EQ(code(yamlAtLimit + "x", yaml), "input_too_large");
    EXPECT_EQ(code(std::string(limit + 1, '\xFF'), json), "input_too_large");
    // Not UTF-8 comes before every finding about the document.
    EXPECT_EQ(code("a: &x \xC3\x28", yaml), "invalid_utf8");
    EXPECT_EQ(code("{\"a\":\xED\xA0\x80}", json), "invalid_utf8");  // an encoded surrogate
    for (F format : {yaml, json}) {
        auto empty = ProfilePackSourceDecoder::decode(Bytes(), format);  // no storage at all
        ASSERT_FALSE(empty.ok());
        EXPECT_EQ(empty.error(), ProfilePackSourceError::malformedDocument);
        EXPECT_EQ(code("", format), "malformed_document");
        EXPECT_EQ(code(" \n", format), "malformed_document");
        EXPECT_EQ(code(std::string("a\0b", 3), format), "malformed_document");
    }
    EXPECT_EQ(code("# only a comment\n", yaml), "malformed_document");
}

TEST(ProfilePackSourceDecoder, TypesPlainScalarsAndKeepsEveryOtherScalarAsText) {
    struct Case {
        std::string_view text;
        Raw expected;
    };
    const Case cases[] = {
        {"+7", integer(7)},
        {"007", integer(7)},
        {"-0", integer(0)},
        {"-9223372036854775808", integer(INT64_MIN)},
        {"9223372036854775807", integer(INT64_MAX)},
        {"9223372036854775808", str("9223372036854775808")},
        {"1.5", str("1.5")},
        {"1e3", str("1e3")},
        {"0x10", str("0x10")},
        {"1_000", str("1_000")},
        {"+", str("+")},
        {"true", Raw::boolean(true)},
        {"false", Raw::boolean(false)},
        {"True", str("True")},
        {"yes", str("yes")},
        {"on", str("on")},
        {"null", Raw::null()},
        {"Null", Raw::null()},
        {"NULL", Raw::null()},
        {"~", Raw::null()},
        {"nULL", str("nULL")},
        {"", str("")},
        {"'true'", str("true")},
        {"\"7\"", str("7")},
        {"'~'", str("~")},
        {"|\n  7\n", str("7\n")},
        {">\n  null\n", str("null\n")},
        {"b!c", str("b!c")},
        {"b&c", str("b&c")},
        {"'it&x'", str("it&x")},
        // The scan takes the rest of the line for a comment; the parser does not.
        {"b#&c", str("b#&c")},
    };
    for (const Case& c : cases) EXPECT_EQ(decoded("v: " + std::string(c.text), yaml), map({{"v", c.expected}})) << c.text;

    const Case jsonCases[] = {
        {"1.5", str("1.5")},
        {"1e3", str("1e3")},
        {"-0", integer(0)},
        {"9223372036854775808", str("9223372036854775808")},
        {"-9223372036854775808", integer(INT64_MIN)},
        {"\"true\"", str("true")},
        {"true", Raw::boolean(true)},
        {"null", Raw::null()},
        {"\"x\\/y\\u00e9\\n\"", str("x/y\xC3\xA9\n")},
    };
    for (const Case& c : jsonCases) {
        EXPECT_EQ(decoded(c.text, json), c.expected) << c.text;
        EXPECT_EQ(decoded("[" + std::string(c.text) + "]", json), seq({c.expected})) << c.text;
    }
}

TEST(ProfilePackSourceDecoder, SortsEntriesByComposedKeyStablyAndKeepsSequenceOrder) {
    EXPECT_EQ(decoded("{\"b\":1,\"a\":[3,2]}", json), map({{"a", seq({integer(3), integer(2)})}, {"b", integer(1)}}));
    // A plain and a quoted 1 are two keys; they keep their document order.
    EXPECT_EQ(decoded("1: plain\n'1': quoted\n", yaml), map({{"1", str("plain")}, {"1", str("quoted")}}));
    EXPECT_EQ(decoded("'1': quoted\n1: plain\n", yaml), map({{"1", str("quoted")}, {"1", str("plain")}}));
    // Decomposed e + acute sorts as the composed U+00E9, after "f"; the
    // composed and decomposed spellings are two keys, in document order.
    EXPECT_EQ(decoded("{\"e\xCC\x81\":1,\"f\":2,\"\xC3\xA9\":3}", json),
              map({{"f", integer(2)}, {"e\xCC\x81", integer(1)}, {"\xC3\xA9", integer(3)}}));
    // Keys are taken as written: plain keys true, null and 1 stay texts.
    EXPECT_EQ(decoded("true: 1\nnull: 2\n1: 3\nkey:\nz: ~\n", yaml),
              map({{"1", integer(3)}, {"key", str("")}, {"null", integer(2)}, {"true", integer(1)}, {"z", Raw::null()}}));
    EXPECT_EQ(decoded("\"top\"", json), str("top"));
    EXPECT_EQ(decoded("- a\n- [b, {c: d}]\n", yaml), seq({str("a"), seq({str("b"), map({{"c", str("d")}})})}));
}

// Keys are equal when their texts are and YAML 1.1 gives them one type.
TEST(ProfilePackSourceDecoder, RefusesKeysThatRepeatUnderYAMLTyping) {
    struct Case {
        std::string_view plain;  // written plain, then single-quoted
        bool sameKey;
    };
    const Case cases[] = {
        {"a", true},       {"nope", true},  {"1e3", true},        {"08", true},     {"yes", false},
        {"Off", false},    {"~", false},    {"1", false},         {"-0x1F", false}, {"0b101", false},
        {"07", false},     {"1:30", false}, {"1.5", false},       {".", false},     {"-.inf", false},
        {".NaN", false},   {"<<", false},   {"=", false},         {"2001-12-14", false},
        {"2001-12-14t21:59:43.10-05:00", false}, {"2001-12-14 21:59:43.10 Z", false},
        {"2001-12-14 21:59", true},
    };
    for (const Case& c : cases) {
        const std::string text = std::string(c.plain) + ": 1\n'" + std::string(c.plain) + "': 2\n";
        EXPECT_EQ(code(text, yaml), c.sameKey ? "duplicate_mapping_key" : "ok") << c.plain;
    }
    EXPECT_EQ(code("a: 1\nb: {c: 1, c: 2}\n", yaml), "duplicate_mapping_key");
    EXPECT_EQ(code("{\"a\":1,\"\\u0061\":2}", json), "duplicate_mapping_key");
    EXPECT_EQ(code("[{\"x\":{\"k\":1,\"k\":2}}]", json), "duplicate_mapping_key");
    // Whole collection keys are compared before any key is refused for not being a scalar.
    EXPECT_EQ(code("? [a, {b: c}]\n: 1\n? [a, {b: c}]\n: 2\n", yaml), "duplicate_mapping_key");
    EXPECT_EQ(code("? [a, {b: c}]\n: 1\n? [a, {b: d}]\n: 2\n", yaml), "mapping_key_must_be_string");
}

TEST(ProfilePackSourceDecoder, FindsRepeatsAmongManyKeys) {
    // 20000 four-letter keys, written in descending order.
    auto key = [](int i) {
        std::string k(4, 'a');
        for (int place = 3; place >= 0; --place, i /= 26) k[place] = static_cast<char>('a' + i % 26);
        return k;
    };
    const int count = 20000;
    std::string flat = "{";
    Raw::Mapping expected;
    for (int i = count - 1; i >= 0; --i) flat += "\"" + key(i) + "\":" + std::to_string(i % 10) + (i > 0 ? "," : "");
    for (int i = 0; i < count; ++i) expected.push_back({key(i), integer(i % 10)});
    EXPECT_EQ(decoded(flat + "}", json), Raw::mapping(expected));
    EXPECT_EQ(code(flat + ",\"" + key(count - 1) + "\":0}", json), "duplicate_mapping_key");
    EXPECT_EQ(code(flat + ",\"" + key(0) + "\":0}", json), "duplicate_mapping_key");
    EXPECT_EQ(code(flat + ",\"" + key(count) + "\":0}", json), "ok");
}

TEST(ProfilePackSourceDecoder, RefusesAnchorsAliasesTagsAndOtherDocuments) {
    struct Case {
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        // Found by the scan of the text, whatever follows.
        {"a: &x 1\n", "aliases_or_anchors_not_allowed"},
        {"a: 1\n*x\n", "aliases_or_anchors_not_allowed"},
        {"[&x 1]", "aliases_or_anchors_not_allowed"},
        {"a: &\xC3\xA9 1\n", "aliases_or_anchors_not_allowed"},  // a letter, though not one the parser takes
        {"a: &x 1\nb: [\n", "aliases_or_anchors_not_allowed"},
        {"a: !!str x\n", "explicit_tag_not_allowed"},
        {"a: !local x\n", "explicit_tag_not_allowed"},
        {"a: !<tag:example.com,2024:x> y\n", "explicit_tag_not_allowed"},
        {"- !!str x\n", "explicit_tag_not_allowed"},
        {"!!map {}\n", "explicit_tag_not_allowed"},
        // Not found by the scan.
        {"a: ! x\n", "explicit_tag_not_allowed"},  // the non-specific tag
        {"a: *\xCC\x81x\n", "malformed_document"},   // a star with a combining mark is no alias indicator
        {"\"it's\": &x 1\n", "aliases_or_anchors_not_allowed"},
        {"a: b &x\n", "aliases_or_anchors_not_allowed"},  // text to the parser
        {"a: it's &x\n", "ok"},  // the apostrophe opens a quoted stretch for the scan
        {"? [a]\n: 1\n", "mapping_key_must_be_string"},
        {"? {a: b}\n: 1\n", "mapping_key_must_be_string"},
        // Documents.
        {"a: 1\n---\nb: 2\n", "multiple_documents"},
        {"a: 1\n--- [\n", "multiple_documents"},
        {"--- a\n...\n", "ok"},
        {"a: [1, 2\n", "malformed_document"},
        {"a: b: c\n", "malformed_document"},
        {"a:\n\t- 1\n", "malformed_document"},
    };
    for (const Case& c : cases) EXPECT_EQ(code(c.text, yaml), c.expected) << c.text;
    EXPECT_EQ(decoded("a: it's &x\n", yaml), map({{"a", str("it's &x")}}));
}

// What the parser and the node conversion find in text the scan passed. The
// scan of YAML text ends at a comment with no line feed after it, and a CR LF
// pair is one character, not a line feed: documents behind a first comment
// line ended by CR LF reach the parser with the anchors, aliases and tags the
// scan would otherwise refuse first.
TEST(ProfilePackSourceDecoder, ParserOutcomesComeBeforeConversionFailures) {
    struct Case {
        std::string_view text;
        const char* expected;
    };
    const Case cases[] = {
        // After an LF-ended comment the scan goes on; after a CR LF one it does not.
        {"# c\na: &x 1\nb: [\n", "aliases_or_anchors_not_allowed"},
        {"# c\r\na: &x 1\r\nb: [\r\n", "malformed_document"},
        {"# c\r\na: &x 1\r\n", "aliases_or_anchors_not_allowed"},
        {"# c\r\na: &x 1\r\na: 2\r\n", "duplicate_mapping_key"},
        {"# c\r\na: &x 1\r\n---\r\n", "multiple_documents"},
        {"# c\r\na: *nowhere\r\n", "multiple_documents"},
        {"# c\r\na: &x 1\r\nb: *x\r\n", "aliases_or_anchors_not_allowed"},
        // First failure in document order: anchor before tag, key kind before value.
        {"# c\r\na: [1, &x !t 2, !t 3]\r\n", "aliases_or_anchors_not_allowed"},
        {"# c\r\na: [1, !t 2, &x 3]\r\n", "explicit_tag_not_allowed"},
        {"# c\r\n? [k]\r\n: &v 1\r\n", "mapping_key_must_be_string"},
        {"# c\r\na: !t [1, *nowhere]\r\n", "multiple_documents"},
        // A secondary-handle str tag is accepted on a quoted or block scalar only.
        {"# c\r\na: !!str '1'\r\nb: !!str |\r\n  x\r\n", "ok"},
        {"# c\r\na: !!str 1\r\n", "explicit_tag_not_allowed"},
        {"# c\r\na: !!int 1\r\n", "explicit_tag_not_allowed"},
        {"# c\r\na: !!seq [1]\r\n", "explicit_tag_not_allowed"},
        // A key's own anchor is not looked at; an alias is refused as a key too,
        // so no two keys can come out equal.
        {"# c\r\n&k a: 1\r\n", "ok"},
        {"# c\r\n&k a: 1\r\n*k : 2\r\n", "aliases_or_anchors_not_allowed"},
        // Keys that hold aliases are compared without following them: an
        // alias equals only an alias of the same anchor.
        {"# c\r\n? &a [*a]\r\n: 1\r\n? [*a]\r\n: 2\r\n", "duplicate_mapping_key"},
        {"# c\r\n? &a [x]\r\n: 1\r\n? [*a]\r\n: 2\r\n", "mapping_key_must_be_string"},
        {"# c\r\n? &a [x]\r\n: 1\r\n? [x]\r\n: 2\r\n", "duplicate_mapping_key"},
        {"# c\r\n? !!seq [x]\r\n: 1\r\n? [x]\r\n: 2\r\n", "duplicate_mapping_key"},
        {"# c\r\n? !t [x]\r\n: 1\r\n? [x]\r\n: 2\r\n", "mapping_key_must_be_string"},
    };
    for (const Case& c : cases) EXPECT_EQ(code(c.text, yaml), c.expected) << c.text;
    EXPECT_EQ(decoded("# c\r\na: !!str '1'\r\nb: !!str |\r\n  x\r\n", yaml), map({{"a", str("1")}, {"b", str("x\n")}}));

    // Sixty levels of aliases doubling at each level: following them would
    // compare 2^60 leaves.
    std::string doubling = "# c\r\nl0: &a0 [x, x]\r\n";
    for (int i = 1; i < 60; ++i)
        doubling += "l" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + ", *a" +
                    std::to_string(i - 1) + "]\r\n";
    doubling += "k:\r\n  ? [*a59, *a59]\r\n  : 1\r\n  ? [*a59, *a58]\r\n  : 2\r\n  ? [*a59, *a59]\r\n  : 3\r\n";
    EXPECT_EQ(code(doubling, yaml), "duplicate_mapping_key");
}

TEST(ProfilePackSourceDecoder, BoundsNesting) {
    const std::size_t depth = ProfilePackSourceDecoder::maximumNestingDepth;
    EXPECT_EQ(code(repeat("[", depth) + repeat("]", depth), yaml), "ok");
    EXPECT_EQ(code(repeat("[", depth + 1) + repeat("]", depth + 1), yaml), "malformed_document");
    EXPECT_EQ(code(repeat("- ", depth) + "x\n", yaml), "ok");
    EXPECT_EQ(code(repeat("- ", depth + 1) + "x\n", yaml), "malformed_document");
    EXPECT_EQ(code(repeat("{a: ", depth + 1) + repeat("}", depth + 1), yaml), "malformed_document");
    // The JSON check refuses past its own, lower limit.
    EXPECT_EQ(code(repeat("[", 512) + repeat("]", 512), json), "ok");
    EXPECT_EQ(code(repeat("[", 513) + repeat("]", 513), json), "malformed_document");
    for (F format : {yaml, json})
        EXPECT_EQ(code(std::string(ProfilePackSourceDecoder::maximumInputBytes, '['), format), "malformed_document");
}

// JSON text is accepted only where the JSON check and flow YAML read it alike.
TEST(ProfilePackSourceDecoder, RefusesJSONThatFlowYAMLReadsDifferently) {
    struct Case {
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {"{\"a\":1,\"b\":[true,null,{\"c\":-2}]}", "ok"},
        {" {\"a\" : 1 ,\n\t\"b\" : 2 }\n", "ok"},
        {"\xEF\xBB\xBF{}", "ok"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "malformed_document"},
        {"[\"\\u0085 \\u2028\"]", "ok"},
        {"{\"a\":1}{}", "malformed_document"},
        {"{'a':1}", "malformed_document"},
        {"[1,]", "malformed_document"},
        {"[+7]", "malformed_document"},
        {"[1e400]", "malformed_document"},
        {"[\"\\ud83d\\ude00\"]", "malformed_document"},
        {"{\"" + std::string(1100, 'k') + "\":1}", "malformed_document"},
        {"\t{}", "malformed_document"},
        {"{\"a\"\n:1}", "malformed_document"},
        {"[\"\xC2\x80\"]", "malformed_document"},
        {"[\"\xC2\x9F\"]", "malformed_document"},
        {"[\"a\xC2\x85" "b\"]", "malformed_document"},
        {"[\"a \xE2\x80\xA8 b\"]", "malformed_document"},
        {"[\"a\xE2\x80\xA9" "b\"]", "malformed_document"},
        {"[\"\xEF\xBF\xBE\"]", "malformed_document"},
        {"[\"\xEF\xBF\xBF\"]", "malformed_document"},
    };
    for (const Case& c : cases) EXPECT_EQ(code(c.text, json), c.expected) << c.text;
    EXPECT_EQ(decoded("\xEF\xBB\xBF{\"a\":[]}", json), map({{"a", seq({})}}));
    EXPECT_EQ(decoded("[\"\\u0085\"]", json), seq({str("\xC2\x85")}));
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// The YAML reading finds a repeat among many keys whatever their order:
// keys written in order, in reverse order, or in order until the repeat;
// and a plain integer and a quoted spelling of its text stay two keys.
TEST(ProfilePackSourceDecoder, FindsRepeatsAmongManyYAMLKeysInAnyOrder) {
    auto key = [](int i) { return std::to_string(100000 + i); };
    const int count = 5000;
    std::string ascending, descending;
    for (int i = 0; i < count; ++i) ascending += key(i) + ": 1\n";
    for (int i = count - 1; i >= 0; --i) descending += key(i) + ": 1\n";
    for (const std::string* keys : {&ascending, &descending}) {
        EXPECT_EQ(code(*keys, yaml), "ok");
        EXPECT_EQ(code(*keys + key(0) + ": 2\n", yaml), "duplicate_mapping_key");
        EXPECT_EQ(code(*keys + key(count - 1) + ": 2\n", yaml), "duplicate_mapping_key");
        EXPECT_EQ(code(*keys + key(count / 2) + ": 2\n" + key(count) + ": 2\n", yaml), "duplicate_mapping_key");
        EXPECT_EQ(code(*keys + "'" + key(count / 2) + "': 2\n", yaml), "ok");
        EXPECT_EQ(code(*keys + "'" + key(count / 2) + "': 2\n'" + key(count / 2) + "': 3\n", yaml), "duplicate_mapping_key");
        EXPECT_EQ(code(*keys + key(count) + ": 2\n", yaml), "ok");
    }
    // In order until a repeat among the first few keys, or a collection key.
    EXPECT_EQ(code("a: 1\nb: 1\nc: 1\nb: 2\n", yaml), "duplicate_mapping_key");
    EXPECT_EQ(code("1: 1\n2: 1\n3: 1\n'2': 2\n", yaml), "ok");
    EXPECT_EQ(code(ascending + "? [x]\n: 1\n? [x]\n: 2\n", yaml), "duplicate_mapping_key");
    EXPECT_EQ(code(ascending + "? [x]\n: 1\n", yaml), "mapping_key_must_be_string");
}

}  // namespace
}  // namespace vesk

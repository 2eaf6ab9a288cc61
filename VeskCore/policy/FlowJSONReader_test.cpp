#include "VeskCore/policy/FlowJSONReader.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"

namespace vesk::yamlText {
namespace {

using Raw = ProfilePackRawValue;

std::string nestedArrays(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

struct FlowCase {
    std::string text;
    bool direct;
};

// `direct` says which texts the direct reading must take: the plain JSON
// that peers write, compact or pretty-printed, and none of the constructs
// that flow YAML reads its own way.
std::vector<FlowCase> flowCases() {
    const std::string run(1500, 'v');  // long enough for the JSON check to lift it out before lexing
    return {
        // What peers write.
        {R"({"schema_version":1,"profile_id":"p","services":[{"ports":[443,8443],"ttl":{"min":30}}],"on":true,"off":false,"none":null})", true},
        {"{\n\t\"b\" : [ 1 ,\r\n\t\t2 ],\r\n  \"a\"\t:\t{ }\n}\n", true},
        {"  [ [], {}, [[]], \"\" ]  \r\n", true},
        {R"({"":1,"b":2,"a":3,"A":4,"a b":5})", true},
        // Strings: escapes both readers decode alike, raw characters both print.
        {R"(["x\/y\"\\\b\f\n\r\t","\u00e9\u0085\u2028\u0000\u007f\uFFFF","caf)" "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80" R"("])", true},
        {R"(["\ud83d\ude00"])", false},  // a surrogate escape: the YAML parser refuses it
        {R"(["\ud800"])", false},
        {R"(["a\qb"])", false},
        {R"(["\u12"])", false},
        {"[\"a\tb\"]", false},           // raw control characters
        {"[\"a\x7F" "b\"]", false},
        {"[\"\xC2\x80\"]", false},       // C1 controls, which the YAML parser does not print
        {"[\"\xC2\x85\"]", false},       // YAML line breaks
        {"[\"\xE2\x80\xA8\"]", false},
        {"[\"\xE2\x80\xA9\"]", false},
        {"[\"\xEF\xBB\xBF\"]", false},   // byte-order marks
        {"\xEF\xBB\xBF{}", false},
        {"[\"\xEF\xBF\xBE\"]", false},   // U+FFFE, U+FFFF
        {"[\"\xEF\xBF\xBF\"]", false},
        {"[\"unterminated]", false},
        // Numbers: plain scalars to the YAML parser, finite to the JSON check.
        {"[0,-0,7,-12,9223372036854775807,9223372036854775808,-9223372036854775808,18446744073709551616]", true},
        {"[-9223372036854775809,18446744073709551615,-0.0,0e0,1E-0]", true},
        {"[1.5,-0.25,1e3,1E+2,2.5e-7,1e299,12345678901234567890123456789]", true},
        {"[1e308,1e-400," + std::string(300, '9') + "]", true},
        {"[1e309]", false},  // infinite
        {"[-1e400]", false},
        {"[" + std::string(310, '9') + "]", false},
        {"[01]", false},
        {"[+1]", false},
        {"[.5]", false},
        {"[1.]", false},
        {"[1e]", false},
        {"[-]", false},
        {"[0x10]", false},
        {"[truefalse]", false},
        {"[nul]", false},
        {"[True]", false},
        // Space: a tab before or after the root, a line break between a key and its colon.
        {"\t{}", false},
        {"{}\t", false},
        {"{}\n\t", false},
        {"{\"a\"\n:1}", false},
        {"{\"a\"\r:1}", false},
        {"{\"a\" \t :\n1}", true},
        {"[\"a\"\n,\"b\"\r\n]", true},
        {"{\"k\":\"x\\\" :\",\"q\\\\\":1}", true},     // a quote or a backslash escaped at a string's end
        {"{\"q\\\\\"\n:1}", false},
        {"{\"k\":\"" + run + "\\/\",\"l\":[\"" + run + "\"]}", true},  // long strings
        {"{\"k\":\"" + run + "\\u00e9 \xC3\xA9\"}", true},
        {"{\"k\":\"" + run + "\\ud83d\\ude00\"}", false},
        {"[\"" + run + "\xC2\x85\"]", false},
        // A key within reach of its colon: 1024 bytes from its first quote.
        {"{\"" + std::string(1022, 'k') + "\":1}", true},
        {"{\"" + std::string(1021, 'k') + "\" :1}", true},
        {"{\"" + std::string(1023, 'k') + "\":1}", false},
        {"{\"" + std::string(1022, 'k') + "\" :1}", false},
        // Keys: repeated, or not ASCII (ordered by their composed form).
        {R"({"a":1,"a":2})", false},
        {R"({"a":1,"\u0061":2})", false},
        {R"([{"x":{"k":1,"b":0,"k":2}}])", false},
        {"{\"\xC3\xA9\":1,\"e\xCC\x81\":2}", false},
        {R"({"\u00e9":1})", false},
        // Roots other than a collection, and texts that are no JSON.
        {"\"x\"", false},
        {"12", false},
        {"true", false},
        {"", false},
        {" ", false},
        {"[1,]", false},
        {"[1 2]", false},
        {"{\"a\":1,}", false},
        {"{'a':1}", false},
        {"{\"a\"}", false},
        {"{\"a\":}", false},
        {"{1:2}", false},
        {"[1]]", false},
        {"[1][2]", false},
        {"[", false},
        {"[\"a\"\x00]", false},
        // Nesting up to the JSON check's limit.
        {nestedArrays(512), true},
        {nestedArrays(513), false},
    };
}

// Every case: where the direct reading gives a tree, the long way (the JSON
// check, then the YAML parser) gives the same one, and the decoder's answer
// is the long way's answer whichever way it went.
void expectTheLongWaysReading(const std::vector<FlowCase>& cases) {
    for (const FlowCase& c : cases) {
        const std::optional<Raw> direct = readJSONDirectly(c.text);
        const auto longWay = decodeJSONThroughYAMLParser(c.text);
        const auto decoded = ProfilePackSourceDecoder::decode(c.text, ProfilePackSourceFormat::json);
        EXPECT_EQ(direct.has_value(), c.direct) << c.text;
        if (direct) {
            ASSERT_TRUE(longWay.ok()) << c.text << ": " << rawValue(longWay.error());
            EXPECT_TRUE(*direct == *longWay) << c.text;
        }
        ASSERT_EQ(decoded.ok(), longWay.ok()) << c.text;
        if (decoded.ok())
            EXPECT_TRUE(*decoded == *longWay) << c.text;
        else
            EXPECT_EQ(decoded.error(), longWay.error()) << c.text;
    }
}

TEST(FlowJSONReader, GivesTheLongWaysTreeOrLeavesTheTextToIt) { expectTheLongWaysReading(flowCases()); }

// A program may run under a locale whose decimal point is a comma (the
// console takes the operator's); a number's text is still the document's.
TEST(FlowJSONReader, ReadsNumbersAsWrittenUnderADecimalCommaLocale) {
    const vesk::testing::TemporaryDirectory locales;
    if (std::system(("localedef -i de_DE -f UTF-8 '" + locales.file("de_DE.UTF-8") + "' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 here";
    struct NumericLocale {
        const std::string before = std::setlocale(LC_NUMERIC, nullptr);
        ~NumericLocale() {
            std::setlocale(LC_NUMERIC, before.c_str());
            ::unsetenv("LOCPATH");
        }
    } restored;
    ::setenv("LOCPATH", locales.path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
    expectTheLongWaysReading(flowCases());
    const auto tree = readJSONDirectly(R"({"r":[1.5,-2.25e3]})");
    ASSERT_TRUE(tree.has_value());
    EXPECT_TRUE(*tree == Raw::mapping({{"r", Raw::sequence({Raw::string("1.5"), Raw::string("-2.25e3")})}}));
}

// The trees themselves, for the forms that matter most to their readers:
// entries sorted by key, scalars typed as plain YAML scalars are.
TEST(FlowJSONReader, TypesScalarsAndSortsEntries) {
    const auto tree = readJSONDirectly(R"({"z":[1,"1",-0,1.5,true,"true",null],"a":{"y":"\u00e9","x":""}})");
    ASSERT_TRUE(tree.has_value());
    Raw::Mapping inner{{"x", Raw::string("")}, {"y", Raw::string("\xC3\xA9")}};
    Raw::Sequence items{Raw::integer(1), Raw::string("1"), Raw::integer(0), Raw::string("1.5"),
                        Raw::boolean(true), Raw::string("true"), Raw::null()};
    Raw::Mapping outer{{"a", Raw::mapping(inner)}, {"z", Raw::sequence(items)}};
    EXPECT_TRUE(*tree == Raw::mapping(outer));
}

}  // namespace
}  // namespace vesk::yamlText

#include "VeskCore/policy/FlowJSONReader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::yamlText {
namespace {

using Raw = ProfilePackRawValue;

std::string nestedArrays(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

// Every case: where the direct reading gives a tree, the long way (the JSON
// check, then the YAML parser) gives the same one, and the decoder's answer
// is the long way's answer whichever way it went. `direct` says which texts
// the direct reading must take: the plain JSON that peers write, compact or
// pretty-printed, and none of the constructs that flow YAML reads its own way.
TEST(FlowJSONReader, GivesTheLongWaysTreeOrLeavesTheTextToIt) {
    struct Case {
        std::string text;
        bool direct;
    };
    const Case cases[] = {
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
        // Numbers: plain scalars to the YAML parser, surely finite to the JSON check.
        {"[0,-0,7,-12,9223372036854775807,9223372036854775808,-9223372036854775808,18446744073709551616]", true},
        {"[1.5,-0.25,1e3,1E+2,2.5e-7,1e299,12345678901234567890123456789]", true},
        {"[1e300]", false},  // not sure enough to be finite
        {"[1e400]", false},
        {"[" + std::string(310, '9') + "]", false},
        {"[1e-400]", false},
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
    for (const Case& c : cases) {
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

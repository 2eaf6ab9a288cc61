/*
 * Runs small XML documents through PropertyList::readXML and checks both the values it builds and
 * the errors it reports. Accepted documents go through readOK and are inspected with find and the
 * typed accessors. Refused ones sit in a table that fixes the error code, line and message
 * together, so rewording a message in the reader means updating the table. The last test passes
 * tight limits so that each bound is hit by a short input.
 */
#include "VeskCore/plist/PropertyList.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

const char* const header =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

std::string document(const std::string& body) { return std::string(header) + "<plist version=\"1.0\">\n" + body + "\n</plist>\n"; }

// Uses EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns one. On failure it records the reader's description and hands back an
// empty dictionary.
PropertyList readOK(const std::string& text) {
    auto result = PropertyList::readXML(text);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().describe());
    return result.ok() ? result.value() : PropertyList();
}

TEST(PropertyList, ReadsEveryValueKind) {
    const PropertyList root = readOK(document(R"(<dict>
	<key>name</key>	<string>  iPhone &amp; &lt;friends&gt; &quot;&apos; &#233;&#x1F600;</string>
	<key>count</key><integer> 42 </integer>
	<key>hex</key><integer>0x5AC</integer>
	<key>negative</key><integer>-9223372036854775808</integer>
	<key>huge</key><integer>18446744073709551615</integer>
	<key>ratio</key><real>-2.5e3</real>
	<key>yes</key><true/>
	<key>no</key><false></false>
	<key>blob</key><data>
		AAEC
		/w==
	</data>
	<key>when</key><date>2024-02-29T12:00:00Z</date>
	<key>empty</key><string/>
	<key>list</key><array><integer>1</integer><array/><dict/></array>
	<!-- a comment between entries -->
	<key>cdata</key><string><![CDATA[<not markup> & more]]></string>
</dict>)"));
    ASSERT_NE(root.asDictionary(), nullptr);
    // Spaces inside a string are kept, while those around the integer 42 below are dropped. &#233;
    // is U+00E9 in decimal, and &#x1F600; is a hexadecimal reference beyond the 16-bit range.
    EXPECT_EQ(*root.find("name")->asString(), "  iPhone & <friends> \"' \u00e9\U0001F600");
    EXPECT_EQ(root.find("count")->asInteger()->int64(), 42);
    // 0x5AC is 5*256 + 10*16 + 12 = 1452.
    EXPECT_EQ(root.find("hex")->asInteger()->int64(), 1452);
    EXPECT_EQ(root.find("negative")->asInteger()->int64(), INT64_MIN);
    // 2^64-1 does not fit a signed 64-bit integer, so int64() gives none while the magnitude still
    // holds the full value.
    EXPECT_EQ(root.find("huge")->asInteger()->int64(), std::nullopt);
    EXPECT_EQ(root.find("huge")->asInteger()->magnitude, UINT64_MAX);
    EXPECT_EQ(*root.find("ratio")->asReal(), -2500.0);
    EXPECT_EQ(*root.find("yes")->asBoolean(), true);
    EXPECT_EQ(*root.find("no")->asBoolean(), false);
    // AAEC decodes to 00 01 02 and /w== to the single byte FF; the line breaks and tabs between
    // the groups are skipped.
    EXPECT_EQ(*root.find("blob")->asData(), (Bytes{0x00, 0x01, 0x02, 0xFF}));
    // 59 days after the start of 2024 (1704067200) plus 12 hours: 1704067200 + 5097600 + 43200.
    EXPECT_EQ(root.find("when")->asDate()->unixSeconds(), 1709208000.0);
    EXPECT_EQ(*root.find("empty")->asString(), "");
    const auto* list = root.find("list")->asArray();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[1].kind(), PropertyListKind::array);
    EXPECT_EQ((*list)[2].kind(), PropertyListKind::dictionary);
    EXPECT_EQ(*root.find("cdata")->asString(), "<not markup> & more");
    EXPECT_EQ(root.find("missing"), nullptr);
    // find on an integer returns nullptr, so lookups on a value of the wrong kind need no check of
    // the kind first.
    EXPECT_EQ(root.find("count")->find("x"), nullptr);
}

TEST(PropertyList, AcceptsBareRootAndByteInput) {
    // Starts with the UTF-8 byte order mark, which the reader skips, and has no plist element
    // around the array.
    const std::string text = "\xEF\xBB\xBF<array><string>a</string></array>";
    const auto result = PropertyList::readXML(byteSpan(text));
    ASSERT_TRUE(result.ok());
    // The explicit std::string matters: a bare "a" would convert to bool in preference to
    // std::string and build a boolean value.
    EXPECT_EQ(result.value(), PropertyList(PropertyList::Array{PropertyList(std::string("a"))}));
}

// One refused document and the exact error expected for it. A line of 0 marks input turned down as
// a whole, as binary or non-UTF-8 bytes are, before any line is reached.
struct Refusal {
    std::string name;
    std::string text;
    PropertyListErrorCode code;
    std::size_t line;
    std::string message;
};

TEST(PropertyList, RefusesWithClearErrors) {
    const std::vector<Refusal> cases = {
        {"empty input", "", PropertyListErrorCode::malformedXML, 1, "no root element"},
        {"binary encoding", "bplist00\xD1\x01\x02", PropertyListErrorCode::unsupportedMarkup, 0,
         "binary property-list encoding is not supported"},
        {"invalid UTF-8", "<string>\xC3\x28</string>", PropertyListErrorCode::notUTF8, 0, "document is not UTF-8 text"},
        {"internal subset", "<!DOCTYPE plist [<!ENTITY x \"y\">]><plist><string>&x;</string></plist>",
         PropertyListErrorCode::unsupportedMarkup, 1, "DOCTYPE with an internal subset"},
        {"custom entity", "<plist>\n<string>&x;</string></plist>", PropertyListErrorCode::unsupportedMarkup, 2,
         "unsupported entity &x;"},
        {"surrogate reference", "<string>&#xD800;</string>", PropertyListErrorCode::invalidValue, 1,
         "invalid character reference &#xD800;"},
        {"mismatched end", "<plist><array></dict></plist>", PropertyListErrorCode::malformedXML, 1,
         "expected </array>, found </dict>"},
        {"unclosed dict", "<plist><dict><key>a</key><true/>", PropertyListErrorCode::malformedXML, 1, "missing </dict>"},
        {"key without value", "<dict><key>a</key></dict>", PropertyListErrorCode::invalidValue, 1, "key \"a\" has no value"},
        {"value without key", "<dict><string>a</string></dict>", PropertyListErrorCode::invalidValue, 1,
         "expected <key> in a <dict>, found <string>"},
        {"duplicate key", "<dict><key>a</key><true/><key>a</key><false/></dict>", PropertyListErrorCode::invalidValue, 1,
         "key \"a\" repeated in a <dict>"},
        {"bad integer", "<integer>12abc</integer>", PropertyListErrorCode::invalidValue, 1, "invalid <integer> \"12abc\""},
        {"integer overflow", "<integer>18446744073709551616</integer>", PropertyListErrorCode::invalidValue, 1,
         "invalid <integer> \"18446744073709551616\""},
        {"negative overflow", "<integer>-9223372036854775809</integer>", PropertyListErrorCode::invalidValue, 1,
         "invalid <integer> \"-9223372036854775809\""},
        {"bad real", "<real>1.5.2</real>", PropertyListErrorCode::invalidValue, 1, "invalid <real> \"1.5.2\""},
        {"bad base64", "<data>AAE</data>", PropertyListErrorCode::invalidValue, 1, "invalid base64 in <data>"},
        {"bad date", "<date>2024-02-30T00:00:00Z</date>", PropertyListErrorCode::invalidValue, 1,
         "invalid <date> \"2024-02-30T00:00:00Z\""},
        {"element in string", "<string>a<b/></string>", PropertyListErrorCode::invalidValue, 1, "element inside <string>"},
        {"unknown element", "<plist><set/></plist>", PropertyListErrorCode::unsupportedMarkup, 1, "unknown element <set>"},
        {"two values", "<plist><true/><false/></plist>", PropertyListErrorCode::invalidValue, 1,
         "<plist> holds more than one value"},
        {"empty plist", "<plist></plist>", PropertyListErrorCode::invalidValue, 1, "<plist> holds no value"},
        {"trailing content", "<true/>\n<true/>", PropertyListErrorCode::malformedXML, 2, "content after the root element"},
        {"text in array", "<array>x</array>", PropertyListErrorCode::invalidValue, 1, "text between the elements of an <array>"},
        {"unterminated comment", "<!-- <true/>", PropertyListErrorCode::malformedXML, 1, "unterminated comment"},
        {"content in true", "<true>yes</true>", PropertyListErrorCode::invalidValue, 1, "<true> with content"},
    };
    for (const Refusal& c : cases) {
        const auto result = PropertyList::readXML(c.text);
        // Must be an ASSERT, since the checks below call error(), which needs a failed result. It
        // ends the whole test, so later cases do not run; the name shows which case stopped it.
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error().code, c.code) << c.name;
        EXPECT_EQ(result.error().line, c.line) << c.name;
        EXPECT_EQ(result.error().message, c.message) << c.name;
    }
}

TEST(PropertyList, EnforcesLimits) {
    // 128 bytes, 4 levels, 6 values.
    const PropertyListLimits limits{128, 4, 6};
    EXPECT_EQ(PropertyList::readXML(std::string(129, ' '), limits).error().code, PropertyListErrorCode::tooLarge);
    // Four nested arrays reach the depth limit exactly and are accepted; the fifth in the next
    // check is refused, though its 5 values and 68 bytes stay within the other limits.
    EXPECT_TRUE(PropertyList::readXML("<array><array><array><array/></array></array></array>", limits).ok());
    EXPECT_EQ(PropertyList::readXML("<array><array><array><array><array/></array></array></array></array>", limits)
                  .error()
                  .code,
              PropertyListErrorCode::nestingTooDeep);
    // Six booleans alone would fit; the enclosing array counts as a value too, which makes seven.
    EXPECT_EQ(PropertyList::readXML("<array><true/><true/><true/><true/><true/><true/></array>", limits).error().code,
              PropertyListErrorCode::tooManyValues);

    // Default limits refuse a deeply nested document without exhausting the stack.
    std::string deep;
    // 700000 bytes and 100000 values are within the default limits, so depth is the bound that
    // trips. No array is closed, so the error has to come while opening them, before the missing
    // end tags are noticed.
    for (int i = 0; i < 100000; ++i) deep += "<array>";
    EXPECT_EQ(PropertyList::readXML(deep).error().code, PropertyListErrorCode::nestingTooDeep);
}

}  // namespace
}  // namespace vesk

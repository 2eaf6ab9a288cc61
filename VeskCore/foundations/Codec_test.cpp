/*
 * Encodes sample records and compares the JSON byte for byte, decodes it back, and feeds malformed
 * texts in to check how they are refused. The records differ in how their field list is given: by
 * macro, by hand, as a hidden friend, partially, or with an out-of-line coder, so each route
 * through the coder is driven by real values. Member counts and the choice of coder are checked by
 * static_assert, so a mistake there stops the build instead of failing a test. The last tests
 * leave records aside and call the parser and the writer directly.
 */
#include "VeskCore/foundations/Codec.hpp"

#include <array>
#include <utility>

#include <gtest/gtest.h>

namespace vesk::json {
namespace {

// The case names differ from the raw texts, so a test can tell which of the two the coder reads
// and writes.
VESK_ENUM_RAW(Colour, (red, "RED"), (lightBlue, "LIGHT_BLUE"))

struct Inner {
    std::string name;
    std::optional<std::int64_t> count;
    bool operator==(const Inner&) const = default;
};
VESK_FIELDS(Inner, name, count)

struct Outer {
    std::string path;
    Colour colour = Colour::red;
    Date when;
    Bytes blob;
    std::vector<Inner> items;
    std::vector<std::string> tags;
    std::map<std::string, std::int64_t> counts;
    std::optional<std::string> note;
    double ratio = 0;
    bool operator==(const Outer&) const = default;
};
inline auto jsonFields(Tag<Outer>) {
    using R = Outer;
    // The path field is the only text here with a slash, while tags and counts have defaults, so
    // texts below may omit both. The modifiers return changed copies, so they have to be chained
    // inside the call. A default is assigned as it stands: sorting applies only to a list that was
    // really decoded.
    return fields(field("path", &R::path), field("colour", &R::colour), field("when", &R::when), field("blob", &R::blob),
                  field("items", &R::items), field("tags", &R::tags).orDefault({"none"}).sortedOnDecode(),
                  field("counts", &R::counts).orDefault({}), field("note", &R::note), field("ratio", &R::ratio));
}

// Values are picked so that each form leaves a visible mark: a slash to escape, a fraction of a
// second to drop, tags out of order, map entries listed against key order, and one optional count
// left unset. The note also stays unset, so its key must not appear in the text.
Outer sample() {
    Outer o;
    o.path = "a/b";
    o.colour = Colour::lightBlue;
    o.when = Date::fromUnixSeconds(1789000000.75);
    // Three bytes fill exactly four base64 characters, so the text AP8Q carries no padding.
    o.blob = Bytes{0x00, 0xFF, 0x10};
    o.items = {{"x", 3}, {"y", std::nullopt}};
    o.tags = {"b", "a"};
    o.counts = {{"z", 1}, {"m", 2}};
    o.ratio = 0.5;
    return o;
}

TEST(Codec, StandardFormKeepsDeclarationOrderEscapesSlashesAndWritesSecondsSince2001) {
    auto text = encode(sample());
    ASSERT_TRUE(text.ok());
    // The date is 1789000000.75 less 978307200, the Unix time of 2001-01-01T00:00:00Z, which gives
    // 810692800.75. Tags keep their order because sorting happens on decoding only, while counts
    // come out as m, z because a std::map iterates in key order.
    EXPECT_EQ(*text,
              R"({"path":"a\/b","colour":"LIGHT_BLUE","when":810692800.75,"blob":"AP8Q",)"
              R"("items":[{"name":"x","count":3},{"name":"y"}],"tags":["b","a"],"counts":{"m":2,"z":1},"ratio":0.5})");
}

TEST(Codec, StableFormSortsKeysAtEveryDepthAndWritesIsoDatesToTheSecond) {
    auto text = encode(sample(), stableForm);
    ASSERT_TRUE(text.ok());
    // The .75 is cut off, not rounded: rounding would give second 41. The keys of the nested items
    // are sorted too, so count precedes name.
    EXPECT_EQ(*text,
              R"({"blob":"AP8Q","colour":"LIGHT_BLUE","counts":{"m":2,"z":1},"items":[{"count":3,"name":"x"},{"name":"y"}],)"
              R"("path":"a/b","ratio":0.5,"tags":["b","a"],"when":"2026-09-10T00:26:40Z"})");
}

TEST(Codec, RoundTripsInBothFormsAndSortsFlaggedListsOnDecode) {
    Outer expected = sample();
    // The encoded text still holds b, a; the decoder sorts it because of sortedOnDecode.
    expected.tags = {"a", "b"};
    auto standard = decode<Outer>(*encode(sample()));
    ASSERT_TRUE(standard.ok()) << standard.error().describe();
    EXPECT_EQ(*standard, expected);

    auto stable = decode<Outer>(*encode(sample(), stableForm), stableForm);
    ASSERT_TRUE(stable.ok()) << stable.error().describe();
    // Text to the second cannot carry the .75, so a round trip in the stable form is lossy for
    // dates and the expected value has to be cut to match.
    expected.when = Date::fromUnixSeconds(1789000000);
    EXPECT_EQ(*stable, expected);
}

TEST(Codec, DefaultsApplyWhenKeysAreMissingOrNullAndUnknownKeysAreIgnored) {
    // Tags is null and counts is missing, and both take their defaults. Note has no default and
    // becomes empty because it is optional. The ratio is written as an integer token, which a
    // double accepts although an integer member refuses 1.0.
    auto decoded = decode<Outer>(
        R"({"path":"p","colour":"RED","when":0,"blob":"","items":[],"tags":null,"note":null,"ratio":1,"extra":{"deep":[1,2]}})");
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(decoded->tags, std::vector<std::string>{"none"});
    EXPECT_TRUE(decoded->counts.empty());
    EXPECT_FALSE(decoded->note.has_value());
    EXPECT_EQ(decoded->ratio, 1.0);
}

struct Numbers {
    std::int64_t wide = 0;
    std::int32_t narrow = 0;
    std::uint64_t unsignedValue = 0;
    bool operator==(const Numbers&) const = default;
};
VESK_FIELDS(Numbers, wide, narrow, unsignedValue)

TEST(Codec, DecodeFailuresKeepTheirKindAndPath) {
    using Kind = DecodeError::Kind;
    struct Case {
        const char* text;
        Kind kind;
        const char* path;
    };
    // Each text breaks one rule. 1.0 is refused because an integer needs an integer token,
    // whatever its value. 9223372036854775808 is one above the signed 64-bit maximum, and
    // 2147483648 one above the 32-bit one. An empty path means the document itself is at fault, as
    // with an array in place of the object or text left over after it.
    const Case cases[] = {
        {R"({"wide":1,"narrow":2})", Kind::keyNotFound, "unsignedValue"},
        {R"({"wide":true,"narrow":2,"unsignedValue":3})", Kind::typeMismatch, "wide"},
        {R"({"wide":1.5,"narrow":2,"unsignedValue":3})", Kind::typeMismatch, "wide"},
        {R"({"wide":1.0,"narrow":2,"unsignedValue":3})", Kind::typeMismatch, "wide"},
        {R"({"wide":9223372036854775808,"narrow":2,"unsignedValue":3})", Kind::typeMismatch, "wide"},
        {R"({"wide":1e30,"narrow":2,"unsignedValue":3})", Kind::typeMismatch, "wide"},
        {R"({"wide":1,"narrow":2147483648,"unsignedValue":3})", Kind::typeMismatch, "narrow"},
        {R"({"wide":1,"narrow":2,"unsignedValue":-1})", Kind::typeMismatch, "unsignedValue"},
        {R"({"wide":null,"narrow":2,"unsignedValue":3})", Kind::valueNotFound, "wide"},
        {R"([1,2])", Kind::typeMismatch, ""},
        {R"({"wide":1,)", Kind::invalidJSON, ""},
        {"{\"wide\":1,\"narrow\":2,\"unsignedValue\":3} x", Kind::invalidJSON, ""},
    };
    for (const Case& c : cases) {
        auto decoded = decode<Numbers>(c.text);
        ASSERT_FALSE(decoded.ok()) << c.text;
        EXPECT_EQ(decoded.error().kind, c.kind) << c.text;
        EXPECT_EQ(decoded.error().path, c.path) << c.text;
    }
    // Both ends of each range must survive unchanged. The largest unsigned value does not fit a
    // signed 64-bit integer, so it shows that such numbers do not pass through a signed or
    // floating-point value on the way.
    auto extreme = decode<Numbers>(R"({"wide":-9223372036854775808,"narrow":-2147483648,"unsignedValue":18446744073709551615})");
    ASSERT_TRUE(extreme.ok());
    EXPECT_EQ(extreme->unsignedValue, UINT64_MAX);
    EXPECT_EQ(*encode(*extreme), R"({"wide":-9223372036854775808,"narrow":-2147483648,"unsignedValue":18446744073709551615})");
}

TEST(Codec, EnumerationsDateAndDataRefuseTextsTheyDoNotKnow) {
    // Here red is the case name, while the decoder matches only the raw value RED.
    auto badEnum = decode<Outer>(R"({"path":"p","colour":"red","when":0,"blob":"","items":[],"ratio":1})");
    ASSERT_FALSE(badEnum.ok());
    EXPECT_EQ(badEnum.error().kind, DecodeError::Kind::dataCorrupted);
    EXPECT_EQ(badEnum.error().path, "colour");

    // AP9= decodes to the same two bytes as AP8=, but leaves the unused low bits of its last
    // character set. Refusing it keeps one spelling for each byte sequence.
    auto badData = decode<Outer>(R"({"path":"p","colour":"RED","when":0,"blob":"AP9=","items":[],"ratio":1})");
    ASSERT_FALSE(badData.ok());
    EXPECT_EQ(badData.error().kind, DecodeError::Kind::dataCorrupted);

    // The text has the right shape but names a day that February does not have, so checking the
    // pattern alone would let it through.
    auto badDate = decode<Outer>(R"({"path":"p","colour":"RED","when":"2026-02-30T00:00:00Z","blob":"","items":[],"ratio":1})",
                                 stableForm);
    ASSERT_FALSE(badDate.ok());
    EXPECT_EQ(badDate.error().kind, DecodeError::Kind::dataCorrupted);

    // The second item lacks its name. The path is put together from one node for the list, one for
    // the index and one for the key.
    auto nested = decode<Outer>(R"({"path":"p","colour":"RED","when":0,"blob":"","items":[{"name":"a"},{"count":1}],"ratio":1})");
    ASSERT_FALSE(nested.ok());
    EXPECT_EQ(nested.error().path, "items[1].name");
    EXPECT_EQ(nested.error().describe(), "items[1].name: missing key");
}

TEST(Codec, EqualValuesGiveIdenticalBytesAndNonFiniteNumbersFailToEncode) {
    Outer a = sample();
    Outer b = sample();
    // The entries are listed in another order than in sample(), yet the map holds them sorted, so
    // the bytes must match.
    b.counts = {{"m", 2}, {"z", 1}};
    EXPECT_EQ(*encode(a), *encode(b));
    // JSON has no spelling for infinity, so encoding has to fail and name the field.
    a.ratio = std::numeric_limits<double>::infinity();
    auto failed = encode(a);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().path, "ratio");
}

TEST(Codec, EnumerationsListCasesInDeclarationOrder) {
    EXPECT_EQ(rawValue(Colour::lightBlue), "LIGHT_BLUE");
    EXPECT_EQ(caseName(Colour::lightBlue), "lightBlue");
    EXPECT_EQ(enumFromRaw<Colour>("LIGHT_BLUE"), Colour::lightBlue);
    EXPECT_EQ(enumFromRaw<Colour>("light_blue"), std::nullopt);
    EXPECT_EQ(allCases<Colour>(), (std::array{Colour::red, Colour::lightBlue}));
}

class Guarded {
public:
    // Outside the decoder this is the way to get a value, and it refuses an empty id just as
    // jsonDidDecode does. The two checks have to be kept in step.
    static std::optional<Guarded> make(std::string id) {
        if (id.empty()) return std::nullopt;
        Guarded g;
        g.id_ = std::move(id);
        return g;
    }
    const std::string& id() const { return id_; }

private:
    Guarded() = default;
    std::string id_;
    // The key is the member's name, so the JSON carries id_ with its underscore. The macro also
    // befriends Access, which lets the decoder call the private constructor.
    VESK_FRIEND_FIELDS(Guarded, id_);
    // The decoder starts from a default-constructed record whose id is empty, so this check is
    // what stops such a value from getting out.
    friend std::optional<std::string> jsonDidDecode(Guarded& g) {
        if (g.id_.empty()) return "id must not be empty";
        return std::nullopt;
    }
};

TEST(Codec, RecordsWithPrivateConstructorsDecodeOnlyThroughTheirValidation) {
    auto good = decode<Guarded>(R"({"id_":"x"})");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good->id(), "x");
    auto bad = decode<Guarded>(R"({"id_":""})");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind, DecodeError::Kind::dataCorrupted);
    EXPECT_EQ(bad.error().message, "id must not be empty");
}

struct Strict {
    std::uint64_t sequence = 0;
    std::uint8_t index = 0;
    std::optional<std::string> note;
};
inline auto jsonFields(Tag<Strict>) {
    // The constant adds a fourth key without a fourth member, and it counts towards the exact
    // number of keys.
    return fields(field("sequence", &Strict::sequence), field("index", &Strict::index), field("note", &Strict::note),
                  constant<Strict>("schema", "strict.v1"));
}

TEST(Codec, StrictFormWritesNullsAndDecimalTextAndReadsBackOnlyExactMembers) {
    // The last three flags are absentAsNull, integersAsText and exactMembers. They are set by
    // position, so a new member placed earlier in Form would shift them.
    constexpr Form strict{true, true, DateForm::internetDateTime, true, true, true};
    const Strict value{18446744073709551615u, 7, std::nullopt};
    EXPECT_EQ(encode(value, strict).value(),
              R"({"index":"7","note":null,"schema":"strict.v1","sequence":"18446744073709551615"})");
    // Tells only that decoding failed, not why, so each text below should differ from the accepted
    // one in a single respect.
    const auto refused = [&](std::string_view text) { return !decode<Strict>(text, strict).ok(); };
    EXPECT_FALSE(refused(R"({"index":"7","note":"a","schema":"strict.v1","sequence":"0"})"));
    EXPECT_TRUE(refused(R"({"index":"7","schema":"strict.v1","sequence":"0"})"));                      // absent, not null
    EXPECT_TRUE(refused(R"({"index":"7","note":null,"schema":"strict.v1","sequence":"0","x":1})"));    // extra member
    // Four members are written for four keys, so counting what is written would not reveal the
    // fault; the repeated index has taken the place of sequence.
    EXPECT_TRUE(refused(R"({"index":"7","index":"7","note":null,"schema":"strict.v1"})"));             // repeated member
    EXPECT_TRUE(refused(R"({"index":"7","note":null,"schema":"strict.v2","sequence":"0"})"));          // other constant
    EXPECT_TRUE(refused(R"({"index":7,"note":null,"schema":"strict.v1","sequence":"0"})"));            // a number
    EXPECT_TRUE(refused(R"({"index":"07","note":null,"schema":"strict.v1","sequence":"0"})"));         // leading zero
    // One above 255, the most a std::uint8_t holds.
    EXPECT_TRUE(refused(R"({"index":"256","note":null,"schema":"strict.v1","sequence":"0"})"));        // out of range
    // One above the largest unsigned 64-bit value, so the digits cannot be parsed at all.
    EXPECT_TRUE(refused(R"({"index":"7","note":null,"schema":"strict.v1","sequence":"18446744073709551616"})"));
    // The other forms still leave absent members out and ignore unknown keys.
    EXPECT_EQ(encode(value, stableForm).value(), R"({"index":7,"schema":"strict.v1","sequence":18446744073709551615})");
}

// Coded out of line: the field list is instantiated in the definition only,
// and every caller goes through the two declared functions.
struct Shelf {
    std::string label;
    std::vector<Inner> items;
    std::int64_t capacity = 0;
    bool operator==(const Shelf&) const = default;
};
inline auto jsonFields(Tag<Shelf>) {
    using R = Shelf;
    return fields(field("label", &R::label), field("items", &R::items), field("capacity", &R::capacity).orDefault(4));
}
VESK_CHECK_ALL_FIELDS(Shelf)
VESK_DECLARE_CODER(Shelf)
std::optional<std::string> jsonDidDecode(Shelf& shelf) {
    // The size is unsigned and the capacity signed. std::cmp_greater compares their true values,
    // so a capacity of -1 is refused even for an empty shelf; a plain comparison would turn -1
    // into a huge number and accept it.
    if (std::cmp_greater(shelf.items.size(), shelf.capacity)) return "more items than the shelf holds";
    return std::nullopt;
}
// Stands after jsonDidDecode so that the hook is declared when the coder is instantiated. The
// coder merely asks whether a hook exists, so one it does not find is skipped without an error.
VESK_DEFINE_CODER(Shelf)

struct Room {
    std::vector<Shelf> shelves;
    std::optional<Shelf> spare;
    bool operator==(const Room&) const = default;
};
// Room uses the in-place coder and reaches the out-of-line coder of Shelf both as a list element
// and through an optional.
VESK_FIELDS(Room, shelves, spare)

static_assert(detail::CodedOutOfLine<Shelf>);
static_assert(!detail::CodedOutOfLine<Room>);

TEST(Codec, RecordsCodedOutOfLineKeepDefaultsPathsAndValidation) {
    // The spare shelf sits on the limit: no items against a capacity of 0 is not more, so it
    // passes validation.
    const Room room{{Shelf{"a/b", {{"x", 1}}, 2}}, Shelf{"spare", {}, 0}};
    auto text = encode(room);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, R"({"shelves":[{"label":"a\/b","items":[{"name":"x","count":1}],"capacity":2}],)"
                     R"("spare":{"label":"spare","items":[],"capacity":0}})");
    auto back = decode<Room>(*text);
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(*back, room);

    auto defaulted = decode<Shelf>(R"({"label":"l","items":[]})");
    ASSERT_TRUE(defaulted.ok());
    EXPECT_EQ(defaulted->capacity, 4);

    // The missing capacity takes its default, so the missing name is the only fault. The path runs
    // on unbroken across the out-of-line call because the parent node is passed along.
    auto nested = decode<Room>(R"({"shelves":[{"label":"l","items":[{"name":"x"},{"count":1}]}]})");
    ASSERT_FALSE(nested.ok());
    EXPECT_EQ(nested.error().describe(), "shelves[0].items[1].name: missing key");

    // One item against a capacity of 0 is refused. The path stops at the shelf, since the message
    // concerns the whole record and not one field.
    auto refused = decode<Room>(R"({"shelves":[],"spare":{"label":"l","items":[{"name":"x"}],"capacity":0}})");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, DecodeError::Kind::dataCorrupted);
    EXPECT_EQ(refused.error().describe(), "spare: more items than the shelf holds");
}

// Member counting across the kinds of members records hold; a wrong count
// either rejects a complete field list or lets a missing member through.
struct EveryKind {
    std::optional<std::int64_t> a;
    std::optional<std::string> b;
    std::optional<bool> c;
    std::optional<Inner> d;
    std::optional<std::vector<std::string>> e;
    Inner f;
    std::vector<Inner> g;
    std::map<std::string, std::int64_t> h;
    Colour i = Colour::red;
    std::optional<Colour> j;
    Date k;
    Bytes l;
    // Must count as one member, not four. AnyMember converts to the whole array, so brace elision
    // does not spread the initialisers over its elements.
    std::array<std::uint8_t, 4> m{};
    double n = 0;
    std::uint16_t o = 0;
};
static_assert(detail::hasExactlyMembers<EveryKind, 15>());
// Fourteen initialisers compile as well, since an aggregate may be given fewer than it has
// members. The count is exact only when one more would fail, and here a fifteenth still fits.
static_assert(!detail::hasExactlyMembers<EveryKind, 14>());
static_assert(detail::hasExactlyMembers<Outer, 9>());
static_assert(detail::listsEveryMember<Outer>());
static_assert(detail::listsEveryMember<Guarded>());  // not an aggregate: not checked

// Keeps a length worked out after decoding, so only the name is coded.
struct Measured {
    std::string name;
    std::size_t length = 0;
};
VESK_PARTIAL_FIELDS(Measured, name)
static_assert(!detail::listsEveryMember<Measured>());

TEST(Codec, PartialFieldListsCodeOnlyTheNamedMembers) {
    EXPECT_EQ(*encode(Measured{"ab", 2}), R"({"name":"ab"})");
    // The length in the text is an unknown key to the decoder and is ignored, so the member keeps
    // its initial 0.
    auto decoded = decode<Measured>(R"({"name":"xyz","length":9})");
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->name, "xyz");
    EXPECT_EQ(decoded->length, 0u);
}

TEST(Json, ParserRefusesDeepNestingInvalidUtf8AndLoneSurrogates) {
    // The brackets are never closed, so this is invalid in any case; the point is that the parser
    // returns an error instead of using up the stack.
    EXPECT_FALSE(parse(std::string(100000, '[')).ok());
    std::string deep(maximumNestingDepth, '[');
    deep += std::string(maximumNestingDepth, ']');
    EXPECT_TRUE(parse(deep).ok());
    // One level beyond the maximum, while the same text without the outer brackets is accepted
    // just above.
    EXPECT_FALSE(parse("[" + deep + "]").ok());
    // C3 opens a two-byte sequence, but 28 is a plain bracket and no continuation byte.
    EXPECT_FALSE(parse("\"\xC3\x28\"").ok());
    EXPECT_FALSE(parse(R"("\ud800")").ok());
    // A high surrogate followed by its low half is one character, U+1F600; the high half alone is
    // refused.
    EXPECT_TRUE(parse(R"("\ud83d\ude00")").ok());
}

TEST(Json, WriterUsesShortestPlainDecimalsForEverydayMagnitudes) {
    // Whole numbers lose their decimal point, so a double may be written as an integer token. Very
    // small and very large values switch to an exponent of at least two digits.
    const std::pair<double, const char*> cases[] = {
        {810000000.0, "810000000"}, {810692800.75, "810692800.75"}, {0.5, "0.5"}, {-3.0, "-3"},
        {0.0, "0"},                 {1e-7, "1e-07"},                 {1e300, "1e+300"}, {0.1, "0.1"},
    };
    for (const auto& [number, text] : cases) EXPECT_EQ(write(Value(number), {}), text) << text;
}

TEST(Json, WriterEscapesControlCharactersAndKeepsUnicode) {
    // The slash also ends the hexadecimal escape before it, which would otherwise take in any hex
    // digits that followed.
    Value v(std::string("q\"\\\n\x01/é"));
    EXPECT_EQ(write(v, {}), "\"q\\\"\\\\\\n\\u0001\\/é\"");
    EXPECT_EQ(write(v, {.sortedKeys = true, .escapeSlashes = false}), "\"q\\\"\\\\\\n\\u0001/é\"");
}

}  // namespace
}  // namespace vesk::json

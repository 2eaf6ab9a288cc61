/*
 * Fixes the exact text that each kind of input is hashed over, since a change in any of those
 * forms would change every stored or compared identity. Field lists are checked through their
 * preimage as well as their digest, while records and lists are checked by hashing the expected
 * JSON with hashString. The remaining cases cover encoder failure and the strict test for digest
 * text.
 */
#include "VeskCore/foundations/StableHash.hpp"

#include <gtest/gtest.h>

#include "VeskCore/foundations/Sha256.hpp"

namespace vesk {
namespace {

// Published SHA-256 results for the empty input and for "abc", so these expectations do not depend
// on the code under test.
constexpr std::string_view emptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view abcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Checks the digest form without calling isHexDigest, which has its own test at the end.
bool isDigestText(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(StableHash, FieldPreimagesCountUtf8BytesAndJoinWithBars) {
    struct Case {
        std::vector<std::string> fields;
        std::string preimage;
        std::string hash;
    };
    // The second case is one character but two UTF-8 bytes, hence the count 2. Two empty fields,
    // one empty field and no fields give "0:|0:", "0:" and "", so all three stay distinct. The
    // last two cases show a bar inside a field kept apart from a bar that joins fields.
    const Case cases[] = {
        {{"ab", "c"}, "2:ab|1:c", "8931b734ed6491fd55114f1f22ca7a9e3986a08e10ad6a8ff6bfaa9e6164ac77"},
        {{"\xC3\xA9"}, "2:\xC3\xA9", "2f23c71856587c2a6ffdb64f0e11e9940b35da318947308f6a02ee01898e6107"},
        {{"", ""}, "0:|0:", "55881690636bd17f035d8402eeb9a461d418b72e8b9322e05ba7fc20dc513e10"},
        {{""}, "0:", "ba768b331fd86cec803be04e56ab2b3d4c0e98ef4ee4fcd4e72ad7cce61a1d1f"},
        {{}, "", std::string(emptyHash)},
        {{"a|b"}, "3:a|b", "f4fd891e3900dc90373d505f78bf984c9febaeb081f956f1bff612a1ebbc3f9f"},
        {{"a", "b"}, "1:a|1:b", "c830d3fccacced4730a5dfaa8874526694dfee78f5ec146d3fef81fe90e2f9aa"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StableHash::fieldPreimage(c.fields), c.preimage);
        EXPECT_EQ(StableHash::hashFields(c.fields), c.hash) << c.preimage;
    }
    // The count is decimal and may take several digits; the colon marks where it ends.
    EXPECT_EQ(StableHash::fieldPreimage({std::string(12, 'x')}), "12:xxxxxxxxxxxx");
}

TEST(StableHash, TextsAndBytesHashToLowercaseHexOfTheirSha256) {
    EXPECT_EQ(StableHash::hashString(""), emptyHash);
    EXPECT_EQ(StableHash::hashString("abc"), abcHash);
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(StableHash::sha256Hex(abc), abcHash);
    EXPECT_EQ(StableHash::sha256Hex({}), emptyHash);

    // Feeding "abc" in two pieces must give the same digest as hashing it at once.
    Sha256 incremental;
    incremental.update("a");
    incremental.update("bc");
    EXPECT_EQ(StableHash::hexDigest(incremental.finish()), abcHash);

    // Only the first and last bytes are set, which exposes the byte order, the nibble order and
    // any lost leading zero: 2 + 60 + 2 digits.
    Sha256Digest digest{};
    digest[0] = 0xAB;
    digest[31] = 0x0F;
    const std::string text = StableHash::hexDigest(digest);
    EXPECT_EQ(text, "ab" + std::string(60, '0') + "0f");
    // 0xFF cannot occur in valid UTF-8, yet it is hashed like any other byte because the text is
    // not validated.
    EXPECT_TRUE(isDigestText(StableHash::hashString("\xFF\x00 binary")));
}

// Declared in unsorted order, with an optional and a date, so that the stable form has something
// to rearrange, omit and shorten.
struct Sample {
    std::string path;
    std::optional<std::string> note;
    Date when;
    std::int64_t count = 0;
};
VESK_FIELDS(Sample, path, note, when, count)

struct Ordered {
    std::int64_t count = 0;
    Date when;
    std::optional<std::string> note;
    std::string path;
};
VESK_FIELDS(Ordered, count, when, note, path)

TEST(StableHash, RecordsHashTheirSortedCompactJsonWithPlainSlashesAndDatesToTheSecond) {
    // The quarter second must vanish from the JSON, while the empty note must stay as "" because
    // it is present.
    Sample sample{"a/b", "", Date::fromUnixSeconds(1789000000.25), 7};
    const std::string expectedJson = R"({"count":7,"note":"","path":"a/b","when":"2026-09-10T00:26:40Z"})";
    auto hash = StableHash::hash(sample);
    ASSERT_TRUE(hash.ok());
    EXPECT_EQ(*hash, StableHash::hashString(expectedJson));
    EXPECT_TRUE(isDigestText(*hash));

    // The same content declared in another field order hashes the same.
    Ordered ordered{7, Date::fromUnixSeconds(1789000000), "", "a/b"};
    EXPECT_EQ(StableHash::hash(ordered), hash);

    Sample laterFraction = sample;
    // Fractions are cut off, not rounded: .999 still gives second 40, so the hash does not move.
    laterFraction.when = Date::fromUnixSeconds(1789000000.999);
    EXPECT_EQ(StableHash::hash(laterFraction), hash);

    Sample absent = sample;
    // An absent optional drops its key altogether, so it hashes differently from an empty string.
    absent.note = std::nullopt;
    EXPECT_EQ(*StableHash::hash(absent), StableHash::hashString(R"({"count":7,"path":"a/b","when":"2026-09-10T00:26:40Z"})"));

    Sample nextSecond = sample;
    nextSecond.when = Date::fromUnixSeconds(1789000001);
    Sample otherPath = sample;
    otherPath.path = "a/c";
    Sample otherCount = sample;
    otherCount.count = 8;
    // Each variant departs from the sample in one field. nextSecond is only 0.75 s later, but it
    // reaches second 41 and so changes the hash, unlike laterFraction.
    for (const Sample& changed : {absent, nextSecond, otherPath, otherCount}) EXPECT_NE(StableHash::hash(changed), hash);
}

TEST(StableHash, ListsHashAsOneArrayInListOrder) {
    const Sample a{"a", std::nullopt, Date::fromUnixSeconds(0), 1};
    const Sample b{"b", std::nullopt, Date::fromUnixSeconds(0), 2};
    auto forward = StableHash::hash(std::vector<Sample>{a, b});
    ASSERT_TRUE(forward.ok());
    // Both notes are absent, so neither element has a "note" key; the elements are joined by a
    // bare comma.
    EXPECT_EQ(*forward, StableHash::hashString(R"([{"count":1,"path":"a","when":"1970-01-01T00:00:00Z"},)"
                                               R"({"count":2,"path":"b","when":"1970-01-01T00:00:00Z"}])"));
    EXPECT_NE(StableHash::hash(std::vector<Sample>{b, a}), forward);
    // An empty list still has a JSON form to hash, so the result is not emptyHash.
    EXPECT_EQ(*StableHash::hash(std::vector<Sample>{}), "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
}

// Holds a double because JSON has no literal for NaN, which gives the encoder a value to refuse.
struct WithNumber {
    double value = 0;
};
VESK_FIELDS(WithNumber, value)

TEST(StableHash, RecordHashFailsWithTheEncodersError) {
    auto failed = StableHash::hash(WithNumber{std::numeric_limits<double>::quiet_NaN()});
    ASSERT_FALSE(failed.ok());
    // The error passes through hash unchanged and still names the field at fault.
    EXPECT_EQ(failed.error().path, "value");
}

TEST(StableHash, DigestTextIsExactlySixtyFourLowercaseHexDigits) {
    const std::string digest = StableHash::hashString("abc");
    EXPECT_TRUE(StableHash::isHexDigest(digest));
    // The first two are 63 and 65 characters long. The newline case is exactly 64, so only the
    // character check can refuse it; 'A' shows that uppercase is refused, and 'g' is the first
    // letter past the range.
    for (const std::string& bad : {digest.substr(1), digest + "0", digest.substr(1) + "\n", std::string(64, 'A'),
                                   std::string(64, 'g'), std::string()})
        EXPECT_FALSE(StableHash::isHexDigest(bad)) << bad;
}

}  // namespace
}  // namespace vesk

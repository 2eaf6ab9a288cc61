/*
 * Checks that key comparison gives one answer whatever container holds the keys, and that the
 * shorter overloads treat the allowed keys as required too. The first test builds four containers
 * from each key list; the second passes braced lists.
 */
#include "VeskCore/foundations/ExactKeys.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesk {
namespace {

// Stands for entries that expose their key as a `key` member, the form keyOf looks for before it
// tries `first`.
struct KeyedEntry {
    std::string key;
    int value = 0;
};

// The same key lists in each keyed form the readers hand out give the same answer.
TEST(ExactKeys, EveryKeyedFormGivesTheSameDifference) {
    using D = KeySetDifference;
    struct Case {
        std::vector<std::string> keys;
        std::optional<D> expected;
    };
    // "c" is allowed but not required, so {"a", "b"} passes both with and without it.
    const std::vector<std::string_view> allowed{"a", "b", "c"};
    const std::vector<std::string_view> required{"a", "b"};
    const std::vector<Case> cases = {
        {{"a", "b"}, std::nullopt},
        {{"b", "c", "a"}, std::nullopt},
        {{"a", "a", "b"}, std::nullopt},  // a repeated key counts once
        {{"a"}, D::missingKey},
        {{}, D::missingKey},
        {{"a", "b", "x"}, D::unknownKey},
        {{"x"}, D::unknownKey},  // an unknown key is named before a missing one
        {{"A", "b"}, D::unknownKey},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, int>> pairs;
        std::vector<KeyedEntry> entries;
        std::map<std::string, int, std::less<>> byKey;
        for (const std::string& key : c.keys) {
            pairs.emplace_back(key, 0);
            entries.push_back({key});
            byKey.emplace(key, 0);
        }
        // The set and the map drop the second "a" of {"a", "a", "b"} while the two vectors keep
        // it, yet the expected result is the same for all four.
        const std::set<std::string> plain(c.keys.begin(), c.keys.end());
        EXPECT_EQ(keySetDifference(pairs, allowed, required), c.expected) << c.keys.size();
        EXPECT_EQ(keySetDifference(entries, allowed, required), c.expected) << c.keys.size();
        EXPECT_EQ(keySetDifference(byKey, allowed, required), c.expected) << c.keys.size();
        EXPECT_EQ(keySetDifference(plain, allowed, required), c.expected) << c.keys.size();
    }
}

TEST(ExactKeys, ExactMeansEveryAllowedKeyIsRequired) {
    const std::vector<std::pair<std::string, int>> object{{"kind", 1}, {"value", 2}};
    // A braced list gives the template nothing to deduce from, so Keys falls back to its default,
    // an initializer_list of string_view.
    EXPECT_TRUE(hasExactKeys(object, {"value", "kind"}));
    EXPECT_FALSE(hasExactKeys(object, {"kind"}));
    EXPECT_FALSE(hasExactKeys(object, {"kind", "value", "extra"}));
    EXPECT_EQ(keySetDifference(object, {"kind", "value", "extra"}), KeySetDifference::missingKey);
    // "value" is present but not listed, so it is unknown; in the line above both present keys are
    // listed and "extra" is absent.
    EXPECT_EQ(keySetDifference(object, {"kind"}), KeySetDifference::unknownKey);
}

}  // namespace
}  // namespace vesk

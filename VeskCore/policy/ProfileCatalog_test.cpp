/*
 * Exercises the catalog from construction to import: which rule a bad input breaks first, how
 * records are ordered and found, what an import decides, how keys compare, and the JSON form. The
 * helpers feed each other: builtIn and custom make minimal inputs, catalog builds them into a
 * catalog that is expected to be valid, and listed flattens one into strings that compare easily.
 * An import hands back an outcome together with a catalog, so the import test checks both, and
 * checks the receiver as well.
 */
#include "VeskCore/policy/ProfileCatalog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace vesk {
namespace {

using Error = ProfileCatalogConfigurationError;
using Outcome = ProfileCatalogImportOutcome;

// The profile takes the record's identifier unless profileID is given, so builtIn("a", 1, "b")
// makes a record whose key and profile disagree. The hash follows the profile's identifier and not
// the version: versions 1 and 2 of "a" both carry "hash-a".
BuiltInProfileRecord builtIn(std::string id, std::int64_t version, std::string profileID = "") {
    // Must run before the return statement moves id away.
    if (profileID.empty()) profileID = id;
    return BuiltInProfileRecord{{std::move(id), version}, "hash-" + profileID, ForensicProfile{profileID, "Built-in", DefaultAction::deny, {}}};
}

// Packs share the hash "h" unless one is passed, so a hash conflict has to be asked for. A
// non-empty profileID makes the pack and its profile disagree, as in custom("c", 1, "h", "d").
ValidatedProfilePack custom(std::string id, std::int64_t version, std::string hash = "h", std::string profileID = "") {
    ValidatedProfilePack pack;
    pack.profileID = id;
    pack.version = version;
    pack.displayName = "Custom";
    pack.provenance = {ProfilePackProvenanceKind::author, "Lab"};
    pack.createdAt = "2026-01-02T02:04:05Z";
    // id is read again here, which is why it was copied and not moved into the pack above.
    pack.profile = ForensicProfile{profileID.empty() ? id : profileID, "Custom", DefaultAction::deny, {}};
    pack.profileHash = std::move(hash);
    return pack;
}

ProfileCatalog catalog(const std::vector<BuiltInProfileRecord>& builtIns, const std::vector<ValidatedProfilePack>& customs) {
    auto made = ProfileCatalog::make(builtIns, customs);
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a successful result.
    EXPECT_TRUE(made.ok()) << rawValue(made.error());
    // A failed EXPECT does not leave the function, and ASSERT cannot be used in one that returns a
    // value, so an empty catalog stands in and the test runs on, already marked as failed.
    return made.ok() ? std::move(made).value() : ProfileCatalog::make({}, {}).value();
}

// Keeps the order of records(), so comparing the result checks the sorting as well as the content.
// Version 5 of built-in "a" becomes "a/5 built-in"; a custom record has no suffix.
std::vector<std::string> listed(const ProfileCatalog& catalog) {
    std::vector<std::string> keys;
    for (const ProfileCatalogRecord& record : catalog.records())
        keys.push_back(record.key().profileID + "/" + std::to_string(record.key().version) +
                       (record.builtIn() != nullptr ? " built-in" : ""));
    return keys;
}

TEST(ProfileCatalog, ConstructionReportsTheFirstBrokenRuleBuiltInsFirst) {
    struct Case {
        std::string name;
        std::vector<BuiltInProfileRecord> builtIns;
        std::vector<ValidatedProfilePack> customs;
        Error expected;
    };
    // Cases that break two rules pin down the order of the checks. In the second, the first record
    // already names profile "b", and that is reported although the next record repeats "a". In the
    // third, the custom pack is wrong too, but the repeated built-in is reported.
    const Case cases[] = {
        {"one built-in identifier twice", {builtIn("a", 1), builtIn("a", 2)}, {}, Error::duplicateBuiltInIdentifier},
        {"a built-in key naming another profile, before a later collision",
         {builtIn("a", 1, "b"), builtIn("a", 1)}, {}, Error::invalidBuiltInProfileIdentity},
        {"built-in errors before custom ones", {builtIn("a", 1), builtIn("a", 1)}, {custom("c", 1, "h", "d")},
         Error::duplicateBuiltInIdentifier},
        {"a custom pack taking a built-in identifier", {builtIn("a", 1)}, {custom("a", 2)},
         Error::customBuiltInIdentifierCollision},
        {"two identical custom packs", {}, {custom("c", 1), custom("c", 1)}, Error::duplicateCustomKey},
        {"a custom pack naming another profile", {}, {custom("c", 1, "h", "d")}, Error::invalidCustomProfileIdentity},
        // Canonically equivalent spellings of one identifier collide.
        {"equivalent custom identifiers", {}, {custom("caf\u00e9", 1), custom("cafe\u0301", 1)}, Error::duplicateCustomKey},
    };
    for (const Case& c : cases) {
        auto made = ProfileCatalog::make(c.builtIns, c.customs);
        // ASSERT ends the test here, because reading the error below needs a failed result.
        ASSERT_FALSE(made.ok()) << c.name;
        EXPECT_EQ(made.error(), c.expected) << c.name;
    }
}

TEST(ProfileCatalog, ListsByIdentifierThenNumericVersionAndLooksUpExactKeys) {
    const ProfileCatalog empty = catalog({}, {});
    EXPECT_TRUE(empty.records().empty());
    EXPECT_FALSE(empty.record("a", 1));

    const ProfileCatalog full = catalog({builtIn("a", 5)}, {custom("b", 10), custom("b", 9)});
    // Versions sort as numbers: as text, "10" would come before "9". The packs were passed in as
    // 10, 9.
    EXPECT_EQ(listed(full), (std::vector<std::string>{"a/5 built-in", "b/9", "b/10"}));
    ASSERT_TRUE(full.record("a", 5));
    EXPECT_EQ(*full.record("a", 5), ProfileCatalogRecord::builtInReadOnly(builtIn("a", 5)));
    // Identifier "a" exists, but only in version 5; a lookup does not fall back to another
    // version.
    EXPECT_FALSE(full.record("a", 2));
    ASSERT_TRUE(full.record("b", 9));
    EXPECT_EQ(full.record("b", 9)->custom()->version, 9);
    EXPECT_FALSE(full.record("b", 11));
    // Built in any order, the catalogs are equal.
    EXPECT_EQ(full, catalog({builtIn("a", 5)}, {custom("b", 9), custom("b", 10)}));
}

TEST(ProfileCatalog, ImportDecidesEachOutcomeWithoutChangingTheReceiver) {
    const ProfileCatalog start = catalog({builtIn("a", 1)}, {custom("c", 1), custom("c", 2)});

    const auto newVersion = start.importing(custom("c", 3));
    // The outcome lists the versions of "c" held before the import, 1 and 2, without the new 3.
    EXPECT_EQ(newVersion.outcome, (Outcome{Outcome::ImportedNewVersion{{1, 2}}}));
    EXPECT_EQ(listed(newVersion.catalog), (std::vector<std::string>{"a/1 built-in", "c/1", "c/2", "c/3"}));
    // Listed after the import: the receiver has gained no "c/3".
    EXPECT_EQ(listed(start), (std::vector<std::string>{"a/1 built-in", "c/1", "c/2"}));

    // Imports chain through the returned catalog, so this one starts from the catalog that already
    // holds "c/3".
    const auto newProfile = newVersion.catalog.importing(custom("d", 1));
    EXPECT_EQ(newProfile.outcome, (Outcome{Outcome::ImportedNewProfile{}}));
    EXPECT_TRUE(newProfile.catalog.record("d", 1));

    struct Case {
        std::string name;
        ValidatedProfilePack pack;
        Outcome expected;
    };
    // The payloads come from the stored side: the conflict carries "h", the hash already held, and
    // not the incoming "other", and the collision carries the built-in in version 1 although the
    // pack has version 7.
    const Case unchanged[] = {
        {"the same pack again", custom("c", 2), Outcome{Outcome::AlreadyImported{}}},
        // Only the hash decides; other fields of the stored pack stay.
        {"another name, same hash", [] { auto p = custom("c", 2); p.displayName = "Renamed"; return p; }(),
         Outcome{Outcome::AlreadyImported{}}},
        {"same version, another hash", custom("c", 2, "other"), Outcome{Outcome::SameVersionHashConflict{"h"}}},
        {"a built-in's identifier in another version", custom("a", 7),
         Outcome{Outcome::BuiltInIdentifierCollision{builtIn("a", 1)}}},
        {"a pack naming another profile", custom("e", 1, "h", "f"), Outcome{Outcome::InvalidProfileIdentity{}}},
    };
    for (const Case& c : unchanged) {
        const auto result = start.importing(c.pack);
        EXPECT_EQ(result.outcome, c.expected) << c.name;
        EXPECT_EQ(result.catalog, start) << c.name;
    }
}

TEST(ProfileCatalog, KeysCompareAndHashByCanonicalEquivalence) {
    // The first spelling has one code point for the accented letter, the second a plain "e"
    // followed by a combining accent, so the two strings differ in bytes and in length.
    const ProfileCatalogKey composed{"caf\u00e9", 1}, decomposed{"cafe\u0301", 1};
    EXPECT_EQ(composed, decomposed);
    // Equal keys must hash equally, or the unordered set below could keep both spellings.
    EXPECT_EQ(std::hash<ProfileCatalogKey>{}(composed), std::hash<ProfileCatalogKey>{}(decomposed));
    EXPECT_NE(composed, (ProfileCatalogKey{"Caf\u00e9", 1}));  // letter case counts
    EXPECT_NE(composed, (ProfileCatalogKey{"caf\u00e9", 2}));
    const std::unordered_set<ProfileCatalogKey> keys{composed, decomposed, {"x", 1}};
    // Three keys go in and two stay, since the two spellings count as one.
    EXPECT_EQ(keys.size(), 2u);

    const ProfileCatalog withComposed = catalog({}, {custom("caf\u00e9", 1)});
    EXPECT_TRUE(withComposed.record("cafe\u0301", 1));
    // The version and the default hash "h" match too, so the other spelling is the same pack and
    // not a new profile.
    EXPECT_EQ(withComposed.importing(custom("cafe\u0301", 1)).outcome, (Outcome{Outcome::AlreadyImported{}}));
}

TEST(ProfileCatalog, BuiltInRecordsAndErrorsHaveTheirJSONForm) {
    const BuiltInProfileRecord record = builtIn("a", 1);
    const std::string text = json::encode(record).value();
    // Compares just the first 35 characters, up to the version's digit, which fixes the order of
    // the fields without spelling out the profile.
    EXPECT_EQ(text.substr(0, 35), R"({"key":{"profileID":"a","version":1)");
    EXPECT_EQ(json::decode<BuiltInProfileRecord>(text).value(), record);
    // The key has no version here and the profile is an empty object; decoding reports failure.
    EXPECT_FALSE(json::decode<BuiltInProfileRecord>(R"({"key":{"profileID":"a"},"profileHash":"","profile":{}})").ok());
    EXPECT_EQ(json::encode(Error::duplicateBuiltInIdentifier).value(), "\"duplicate_builtin_identifier\"");
    EXPECT_EQ(enumFromRaw<Error>("invalid_custom_profile_identity"), Error::invalidCustomProfileIdentity);
    // Parsing takes the snake-case raw value, not the enumerator's own name.
    EXPECT_FALSE(enumFromRaw<Error>("duplicateCustomKey"));
}

}  // namespace
}  // namespace vesk

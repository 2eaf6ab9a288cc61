/*
 * Exercises SignedProfileCatalog as an immutable value: a catalog is built from verified profiles,
 * and importing returns a separate result holding the next catalog, an outcome and the effect
 * differences. A fixture signs the sample profiles with its own test publishers, so each test
 * varies only the identifier, version, name or networks it cares about. The tests cover building,
 * the import outcomes, listing order and the unavailable state, and one further test checks the
 * JSON form of the catalog key.
 */
#include "VeskCore/signed-profiles/SignedProfileCatalog.hpp"

#include <gtest/gtest.h>

#include "VeskCore/signed-profiles/testing/ProfileStoreTestSupport.hpp"

namespace vesk {
namespace {

using testing::localNetworksDocument;
using Kind = SignedProfileCatalogOutcome::Kind;

// Each test gets a fresh fixture, so its publishers are not shared with other tests; within one
// test, the profiles all come from the same publishers member.
class SignedProfileCatalogTest : public ::testing::Test {
protected:
    // Version `version` of "lab-networks", with its display name and networks varied.
    VerifiedSignedProfile lab(std::int64_t version, std::string displayName = "Lab networks",
                              std::vector<std::string> cidrs = {"10.20.0.0/16", "192.168.10.0/24"}) {
        // Identifier and version form the catalog key, so changing only the name or the networks
        // gives a profile with the same key but other content.
        SignedProfileDocument document = localNetworksDocument("lab-networks", version);
        document.displayName = std::move(displayName);
        // Plain assignment does not go through SignedProfilePolicy::make and so sorts nothing
        // here. Pass the networks in text order, as the default list does.
        document.policy.selectedCIDRs = std::move(cidrs);
        return publishers.verifiedTrusted(document);
    }
    SignedProfileCatalog catalogOf(std::vector<VerifiedSignedProfile> entries) {
        // EXPECT is used because the fatal ASSERT macros need a function that returns void. After
        // a failed expectation the code still goes on to value().
        auto catalog = SignedProfileCatalog::fromEntries(std::move(entries));
        EXPECT_TRUE(catalog.ok());
        return catalog.value();
    }

    testing::TestPublishers publishers;
};

TEST_F(SignedProfileCatalogTest, BuildsFromEntriesAndRefusesDuplicateKeys) {
    // An empty list is a valid input and gives the same value as a default-constructed catalog.
    auto empty = SignedProfileCatalog::fromEntries({});
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->records().empty());
    EXPECT_EQ(*empty, SignedProfileCatalog());

    const VerifiedSignedProfile one = lab(1);
    // Building is stricter than importing: the same profile given twice is refused here, while
    // importing one that is already held succeeds as alreadyImported.
    auto identical = SignedProfileCatalog::fromEntries({one, one});
    ASSERT_FALSE(identical.ok());
    EXPECT_EQ(identical.error(), SignedProfilePackError::invalidPolicy);
    // The other name shows that the key alone decides: two entries for version 1 of "lab-networks"
    // are refused whatever else they hold.
    auto sameKey = SignedProfileCatalog::fromEntries({one, lab(1, "Other name")});
    ASSERT_FALSE(sameKey.ok());
    EXPECT_EQ(sameKey.error(), SignedProfilePackError::invalidPolicy);
}

TEST_F(SignedProfileCatalogTest, ImportsNewDuplicateAndConflictingProfiles) {
    const VerifiedSignedProfile first = lab(1);
    // The first import goes into an empty catalog. With no earlier version of this identifier
    // there is nothing to compare, so the differences stay empty.
    const SignedProfileCatalogImport imported = SignedProfileCatalog().importing(first);
    EXPECT_EQ(imported.outcome, SignedProfileCatalogOutcome::importedNew());
    EXPECT_EQ(imported.catalog.records(), std::vector<VerifiedSignedProfile>{first});
    EXPECT_TRUE(imported.effectDifferences.empty());

    const SignedProfileCatalogImport again = imported.catalog.importing(first);
    EXPECT_EQ(again.outcome, SignedProfileCatalogOutcome::alreadyImported());
    EXPECT_EQ(again.catalog, imported.catalog);
    EXPECT_TRUE(again.effectDifferences.empty());

    // Same identifier and version, other bytes and another effect: a conflict, nothing compared.
    const VerifiedSignedProfile resigned = lab(1, "Lab networks", {"10.30.0.0/16"});
    // Guards the setup: if both profiles had the same hash, the import below would not be testing
    // a conflict.
    ASSERT_NE(resigned.profileHash, first.profileHash);
    const SignedProfileCatalogImport conflict = imported.catalog.importing(resigned);
    EXPECT_EQ(conflict.outcome, SignedProfileCatalogOutcome::sameVersionHashConflict());
    // A conflict keeps the profile that was there first; the newcomer does not replace it.
    EXPECT_EQ(conflict.catalog, imported.catalog);
    EXPECT_TRUE(conflict.effectDifferences.empty());
}

TEST_F(SignedProfileCatalogTest, NewVersionsCompareAgainstTheHighestHeldVersion) {
    const VerifiedSignedProfile v2 = lab(2, "Lab networks", {"10.1.0.0/16"});
    const VerifiedSignedProfile v3 = lab(3, "Lab networks", {"10.2.0.0/16"});
    // Version 3 is passed first, so neither the order of the entries nor the last one given can
    // stand in for the highest version.
    const SignedProfileCatalog held = catalogOf({v3, v2});

    // A version above and one below those held: both compare against version 3.
    for (const std::int64_t version : {4, 1}) {
        SCOPED_TRACE(version);
        const VerifiedSignedProfile next = lab(version, "Lab networks", {"10.3.0.0/16"});
        const SignedProfileCatalogImport imported = held.importing(next);
        // The list holds the versions present before this import, in ascending order and without
        // the new one; the flag says that the effect differs.
        EXPECT_EQ(imported.outcome, SignedProfileCatalogOutcome::importedVersion({2, 3}, true));
        // The new profile is the receiver and the held one the argument, so the expected
        // differences run in the same direction as those of the import.
        EXPECT_EQ(imported.effectDifferences, next.effect.differences(v3.effect));
        ASSERT_EQ(imported.effectDifferences.size(), 1u);
        EXPECT_EQ(imported.effectDifferences[0].field, OperatorProfileEffectField::selectedCIDRs);
        // Both rounds import into the same const catalog, so each one goes from two records to
        // three and the first import does not leak into the second.
        EXPECT_EQ(imported.catalog.records().size(), 3u);
        EXPECT_EQ(imported.catalog.record("lab-networks", version), next);
    }

    const SignedProfileCatalogImport sameEffect = held.importing(lab(4, "Lab networks", {"10.2.0.0/16"}));
    EXPECT_EQ(sameEffect.outcome, SignedProfileCatalogOutcome::importedVersion({2, 3}, false));
    EXPECT_TRUE(sameEffect.effectDifferences.empty());
}

TEST_F(SignedProfileCatalogTest, ListsByIdentifierThenVersion) {
    const VerifiedSignedProfile a1 = publishers.verifiedTrusted(localNetworksDocument("alpha-lab", 1));
    const VerifiedSignedProfile a2 = publishers.verifiedTrusted(localNetworksDocument("alpha-lab", 2));
    const VerifiedSignedProfile b1 = publishers.verifiedTrusted(localNetworksDocument("beta-lab", 1));
    // The entries go in fully reversed, so the expected order can only come from the catalog's own
    // sorting: identifier first, then version.
    const SignedProfileCatalog catalog = catalogOf({b1, a2, a1});
    EXPECT_EQ(catalog.records(), (std::vector<VerifiedSignedProfile>{a1, a2, b1}));
    EXPECT_EQ(catalog.record("beta-lab", 1), b1);
    // A known identifier with a version that is not held gives no record; the lookup does not fall
    // back to version 1.
    EXPECT_EQ(catalog.record("beta-lab", 2), std::nullopt);
}

TEST_F(SignedProfileCatalogTest, AnUnavailableCatalogStaysUnavailableThroughImports) {
    const SignedProfileCatalog unavailable =
        SignedProfileCatalog::unavailable(SignedProfileCatalogStorageError::verificationFailed);
    EXPECT_FALSE(unavailable.isAvailable());
    EXPECT_EQ(unavailable.unavailableReason(), SignedProfileCatalogStorageError::verificationFailed);
    // Both catalogs list no records, yet they must not compare equal: otherwise a failed load
    // would look like a catalog that is simply empty.
    EXPECT_NE(unavailable, SignedProfileCatalog());
    EXPECT_TRUE(unavailable.records().empty());

    // Importing a valid profile must not turn the unavailable state into a catalog of one record,
    // which would hide the storage error.
    const SignedProfileCatalogImport imported = unavailable.importing(lab(1));
    EXPECT_EQ(imported.catalog, unavailable);
    EXPECT_TRUE(imported.catalog.records().empty());
    EXPECT_TRUE(SignedProfileCatalog().isAvailable());
}

TEST(SignedProfileCatalogKeyTest, CodesBothFields) {
    const SignedProfileCatalogKey key{"lab-networks", 3};
    // The stable form gives one exact text, so it can be compared as a string. Decoding accepts
    // the fields in either order but refuses a key without its version.
    EXPECT_EQ(json::encode(key, json::stableForm).value(), R"({"profileID":"lab-networks","version":3})");
    EXPECT_EQ(json::decode<SignedProfileCatalogKey>(R"({"version":3,"profileID":"lab-networks"})").value(), key);
    EXPECT_FALSE(json::decode<SignedProfileCatalogKey>(R"({"profileID":"lab-networks"})").ok());
}

}  // namespace
}  // namespace vesk

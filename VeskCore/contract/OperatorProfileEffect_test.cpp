/*
 * Checks the profile effect from building through coding to comparison. Effects built by the
 * factory have sorted lists, while decoded or directly assigned ones keep their order, and several
 * tests rest on that contrast. Full equality covers each member, whereas the difference report
 * covers eight fields as texts, so two unequal effects can have no reported difference. The last
 * test ties the right to launch to the trust tier.
 */
#include "VeskCore/contract/OperatorProfileEffect.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using F = OperatorProfileEffectField;

// Assigns the list after the preset is built, so it bypasses the factory's sort and stays exactly
// as given.
OperatorProfileEffect withCIDRs(std::vector<std::string> cidrs) {
    OperatorProfileEffect e = OperatorProfileEffect::localNetworkRFC1918();
    e.selectedCIDRs = std::move(cidrs);
    return e;
}

TEST(OperatorProfileEffect, InitializerSortsListsButDecodingKeepsTheDocumentOrder) {
    // Both lists are given out of order, and one network appears twice to show that sorting does
    // not remove duplicates.
    auto built = OperatorProfileEffect::make("p", 2, "P", ProfileEffectMode::localSelectedNetworks, DNSRole::enforcement,
                                             false, {"192.168.0.0/16", "10.0.0.0/8", "10.0.0.0/8"}, {"b.example", "a.example"},
                                             {}, true, true, OperatorTrustTier::official, "fp");
    EXPECT_EQ(built.selectedCIDRs, (std::vector<std::string>{"10.0.0.0/8", "10.0.0.0/8", "192.168.0.0/16"}));
    EXPECT_EQ(built.domainSuffixes, (std::vector<std::string>{"a.example", "b.example"}));

    OperatorProfileEffect unsorted = built;
    // Set directly on the member so that the encoded document really holds a descending list.
    unsorted.selectedCIDRs = {"192.168.0.0/16", "10.0.0.0/8"};
    auto decoded = json::decode<OperatorProfileEffect>(*json::encode(unsorted));
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(decoded->selectedCIDRs, unsorted.selectedCIDRs);
    EXPECT_EQ(*decoded, unsorted);
    EXPECT_NE(*decoded, built);
}

TEST(OperatorProfileEffect, CodingOmitsAnAbsentFingerprintAndRefusesUnknownRawValues) {
    const std::string text = *json::encode(OperatorProfileEffect::appleActivation());
    // The fingerprint has no key when absent, but the empty lists are still written.
    EXPECT_EQ(text,
              R"({"profileID":"first-forensic-profile","version":1,"displayName":"Apple Activation","mode":"apple_activation",)"
              R"("dnsRole":"enforcement","allowsAllIPv4":false,"selectedCIDRs":[],"domainSuffixes":[],"resolverAddresses":[],)"
              R"("ipv6Blocked":true,"requiresExpandedConfirmation":false,"trustTier":"built_in"})");
    auto roundTrip = json::decode<OperatorProfileEffect>(text);
    ASSERT_TRUE(roundTrip.ok());
    EXPECT_FALSE(roundTrip->publisherFingerprint.has_value());

    // Raw values must match exactly: a change of letter case or a hyphen for an underscore is
    // refused.
    for (const char* tier : {"Local_Untrusted", "local-untrusted"}) {
        std::string bad = text;
        // The 8 is the length of "built_in", which occurs once in the text, as the trust tier.
        bad.replace(bad.find("built_in"), 8, tier);
        auto refused = json::decode<OperatorProfileEffect>(bad);
        ASSERT_FALSE(refused.ok()) << tier;
        EXPECT_EQ(refused.error().kind, json::DecodeError::Kind::dataCorrupted);
    }
    EXPECT_EQ(enumFromRaw<OperatorTrustTier>("local_untrusted"), OperatorTrustTier::localUntrusted);

    std::string missing = text;
    // The 19 characters include the trailing comma, so the document stays valid JSON and fails for
    // the missing key, not for its syntax.
    missing.erase(missing.find(R"("ipv6Blocked":true,)"), 19);
    auto incomplete = json::decode<OperatorProfileEffect>(missing);
    ASSERT_FALSE(incomplete.ok());
    EXPECT_EQ(incomplete.error().kind, json::DecodeError::Kind::keyNotFound);
}

TEST(OperatorProfileEffect, DifferencesCompareTheEightFieldTextsInOrder) {
    const auto full = OperatorProfileEffect::fullInternetIPv4();
    const auto apple = OperatorProfileEffect::appleActivation();
    // The argument is the earlier effect, so its texts come first in each entry. The other four
    // fields match: both presets block IPv6 and have empty lists.
    EXPECT_EQ(full.differences(apple), (std::vector<OperatorProfileEffectDifference>{
                                           {F::mode, "apple_activation", "full_internet_ipv4"},
                                           {F::dnsRole, "enforcement", "observation"},
                                           {F::allowsAllIPv4, "false", "true"},
                                           {F::expandedConfirmation, "false", "true"},
                                       }));
    EXPECT_TRUE(full.differences(full).empty());

    EXPECT_EQ(withCIDRs({"10.0.0.0/8", "172.16.0.0/12"}).differences(withCIDRs({"10.0.0.0/8"})),
              (std::vector<OperatorProfileEffectDifference>{{F::selectedCIDRs, "10.0.0.0/8", "10.0.0.0/8, 172.16.0.0/12"}}));
    // Two networks and one element that contains the separator join to the same text, so no
    // difference is reported.
    EXPECT_TRUE(withCIDRs({"10.0.0.0/8", "172.16.0.0/12"}).differences(withCIDRs({"10.0.0.0/8, 172.16.0.0/12"})).empty());

    // Changes the five members outside the comparison, which makes the effects unequal yet leaves
    // the report empty.
    auto renamed = apple;
    renamed.profileID = "other";
    renamed.version = 9;
    renamed.displayName = "Other";
    renamed.trustTier = OperatorTrustTier::official;
    renamed.publisherFingerprint = "fp";
    EXPECT_NE(renamed, apple);
    EXPECT_TRUE(renamed.differences(apple).empty());
    EXPECT_EQ(rawValue(F::selectedCIDRs), "selected_cidrs");
}

TEST(OperatorProfileEffect, OnlyLocalUntrustedProfilesCannotLaunch) {
    // Walks all the tiers of the enum, so a newly added tier is checked too and is expected to
    // launch.
    for (OperatorTrustTier tier : allCases<OperatorTrustTier>()) {
        auto e = OperatorProfileEffect::appleActivation();
        e.trustTier = tier;
        EXPECT_EQ(e.canLaunch(), tier != OperatorTrustTier::localUntrusted) << rawValue(tier);
    }
    EXPECT_EQ(OperatorProfileEffect::localNetworkRFC1918().selectedCIDRs,
              (std::vector<std::string>{"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"}));
}

}  // namespace
}  // namespace vesk

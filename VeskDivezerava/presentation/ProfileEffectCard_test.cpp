/*
 * Checks the wording chosen for each profile mode and the card built from a retained presentation.
 * The first test compares opening words, which are enough to tell the texts apart, and the second
 * covers a missing presentation, a built-in profile and one with a version label.
 */
#include "VeskDivezerava/presentation/ProfileEffectCard.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Lets a test pair any profile ID with any mode, which the ready-made effects do not allow.
OperatorProfileEffect effect(std::string profileID, ProfileEffectMode mode) {
    OperatorProfileEffect e;
    e.profileID = std::move(profileID);
    e.displayName = "Lab policy";
    e.mode = mode;
    return e;
}

TEST(ProfileModeDescription, OneSentencePerMode) {
    using M = ProfileEffectMode;
    // The ID with a trailing space must read as scoped, which shows that IDs are compared exactly,
    // without trimming. The built-in ID combined with the service mode must keep the service text,
    // because the mode is looked at first.
    struct Case {
        OperatorProfileEffect effect;
        std::string startsWith;
    } cases[] = {
        {OperatorProfileEffect::appleActivation(), "Strict default-deny: only approved activation services"},
        {OperatorProfileEffect::fullInternetIPv4(), "Broad mode: the device would be able to reach all IPv4"},
        {OperatorProfileEffect::localNetworkRFC1918(), "Private-network mode: only RFC 1918 IPv4 destinations"},
        // A signed scoped profile is not the built-in private-network one.
        {effect("org.example.scoped", M::localSelectedNetworks), "Scoped mode: only explicitly selected CIDRs"},
        {effect("local-network-rfc1918 ", M::localSelectedNetworks), "Scoped mode:"},
        // The profile ID matters only for local networks.
        {effect("local-network-rfc1918", M::serviceAllowlist), "Service-only mode: only signed service names"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(profileModeDescription(c.effect).starts_with(c.startsWith)) << profileModeDescription(c.effect);
    // One text is compared in full, since the prefix checks above would miss a change further
    // along.
    EXPECT_EQ(profileModeDescription(OperatorProfileEffect::fullInternetIPv4()),
              "Broad mode: the device would be able to reach all IPv4 destinations and ports. DNS is recorded for "
              "observation only; IPv6 remains blocked.");
}

TEST(ProfileEffectCard, FollowsTheRetainedPresentation) {
    EXPECT_EQ(profileEffectCard(std::nullopt), std::nullopt);

    const auto builtIn = profileEffectCard(OperatorSessionViewModel::SessionProfilePresentation{
        "vesk-1", OperatorProfileEffect::localNetworkRFC1918(), "Built in to VESK Davurero", std::nullopt});
    // Stops the test when the card is missing, because dereferencing an empty optional below would
    // be undefined behaviour.
    ASSERT_TRUE(builtIn);
    EXPECT_EQ(builtIn->displayName, "Local Network (RFC 1918)");
    EXPECT_EQ(builtIn->caption,
              "Policy recorded for this session. It does not change when the next-session selection changes.");
    EXPECT_EQ(builtIn->mode, ProfileEffectMode::localSelectedNetworks);
    // profileEffectCard does not set this value; it comes from the struct's default.
    EXPECT_DOUBLE_EQ(builtIn->tintOpacity, 0.08);
    EXPECT_TRUE(builtIn->description.starts_with("Private-network mode"));
    EXPECT_EQ(builtIn->publisher, (StatusLineView{"Publisher", "Built in to VESK Davurero", true}));
    // The presentation has no version label, so the card must have no version line at all.
    EXPECT_EQ(builtIn->profileVersion, std::nullopt);

    // Same mode as the built-in case but another ID, so the description changes to the scoped one.
    // The version label given here must come through unchanged as a status line.
    const auto signedProfile = profileEffectCard(OperatorSessionViewModel::SessionProfilePresentation{
        "vesk-2", effect("org.example.scoped", ProfileEffectMode::localSelectedNetworks),
        "Trusted organization publisher \u00b7 0123456789abcdef", "v3 \u00b7 fedcba9876543210"});
    ASSERT_TRUE(signedProfile);
    EXPECT_TRUE(signedProfile->description.starts_with("Scoped mode"));
    EXPECT_EQ(signedProfile->profileVersion, (StatusLineView{"Profile version", "v3 \u00b7 fedcba9876543210", true}));
}

}  // namespace
}  // namespace vesk

/*
 * Covers the preflight from facts to blockers, from blockers to operator text, and from raw names
 * back to blockers. Expected lists are compared whole, so a wrong order fails just as a missing
 * entry does. The message tests spell out the full sentences, so a change of wording has to be
 * made here too.
 */
#include "VeskCore/helper-lifecycle/HelperInstallPreflight.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using B = OperatorHelperInstallationBlocker;
namespace Preflight = OperatorHelperInstallationPreflight;

// Has quotes, brackets and an equals sign but no placeholder marker, so it must pass as resolved.
constexpr const char* goodRequirement =
    "identifier \"com.tessaline.nodus.helper\" and anchor apple generic and certificate leaf[subject.OU] = \"ABCDE12345\"";

TEST(HelperInstallPreflight, BlockersFollowTheFactsInTheirFixedOrder) {
    struct Case {
        const char* name;
        bool bundle;
        std::optional<std::string> requirement;
        bool executable;
        std::vector<B> blockers;
    };
    // The rows pair the three facts with the exact list expected. The blank row includes an em
    // space, so trimming has to know Unicode white space and not just ASCII. When all is bad,
    // three blockers come back and not four, because an absent requirement is never also
    // unresolved. Markers are tried in lower and mixed case to show that case does not matter.
    const std::vector<Case> cases{
        {"all good", true, goodRequirement, true, {}},
        {"white space around a good text", true, std::string(" \n\t") + goodRequirement + "\n ", true, {}},
        {"all bad", false, std::nullopt, false,
         {B::divezeravaIsNotApplicationBundle, B::privilegedHelperRequirementMissing, B::embeddedHelperMissing}},
        {"blank is missing, not unresolved", true, " \n \u2003\r\n", true, {B::privilegedHelperRequirementMissing}},
        {"empty", true, "", true, {B::privilegedHelperRequirementMissing}},
        {"build variable", true, "identifier \"$(PRODUCT_BUNDLE_IDENTIFIER)\"", true, {B::privilegedHelperRequirementUnresolved}},
        {"lower-case placeholder", true, "identifier placeholder", true, {B::privilegedHelperRequirementUnresolved}},
        {"mixed-case marker", true, "certificate leaf = __p18_team", true, {B::privilegedHelperRequirementUnresolved}},
        {"review marker", true, "anchor Review_Required", true, {B::privilegedHelperRequirementUnresolved}},
        // Upper-casing maps the dotless i to I, so this spelling is the marker too.
        {"dotless i", true, "anchor review_requ\u0131red", true, {B::privilegedHelperRequirementUnresolved}},
        {"lone dollar is fine", true, "identifier \"$x\"", true, {}},
        {"unresolved and no helper", true, "PLACEHOLDER", false,
         {B::privilegedHelperRequirementUnresolved, B::embeddedHelperMissing}},
        {"not a bundle only", false, goodRequirement, true, {B::divezeravaIsNotApplicationBundle}},
    };
    for (const Case& c : cases) {
        const auto readiness = Preflight::evaluate(c.bundle, c.requirement, c.executable);
        EXPECT_EQ(readiness.blockers, c.blockers) << c.name;
        // The yes-or-no answer must agree with the list: true exactly when no blocker is expected.
        EXPECT_EQ(readiness.canRequestInstallation(), c.blockers.empty()) << c.name;
    }
}

TEST(HelperInstallPreflight, MessageIsTheReadyTextOrTheBlockerTextsJoinedBySpaces) {
    EXPECT_EQ(Preflight::evaluate(true, goodRequirement, true).operatorMessage(),
              "Signed helper package is ready for the macOS authorization request.");
    // Three blockers give three messages with one space between them and none at the end. Some
    // messages are two sentences long, so the joining spaces look the same as those inside a
    // message.
    EXPECT_EQ(Preflight::evaluate(false, std::nullopt, false).operatorMessage(),
              "Run the signed VeskDivezerava.app bundle, not a command-line or unpackaged build. "
              "This app has no privileged-helper signing requirement. Build a signed VeskDivezerava.app before "
              "requesting installation. "
              "This app does not contain the VESK privileged helper. Use a packaged VeskDivezerava.app that embeds it.");
    // Built by hand, since the message depends on the list alone. A single blocker gets no joining
    // space.
    EXPECT_EQ(OperatorHelperInstallationReadiness{{B::privilegedHelperRequirementUnresolved}}.operatorMessage(),
              "This app contains an unresolved helper signing requirement. An unsigned or placeholder Debug build "
              "cannot install the helper.");
}

TEST(HelperInstallPreflight, BlockerRawValuesAreTheCaseNamesExactly) {
    EXPECT_EQ(enumFromRaw<B>("embeddedHelperMissing"), B::embeddedHelperMissing);
    // The lookup is exact: a different first letter or an empty name gives no value, not a nearest
    // match.
    EXPECT_EQ(enumFromRaw<B>("EmbeddedHelperMissing"), std::nullopt);
    EXPECT_EQ(enumFromRaw<B>(""), std::nullopt);
    // Pins the first and last case, because declaration order is also the order in which blockers
    // are reported.
    EXPECT_EQ(allCases<B>().front(), B::divezeravaIsNotApplicationBundle);
    EXPECT_EQ(allCases<B>().back(), B::embeddedHelperMissing);
}

}  // namespace
}  // namespace vesk

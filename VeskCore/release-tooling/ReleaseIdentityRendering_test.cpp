/*
 * Renders the artifacts from the shared fixture configuration and checks them in two ways: byte
 * for byte against golden files, and by reading property lists back and comparing entries with the
 * configuration. Two further tests work below render, on the plist escaping and on the build
 * setting rules, with input that a validated configuration would not supply. The golden files are
 * opened by a relative path and xmllint is run through the shell, so the tests depend on the
 * working directory and on that tool.
 */
#include "VeskCore/release-tooling/ReleaseIdentityRendering.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "VeskCore/plist/PropertyList.hpp"
#include "VeskCore/release-tooling/testing/ReleaseConfigurationFixture.hpp"

namespace vesk {
namespace {

using RenderError = ReleaseIdentityRenderingError;

constexpr const char* kFixture = testing::kReleaseConfigurationYAML;

ReleaseIdentityConfiguration fixture() { return ReleaseIdentityConfiguration::parse(kFixture).value(); }

// The file name is the artifact's raw enum name, so renaming a case means renaming its file. A
// file that cannot be opened gives an empty string, which then shows as a mismatch. Binary mode
// keeps line ends as they are stored.
std::string golden(ReleaseIdentityArtifact artifact) {
    std::ifstream in(std::string("fixtures/rendering/") + std::string(rawValue(artifact)), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ReleaseIdentityRendering, EveryArtifactMatchesItsReviewedGoldenFileOnEveryCall) {
    const auto configuration = fixture();
    for (const auto artifact : allCases<ReleaseIdentityArtifact>()) {
        const auto text = ReleaseIdentityRendering::render(artifact, configuration);
        ASSERT_TRUE(text) << rawValue(artifact);
        EXPECT_EQ(text.value(), golden(artifact)) << rawValue(artifact);
        EXPECT_EQ(text.value(), ReleaseIdentityRendering::render(artifact, configuration).value());
        // Guards the index size() - 2 used below, which would wrap around for a text shorter than
        // two bytes.
        ASSERT_GE(text.value().size(), 2u);
        EXPECT_EQ(text.value().back(), '\n');
        // Together with the line above this asks for exactly one newline at the end.
        EXPECT_NE(text.value()[text.value().size() - 2], '\n') << rawValue(artifact);
        EXPECT_EQ(text.value().find(" \n"), std::string::npos) << rawValue(artifact);
    }
    EXPECT_EQ(ReleaseIdentityRendering::render(ReleaseIdentityArtifact::divezeravaEntitlements, configuration).value(),
              ReleaseIdentityRendering::render(ReleaseIdentityArtifact::helperEntitlements, configuration).value());
    const auto digest = ReleaseIdentityRendering::render(ReleaseIdentityArtifact::configurationDigest, configuration);
    EXPECT_EQ(digest.value(), configuration.configurationSHA256() + "\n");
    // 64 hexadecimal digits and the newline.
    EXPECT_EQ(digest.value().size(), 65u);
}

TEST(ReleaseIdentityRendering, PropertyListsAreWellFormedAndReadBackToTheConfiguration) {
    const auto configuration = fixture();
    const auto id = configuration.identity();
    // The helper's entitlements are left out because the golden test already shows them equal to
    // the controller's.
    const ReleaseIdentityArtifact plists[] = {
        ReleaseIdentityArtifact::divezeravaInfoPlist, ReleaseIdentityArtifact::helperInfoPlist,
        ReleaseIdentityArtifact::helperLaunchdPlist, ReleaseIdentityArtifact::divezeravaEntitlements};
    for (const auto artifact : plists) {
        const std::string text = ReleaseIdentityRendering::render(artifact, configuration).value();
        const std::string path = ::testing::TempDir() + "/artifact.plist";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before xmllint opens it.
        std::ofstream(path, std::ios::binary) << text;
        // With --nonet the check does not fetch a DTD over the network. A nonzero status fails the
        // test, whether the text is malformed or the tool cannot be run.
        EXPECT_EQ(std::system(("xmllint --noout --nonet " + path + " 2>/dev/null").c_str()), 0) << rawValue(artifact);
        std::remove(path.c_str());
        EXPECT_TRUE(PropertyList::readXML(text)) << rawValue(artifact);
    }
    const auto app = PropertyList::readXML(
        ReleaseIdentityRendering::render(ReleaseIdentityArtifact::divezeravaInfoPlist, configuration).value()).value();
    EXPECT_EQ(*app.find("CFBundleIdentifier")->asString(), id.appBundleID);
    EXPECT_EQ(*app.find("VeskIdentityConfigurationSHA256")->asString(), configuration.configurationSHA256());
    // The requirement is full of double quotes, so this also shows that escaping and reading back
    // restore the same text.
    EXPECT_EQ(*app.find("SMPrivilegedExecutables")->find(id.helperLabel)->asString(), id.helperDesignatedRequirement);
    const auto helper = PropertyList::readXML(
        ReleaseIdentityRendering::render(ReleaseIdentityArtifact::helperInfoPlist, configuration).value()).value();
    EXPECT_EQ(*helper.find("CFBundlePackageType")->asString(), "APPL");
    EXPECT_EQ(*helper.find("SMAuthorizedClients")->asArray()->at(0).asString(), id.appDesignatedRequirement);
    const auto launchd = PropertyList::readXML(
        ReleaseIdentityRendering::render(ReleaseIdentityArtifact::helperLaunchdPlist, configuration).value()).value();
    EXPECT_EQ(*launchd.find("Label")->asString(), id.helperLabel);
    EXPECT_EQ(*launchd.find("MachServices")->find(id.helperLabel)->asBoolean(), true);
}

TEST(CanonicalPlistEncoder, EscapesTheFiveSpecialsAndRefusesWhatXMLCannotCarry) {
    // Tab, newline and carriage return pass through unescaped; just the five markup characters
    // become entities.
    EXPECT_EQ(CanonicalPlistEncoder::escape("a\"b&c'd<e>f\tg\nh\r").value(), "a&quot;b&amp;c&apos;d&lt;e&gt;f\tg\nh\r");
    EXPECT_EQ(CanonicalPlistEncoder::escape("").value(), "");
    EXPECT_EQ(CanonicalPlistEncoder::escape("\xEF\xBF\xBD\xF4\x8F\xBF\xBD").value(), "\xEF\xBF\xBD\xF4\x8F\xBF\xBD");
    for (const char* refused : {"\x01", "x\xEF\xBF\xBE", "\xEF\xB7\x90", "\xF0\x9F\xBF\xBF", "\x0B", "\xC3"})
        EXPECT_EQ(CanonicalPlistEncoder::escape(refused).error(), RenderError::invalidXMLScalar) << refused;
}

TEST(ReleaseIdentityRendering, BuildSettingValuesRefuseWhatTheBuildSystemWouldReinterpret) {
    // Quotes, brackets and equals signs have to pass, because the designated requirements in the
    // xcconfig contain them, as in leaf[subject.OU] = "K3V9RQ2WLM".
    EXPECT_EQ(ReleaseIdentityRendering::buildSettingsText({{"A", "Contents/Library/x"}, {"B", "\"q\" = [1]"}}).value(),
              "A = Contents/Library/x\nB = \"q\" = [1]\n");
    // A valid setting comes first in each call, so the error must replace the text already
    // gathered for it.
    for (const char* refused : {"", "a$(b)", "a${b}", "a//b", "a/*b", "a*/b", "a#b", "a\\b", "a\tb", "a\xE2\x80\x8B"})
        EXPECT_EQ(ReleaseIdentityRendering::buildSettingsText({{"OK", "x"}, {"K", refused}}).error(),
                  RenderError::invalidXCConfigValue)
            << refused;
}

}  // namespace
}  // namespace vesk

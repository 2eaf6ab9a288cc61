/*
 * Parses release identity documents made from one accepted YAML fixture and checks what comes
 * back: identity, versions, fixed production values, digest or error. A test usually calls edited
 * to change one piece of the fixture, then hands the text to parsed when it should be accepted or
 * straight to parse when an error is expected. Since the rest of the document stays valid, the
 * outcome can be put down to that one change. The fault table and the marker test also fix the
 * order of the checks, because a document reports just the first check it breaks.
 */
#include "VeskCore/release-tooling/ReleaseIdentityConfiguration.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

using Error = ReleaseIdentityConfigurationError;

// The build versions are quoted because a bare 413 reads as an integer and is refused with
// fieldMustBeString, while 1.4.0 with its two dots reads as text without quotes. Controller and
// helper carry different versions, 1.4.0 and 412 against 1.4.1 and 413, so a mix-up between the
// two shows in the expectations.
constexpr const char* kFixture =
    "identity_configuration_version: 2\n"
    "source_commit: \"0123456789abcdef0123456789abcdef01234567\"\n"
    "identity:\n"
    "  divezerava_bundle_id: com.tessaline.nodus\n"
    "  helper_bundle_id: com.tessaline.nodus.helper\n"
    "  negative_qa_client_bundle_id: com.tessaline.nodus.qa-negative\n"
    "  team_id: K3V9RQ2WLM\n"
    "build:\n"
    "  divezerava_marketing_version: 1.4.0\n"
    "  divezerava_build_version: \"412\"\n"
    "  helper_marketing_version: 1.4.1\n"
    "  helper_build_version: \"413\"\n";

// The fixture with the first occurrence of `from` replaced by `to`.
std::string edited(const std::string& from, const std::string& to) {
    std::string text = kFixture;
    const auto at = text.find(from);
    // EXPECT_NE records the failure but does not stop. With npos the replace below throws
    // std::out_of_range, so a search text that no longer occurs in the fixture fails the test
    // instead of passing an unedited document on.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// For documents that must be accepted. The failure message carries the whole document, which tells
// apart several calls within one test.
ReleaseIdentityConfiguration parsed(const std::string& yaml) {
    auto result = ReleaseIdentityConfiguration::parse(yaml);
    EXPECT_TRUE(result) << yaml;
    return std::move(result).value();
}

TEST(ReleaseIdentityConfiguration, FixtureYieldsItsIdentityAndFixedProductionValues) {
    const auto configuration = parsed(kFixture);
    EXPECT_EQ(configuration.identityConfigurationVersion(), 2);
    EXPECT_EQ(configuration.sourceCommit(), "0123456789abcdef0123456789abcdef01234567");
    const auto identity = configuration.identity();
    EXPECT_EQ(identity.appBundleID, "com.tessaline.nodus");
    EXPECT_EQ(identity.helperBundleID, "com.tessaline.nodus.helper");
    EXPECT_EQ(identity.helperLabel, identity.helperBundleID);
    EXPECT_EQ(identity.negativeQAClientBundleID, "com.tessaline.nodus.qa-negative");
    EXPECT_EQ(identity.teamID, "K3V9RQ2WLM");
    // Compared with a literal, so a change of a single character or space in the helper's
    // requirement fails here. The app's requirement is compared with what
    // releaseDesignatedRequirement returns for its own bundle identifier.
    EXPECT_EQ(identity.helperDesignatedRequirement,
              "anchor apple generic and identifier \"com.tessaline.nodus.helper\" and certificate "
              "1[field.1.2.840.113635.100.6.2.6] exists and certificate leaf[field.1.2.840.113635.100.6.1.13] "
              "exists and certificate leaf[subject.OU] = \"K3V9RQ2WLM\"");
    EXPECT_EQ(identity.appDesignatedRequirement, releaseDesignatedRequirement("com.tessaline.nodus", "K3V9RQ2WLM"));
    const auto build = configuration.build();
    // The release-wide versions are the helper's 1.4.1 and 413, not the controller's 1.4.0 and
    // 412.
    EXPECT_EQ(build.marketingVersion(), "1.4.1");
    EXPECT_EQ(build.buildVersion(), "413");
    EXPECT_EQ(build.divezeravaMarketingVersion, "1.4.0");
    EXPECT_EQ(build.divezeravaBuildVersion, "412");
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping:
    // without them the comma between the two initializers would split the macro argument.
    EXPECT_EQ(configuration.target(), (ReleaseIdentityConfiguration::Target{"arm64", "11.0"}));
    EXPECT_EQ(configuration.wireProtocol(), (ReleaseIdentityConfiguration::WireProtocol{"vesk.helper.xpc.v1", 1}));
    EXPECT_EQ(configuration.manifestVersion(), 2);
    // Key order inside a mapping does not matter.
    EXPECT_EQ(parsed(edited("identity_configuration_version: 2\nsource_commit: \"0123456789abcdef0123456789abcdef01234567\"\n",
                            "source_commit: \"0123456789abcdef0123456789abcdef01234567\"\nidentity_configuration_version: 2\n")),
              configuration);
}

TEST(ReleaseIdentityConfiguration, DigestIsPinnedStableAndMovesWithEveryDeclaredValue) {
    const auto configuration = parsed(kFixture);
    // Computed once by hand (an independent script over the 125 framed fields).
    EXPECT_EQ(configuration.configurationSHA256(), "aaaa081ee682067671ff0b317fe8ed9cdedb99865c5db85e6e2ab74e58d7dd75");
    // The digest is computed anew on each call, so two calls on one object must agree.
    EXPECT_EQ(configuration.configurationSHA256(), configuration.configurationSHA256());
    // Nine pairs cover the nine text values of the document. The configuration version has no
    // pair, since another number such as 3 is refused and yields no digest. Each replacement has
    // to be valid itself: K3V9RQ2WLN keeps the ten characters of a team and the new commit keeps
    // its 40 digits.
    const std::vector<std::pair<std::string, std::string>> changes = {
        {"0123456789abcdef0123456789abcdef01234567", "0123456789abcdef0123456789abcdef01234568"},
        {"divezerava_bundle_id: com.tessaline.nodus", "divezerava_bundle_id: com.tessaline.nodus2"},
        {"com.tessaline.nodus.helper", "com.tessaline.nodus.helper2"},
        {"qa-negative", "qa-negative2"},
        {"K3V9RQ2WLM", "K3V9RQ2WLN"},
        {"1.4.0", "1.4.2"},
        {"\"412\"", "\"414\""},
        {"1.4.1", "1.4.3"},
        {"\"413\"", "\"415\""},
    };
    for (const auto& [from, to] : changes)
        EXPECT_NE(parsed(edited(from, to)).configurationSHA256(), configuration.configurationSHA256()) << to;
}

TEST(ReleaseIdentityConfiguration, EachDocumentFaultGivesTheFirstFailingError) {
    // The expected value is the variant, so a row can name a reader error or a configuration error
    // and either converts to it.
    struct Case {
        std::string yaml;
        ReleaseIdentityParseError expected;
    };
    const std::string tab = "\t";
    // Rows run from reader errors through shape to text rules. Several sit just past a limit: a
    // commit of 6 or 65 digits, a version of 129 characters, a label of 64 characters, a team of
    // 9. A list in place of the identity mapping gives invalidRoot, just as a list at the top
    // does. The literal with the \x8B escape is split in two because a hex escape takes in as many
    // hex digits as follow, and would swallow the 0.
    const Case cases[] = {
        // Reader errors pass through unchanged.
        {std::string(kFixture) + "a: &x 1\n", ProfilePackSourceError::aliasesOrAnchorsNotAllowed},
        {std::string(kFixture) + "source_commit: \"abcdef0\"\n", ProfilePackSourceError::duplicateMappingKey},
        {"", ProfilePackSourceError::malformedDocument},
        {std::string(kFixture) + "---\na: 1\n", ProfilePackSourceError::multipleDocuments},
        {std::string(ProfilePackSourceDecoder::maximumInputBytes + 1, ' '), ProfilePackSourceError::inputTooLarge},
        // Shape.
        {"- 1\n", Error::invalidRoot},
        {std::string(kFixture) + "extra: 1\n", Error::unknownOrMissingField},
        {edited("identity_configuration_version: 2\n", ""), Error::unknownOrMissingField},
        {edited("  team_id: K3V9RQ2WLM\n", ""), Error::unknownOrMissingField},
        {edited("  helper_build_version: \"413\"\n", "  helper_build_version: \"413\"\n  other: x\n"),
         Error::unknownOrMissingField},
        {edited("identity:\n  divezerava_bundle_id: com.tessaline.nodus\n  helper_bundle_id: com.tessaline.nodus.helper\n"
                "  negative_qa_client_bundle_id: com.tessaline.nodus.qa-negative\n  team_id: K3V9RQ2WLM\n",
                "identity:\n  - a\n"),
         Error::invalidRoot},
        {edited("identity_configuration_version: 2", "identity_configuration_version: \"2\""),
         Error::fieldMustBeInteger},
        {edited("identity_configuration_version: 2", "identity_configuration_version: 3"), Error::fixedValueMismatch},
        {edited("\"413\"", "413"), Error::fieldMustBeString},
        {edited("team_id: K3V9RQ2WLM", "team_id: true"), Error::fieldMustBeString},
        // Text checks in their order.
        {edited("com.tessaline.nodus.helper", "com.EXAMPLE.helper"), Error::unresolvedValue},
        {edited("com.tessaline.nodus.helper", "com.tessaline__helper"), Error::unresolvedValue},
        {edited("1.4.0", "${VERSION}"), Error::unresolvedValue},
        {edited("\"412\"", "\"\""), Error::unresolvedValue},
        {edited("1.4.0", "TBD"), Error::unresolvedValue},
        {edited("1.4.0", "\"1.4" + tab + "0\""), Error::unsafeValue},
        {edited("1.4.1", "\"1.4" + tab + "1\""), Error::unsafeValue},
        {edited("1.4.0", "\"1.4.\xE2\x80\x8B""0\""), Error::unsafeValue},
        {edited("0123456789abcdef0123456789abcdef01234567", "0123456789ABCDEF"), Error::invalidSourceCommit},
        {edited("0123456789abcdef0123456789abcdef01234567", "abcdef"), Error::invalidSourceCommit},
        {edited("0123456789abcdef0123456789abcdef01234567", std::string(65, 'a')), Error::invalidSourceCommit},
        {edited("1.4.0", ".1.4"), Error::unsafeValue},
        {edited("1.4.0", std::string(129, '1')), Error::unsafeValue},
        {edited("\"412\"", "\"07\""), Error::unsafeValue},
        {edited("\"413\"", "\"4a\""), Error::unsafeValue},
        {edited("com.tessaline.nodus.helper", "helper"), Error::invalidIdentity},
        {edited("com.tessaline.nodus.helper", "com..helper"), Error::invalidIdentity},
        {edited("com.tessaline.nodus.helper", "com." + std::string(64, 'h')), Error::invalidIdentity},
        {edited("com.tessaline.nodus.helper", "com.-helper"), Error::invalidIdentity},
        {edited("com.tessaline.nodus.helper", "com.helper-"), Error::invalidIdentity},
        {edited("com.tessaline.nodus.helper", "com.h\xC3\xA9lper"), Error::invalidIdentity},
        {edited("com.tessaline.nodus.helper", "com.tessaline.nodus.helper."), Error::invalidIdentity},
        {edited("com.tessaline.nodus.qa-negative", "com.tessaline.nodus.helper"), Error::invalidIdentity},
        {edited("K3V9RQ2WLM", "K3V9RQ2WL"), Error::invalidIdentity},
        {edited("K3V9RQ2WLM", "K3V9RQ2WLm"), Error::invalidIdentity},
    };
    for (const auto& c : cases) {
        const auto result = ReleaseIdentityConfiguration::parse(c.yaml);
        // Stops the test at the first document wrongly accepted, because the next line reads an
        // error that exists only in a failed result.
        ASSERT_FALSE(result) << c.yaml;
        // The cut at 400 characters keeps a mismatch on the oversized input from printing all of
        // it.
        EXPECT_EQ(result.error(), c.expected) << c.yaml.substr(0, 400);
    }
}

TEST(ReleaseIdentityConfiguration, MarkersAreCheckedOverAllTextsBeforeControlCharacters) {
    // A tab in the controller's version and a marker in the helper's build number.
    const auto yaml = edited("1.4.0", "\"1.4\t0\"");
    std::string both = yaml;
    // The 5 is the length of "413" with its quotes. The marker now stands in the last field and
    // the tab in an earlier one, so checking field by field would report unsafeValue first.
    // Getting unresolvedValue shows that the marker check goes over the texts before the control
    // character check begins.
    both.replace(both.find("\"413\""), 5, "\"todo\"");
    EXPECT_EQ(ReleaseIdentityConfiguration::parse(both).error(), ReleaseIdentityParseError(Error::unresolvedValue));
}

// The accepted side of limits whose refused side is in the fault table: 128 characters against 129
// for a version, 7 commit digits against 6, a label of 63 characters against 64, and a build
// number of 0 against 07. There are no expectations here because parsed makes them.
TEST(ReleaseIdentityConfiguration, AcceptsTheEdgesOfEachRule) {
    parsed(edited("\"412\"", "\"0\""));
    parsed(edited("1.4.0", "1.0.0-rc+2"));
    parsed(edited("1.4.0", std::string(128, '1')));
    parsed(edited("0123456789abcdef0123456789abcdef01234567", "abcdef0"));
    parsed(edited("com.tessaline.nodus.helper", "a." + std::string(63, 'h')));
}

}  // namespace
}  // namespace vesk

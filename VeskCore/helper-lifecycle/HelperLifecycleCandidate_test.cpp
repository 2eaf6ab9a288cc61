/*
 * Tests the build number rules, the digest helper and the candidate built on both. Limits are
 * tried on both sides, such as 128 and 129 digits or 63 and 65 digest characters. Known digests
 * are written out in full, so a change in field names, order or framing fails here even if the
 * code stays consistent with itself.
 */
#include "VeskCore/helper-lifecycle/HelperLifecycleCandidate.hpp"

#include <gtest/gtest.h>

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/helper-lifecycle/HelperLifecycleDigest.hpp"
#include "VeskCore/helper-lifecycle/testing/HelperLifecycleFixtures.hpp"

namespace vesk {
namespace {

using namespace lifecycle_fixtures;

TEST(CanonicalHelperBuild, AcceptsOnlyCanonicalDecimalText) {
    // Accepted and refused texts sit next to each other: "0" against "00", and 128 nines against
    // 129.
    const struct {
        std::string value;
        bool accepted;
    } cases[] = {
        {"0", true},   {"413", true}, {std::string(128, '9'), true},
        {"", false},   {"00", false}, {"01", false}, {std::string(129, '9'), false},
        {"1 ", false}, {"-1", false}, {"\xef\xbc\x91", false},  // a full-width digit one
    };
    for (const auto& c : cases) EXPECT_EQ(CanonicalHelperBuild::make(c.value).ok(), c.accepted) << c.value;
    EXPECT_EQ(CanonicalHelperBuild::make("099").error(), CanonicalHelperBuildError::invalidFormat);
}

TEST(CanonicalHelperBuild, OrdersByLengthThenBytes) {
    // Takes the value without a test, so the texts passed in must be canonical.
    const auto build = [](const char* value) { return CanonicalHelperBuild::make(value).value(); };
    EXPECT_LT(build("9"), build("10"));
    EXPECT_GT(build("10"), build("9"));
    EXPECT_LT(build("100"), build("101"));
    EXPECT_EQ(build("0"), build("0"));
    // 127 nines are one less than 1 followed by 127 zeros. The pair is far too big for a built-in
    // integer, and plain text order would put it the wrong way round.
    EXPECT_LT(build(std::string(127, '9').c_str()), build(("1" + std::string(127, '0')).c_str()));
}

// Digests are exactly 64 lower-case characters, so one fewer, one more or an upper-case letter
// fails. Tokens run from 1 to 128 characters and may be all dots, but may not hold a space.
TEST(HelperLifecycleDigest, ShapeRulesTestBytes) {
    EXPECT_TRUE(HelperLifecycleDigest::isDigest(digestOf('0')));
    EXPECT_FALSE(HelperLifecycleDigest::isDigest(digestOf('A')));
    EXPECT_FALSE(HelperLifecycleDigest::isDigest(std::string(63, 'a')));
    EXPECT_FALSE(HelperLifecycleDigest::isDigest(std::string(65, 'a')));
    EXPECT_TRUE(HelperLifecycleDigest::isToken(std::string(128, '.')));
    EXPECT_FALSE(HelperLifecycleDigest::isToken(std::string(129, 'a')));
    EXPECT_FALSE(HelperLifecycleDigest::isToken(""));
    EXPECT_FALSE(HelperLifecycleDigest::isToken("a b"));
}

TEST(HelperLifecycleDigest, FramesEachFieldWithItsBigEndianLength) {
    // One empty field still adds its eight length bytes, so it must not hash like the empty list
    // below, which adds no bytes at all.
    EXPECT_EQ(HelperLifecycleDigest::hashOf<1>(""),
              "af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc");
    EXPECT_EQ(HelperLifecycleDigest::hash(std::vector<std::string>{}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Each field is an eight-byte length and then its text: 8 + 1 for "a" and 8 + 2 for "bc" make
    // 19 bytes. The size is given explicitly because the literal would otherwise end at its first
    // zero byte. The lengths keep "a", "bc" apart from "ab", "c".
    EXPECT_EQ(HelperLifecycleDigest::hashOf<2>("a", "bc"),
              StableHash::hashString(std::string("\0\0\0\0\0\0\0\1a\0\0\0\0\0\0\0\2bc", 19)));
}

TEST(HelperLifecycleCandidate, BindsTheConfigurationAndArtifactsIntoItsDigests) {
    const auto made = candidate();
    EXPECT_EQ(made.configurationDigest(), "aaaa081ee682067671ff0b317fe8ed9cdedb99865c5db85e6e2ab74e58d7dd75");
    EXPECT_EQ(made.divezeravaIdentityBinding(), "2395537f1c4d98fd7dbc915e6f8dfe757003f43580df85062d00dea313323c9f");
    EXPECT_EQ(made.divezeravaHelperBinding(), "70052b7b4a97b27d0e68f1e3263578d777dbdcdaf027acc5e181baeef06019cc");
    EXPECT_EQ(made.candidateDigest(), "d155bf762ffd6d98e2058b8935ac3900f7505a99be49653aafc9bcfa9e94e5e4");
    EXPECT_EQ(made.proposedBuild().value(), "413");
    EXPECT_EQ(made.identity().helperLabel, "com.tessaline.nodus.helper");
    EXPECT_EQ(made.identity().wireFamily, "vesk.helper.xpc.v1");
    EXPECT_EQ(made.identity().wireMajor, 1);

    // Changing the artifacts leaves the identity binding alone, since it hashes only identity
    // fields. The helper binding does change, and carries the change on into the candidate digest.
    const auto other = HelperLifecycleCandidate::make(configuration(), digestOf('a'), digestOf('e')).value();
    EXPECT_EQ(other.divezeravaIdentityBinding(), made.divezeravaIdentityBinding());
    EXPECT_NE(other.divezeravaHelperBinding(), made.divezeravaHelperBinding());
    EXPECT_NE(other.candidateDigest(), made.candidateDigest());
}

// A validated release identity always carries a canonical helper build, so
// only the artifact digests can fail here.
TEST(HelperLifecycleCandidate, RefusesMalformedArtifactDigests) {
    using Error = HelperLifecycleCandidateError;
    // The first row spoils the controller digest with upper case, the other two spoil the helper
    // digest by length, so both arguments are shown to be checked.
    const struct {
        std::string build, controllerDigest, helperDigest;
        Error expected;
    } cases[] = {
        {"413", digestOf('A'), digestOf('b'), Error::malformedArtifactDigest},
        {"413", digestOf('a'), std::string(63, 'b'), Error::malformedArtifactDigest},
        {"413", digestOf('a'), std::string(65, 'b'), Error::malformedArtifactDigest},
    };
    for (const auto& c : cases) {
        auto made = HelperLifecycleCandidate::make(configuration(c.build), c.controllerDigest, c.helperDigest);
        // Stops the test if a candidate was made, since the next line reads the error.
        ASSERT_FALSE(made) << c.build << " " << c.helperDigest;
        EXPECT_EQ(made.error(), c.expected) << c.build << " " << c.helperDigest;
    }
}

}  // namespace
}  // namespace vesk

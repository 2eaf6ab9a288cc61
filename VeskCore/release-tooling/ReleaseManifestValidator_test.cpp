/*
 * Feeds manifest text through the document decoder and then the validator, and checks either the
 * accepted manifest or the one error that comes back. The tests start from two fixture files, a
 * filled-in candidate and a placeholder template, and break them by text replacement, so a case
 * differs from a known good document only in the edited spot. The hash tests also call the two
 * hash functions directly and compare them with constants. Because the binding hash is an input of
 * the scope hash, a change to a bound value has to be carried through both, in that order, before
 * a candidate passes again.
 */
#include "VeskCore/release-tooling/ReleaseManifestValidator.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "VeskCore/policy/ProfilePackSourceDecoder.hpp"
#include "VeskCore/release-tooling/ReleaseIdentityConfiguration.hpp"
#include "VeskCore/release-tooling/testing/ReleaseConfigurationFixture.hpp"

namespace vesk {
namespace {

using Error = ReleaseManifestValidationError;
using Mode = ReleaseManifestValidationMode;

// Recomputed outside this code base for the candidate fixture.
constexpr const char* kBindingHash = "c2ae96386261b3906c538758f7ee67939966b6090af15d5073480778079333c8";
// Computed with kBindingHash as one of its inputs, so a fixture change that moves the binding hash
// makes this constant stale as well.
constexpr const char* kScopeHash = "5c992010e6a37aac7e6f0404036824ffed8f82993296de59381554011a89940d";

// The path is relative, so the tests must run from the directory that holds fixtures/. A file that
// can't be opened yields an empty string rather than an error here; the failure then shows up in
// the caller's checks. Binary mode keeps line endings as stored, which the multi-line edits below
// depend on.
std::string fixture(const char* name) {
    std::ifstream in(std::string("fixtures/manifest/") + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text with every occurrence of `from` replaced by `to` (at least one).
std::string edited(std::string text, const std::string& from, const std::string& to) {
    // `from` must not be empty: an empty pattern matches at every position, and the loop would
    // keep inserting text without end.
    std::size_t at = text.find(from);
    // Guards against a fixture that has drifted from the tests. Without it, an edit that matches
    // nothing would hand back the unchanged document, and a case that expects acceptance would
    // pass without testing anything.
    EXPECT_NE(at, std::string::npos) << from;
    while (at != std::string::npos) {
        text.replace(at, from.size(), to);
        // The search resumes behind the inserted text, because `to` may contain `from`. Adding the
        // extra root key, for example, replaces `"manifest_version": 1,` with a text that starts
        // with those same characters; searching again from `at` would find it forever.
        at = text.find(from, at + to.size());
    }
    return text;
}

// Decoding is expected to succeed for every text used here. If it doesn't, the EXPECT has already
// failed the test, so the invalidRoot returned to satisfy the return type can't let a case that
// expects invalidRoot pass by accident.
Result<ReleaseManifest, Error> validated(const std::string& json, Mode mode) {
    const auto tree = ProfilePackSourceDecoder::decode(json, ProfilePackSourceFormat::json);
    EXPECT_TRUE(tree) << json;
    if (!tree) return fail(Error::invalidRoot);
    return ReleaseManifestValidator::validate(tree.value(), mode);
}

TEST(ReleaseManifestValidator, TemplateAndCandidateFixturesPassInTheirOwnModeOnly) {
    const auto candidate = validated(fixture("candidate.json"), Mode::candidate);
    ASSERT_TRUE(candidate) << rawValue(candidate.error());
    const ReleaseManifest& m = candidate.value();
    EXPECT_EQ(m.sourceCommit, "4e1c0d7a9b3f2e8d6c5b4a3f2e1d0c9b8a7f6e5d");
    EXPECT_EQ(m.sdkAndXcode, (ReleaseManifest::SDKAndXcode{"15.4 (15F31d)", "macosx14.5"}));
    EXPECT_EQ(m.identity.helperLabel, "com.tessaline.nodus.helper");
    // The requirement stored in the fixture has to equal the text built from the helper's
    // identifier and the team, so changing either one in the fixture means changing the
    // requirement too.
    EXPECT_EQ(m.identity.helperRequirement,
              releaseDesignatedRequirement("com.tessaline.nodus.helper", "K3V9RQ2WLM"));
    EXPECT_EQ(m.protocolContract,
              (ReleaseManifest::WireProtocol{"vesk.helper.xpc.v1", 1, "vesk.helper.transitions.v1"}));
    EXPECT_EQ(m.distribution.channel, "developer-id-dmg");
    EXPECT_EQ(m.recovery.divezeravaHelperBindingHash, kBindingHash);
    EXPECT_EQ(m.recovery.recoveryScopeHash, kScopeHash);

    const auto skeleton = validated(fixture("template.json"), Mode::templateManifest);
    ASSERT_TRUE(skeleton) << rawValue(skeleton.error());
    // Placeholders come back verbatim in the accepted manifest; template mode neither strips nor
    // resolves them.
    EXPECT_EQ(skeleton.value().build.helperSHA256, "<helper-sha256>");
    // The tree, not the syntax, is judged: the same document read as YAML passes too.
    const auto yamlTree = ProfilePackSourceDecoder::decode(fixture("template.json"), ProfilePackSourceFormat::yaml);
    ASSERT_TRUE(yamlTree);
    EXPECT_EQ(ReleaseManifestValidator::validate(yamlTree.value(), Mode::templateManifest), skeleton);

    // The two modes exclude each other with the same error: the candidate has no placeholder where
    // a template wants one, and the template still has them where a candidate allows none.
    EXPECT_EQ(validated(fixture("candidate.json"), Mode::templateManifest).error(), Error::unresolvedCandidateField);
    EXPECT_EQ(validated(fixture("template.json"), Mode::candidate).error(), Error::unresolvedCandidateField);
}

TEST(ReleaseManifestValidator, DerivedHashesRecomputeAndFollowEveryBoundValue) {
    // Held by value, so the string views passed to the hash functions below point into strings
    // that live until the end of the test.
    const auto m = validated(fixture("candidate.json"), Mode::candidate).value();
    const auto& id = m.identity;
    // Varies only the team and the two requirements; digests, identifiers and the wire protocol
    // stay those of the fixture. Any difference between two results therefore comes from these
    // three arguments.
    const auto binding = [&](std::string_view team, std::string_view appRequirement, std::string_view helperRequirement) {
        return ReleaseManifestValidator::divezeravaHelperBindingHash(
            m.build.divezeravaSHA256, m.build.helperSHA256, id.appBundleID, id.helperBundleID, id.helperLabel, team,
            appRequirement, helperRequirement, "vesk.helper.xpc.v1", 1);
    };
    EXPECT_EQ(binding(id.teamID, id.appRequirement, id.helperRequirement), kBindingHash);
    EXPECT_EQ(ReleaseManifestValidator::recoveryScopeHash(m.recovery.uninstallArtifactSHA256,
                                                          m.recovery.recoveryPacketSHA256, kBindingHash),
              kScopeHash);

    // Another team moves the binding hash and, through it, the scope hash; a
    // candidate carrying both recomputed values passes, one carrying the old ones fails.
    const std::string team = "K3V9RQ2WLN";
    const std::string newBinding = "153fdeb2ae0d889a2233c42ac93c52f0dc1c9f31bd351766eb9f03f598fb8534";
    const std::string newScope = "561646abcb3f0ee4469392e8cadc779ea27449d4dc1fd9b90fd5bc29c584c86e";
    // Both requirements are rebuilt because they contain the team. Changing the team argument
    // alone would give yet another hash, not the one a consistent candidate carries.
    EXPECT_EQ(binding(team, releaseDesignatedRequirement(id.appBundleID, team),
                      releaseDesignatedRequirement(id.helperBundleID, team)),
              newBinding);
    // Every occurrence is replaced, so team_id and the team inside both requirements move together
    // from ...WLM to ...WLN. The identity rules still hold, which is why the next check reaches
    // the hash comparison and reports evidence, not identity.
    const std::string moved = edited(fixture("candidate.json"), "K3V9RQ2WLM", team);
    EXPECT_EQ(validated(moved, Mode::candidate).error(), Error::invalidCandidateEvidence);
    EXPECT_TRUE(validated(edited(edited(moved, kBindingHash, newBinding), kScopeHash, newScope), Mode::candidate));
    // With the binding hash corrected and the scope hash left old, the scope comparison alone must
    // still reject the candidate.
    EXPECT_EQ(validated(edited(moved, kBindingHash, newBinding), Mode::candidate).error(),
              Error::invalidCandidateEvidence);
}

// Table-driven: a row names a fixture and one replacement, or no fixture, in which case `to` is
// the entire document. Rows that contain two faults pin which rule wins.
TEST(ReleaseManifestValidator, EachFaultGivesTheFirstFailingRule) {
    struct Case {
        const char* what;
        const char* fixture;  // none: the document is `to`
        Mode mode;
        std::string from, to;
        std::optional<Error> expected;  // none: accepted
    };
    const std::string commit = "4e1c0d7a9b3f2e8d6c5b4a3f2e1d0c9b8a7f6e5d";
    // Includes the key so that the edit to the digest's first two characters hits the helper's
    // digest only, and not other text that happens to hold the same two characters.
    const std::string helperDigest = "\"helper_sha256\": \"";
    // Rows are exact text matches, including the fixtures' line feeds and indentation, so
    // reformatting a fixture breaks them. Some rows mark a boundary: `4e1c0d`, six digits, is
    // rejected as a commit, while the seven of `4e1c0d7` pass even with one trailing LF or CR LF,
    // but not with two line feeds. The unbound reference row passes without new hashes because
    // that text is not an input of either hash.
    const Case cases[] = {
        // Shape, in reading order; the version comes before everything after the root keys.
        {"root not a mapping", nullptr, Mode::candidate, "", "[{\"manifest_version\": 1}]", Error::invalidRoot},
        {"extra root key", "candidate.json", Mode::candidate, "\"manifest_version\": 1,", "\"manifest_version\": 1, \"x\": 1,", Error::unknownOrMissingField},
        {"version 2 beats a mistyped record", "candidate.json", Mode::candidate, "\"manifest_version\": 1,\n  \"source_commit\": \"" + commit + "\"", "\"manifest_version\": 2,\n  \"source_commit\": 5", Error::fixedValueMismatch},
        {"version 2 beats a missing key", "template.json", Mode::templateManifest, "\"manifest_version\": 1,\n  \"source_commit\": \"<source-commit>\",\n  \"sdk_and_xcode\": {\n    \"xcode_version\": \"<xcode-version>\",", "\"manifest_version\": 2,\n  \"source_commit\": \"<source-commit>\",\n  \"sdk_and_xcode\": {", Error::fixedValueMismatch},
        {"version as text", "candidate.json", Mode::candidate, "\"manifest_version\": 1", "\"manifest_version\": \"1\"", Error::fieldMustBeInteger},
        {"commit as number", "candidate.json", Mode::candidate, "\"" + commit + "\"", "4", Error::fieldMustBeString},
        {"record not a mapping", "candidate.json", Mode::candidate, "\"sdk_and_xcode\": {\n    \"xcode_version\": \"15.4 (15F31d)\",\n    \"macos_sdk\": \"macosx14.5\"\n  }", "\"sdk_and_xcode\": \"15.4\"", Error::invalidRoot},
        {"missing nested key", "candidate.json", Mode::candidate, "\"architecture\": \"arm64\",\n", "", Error::unknownOrMissingField},
        {"wire major as text", "candidate.json", Mode::candidate, "\"wire_major\": 1", "\"wire_major\": \"1\"", Error::fieldMustBeInteger},
        {"leaf as null", "candidate.json", Mode::candidate, "\"channel\": \"developer-id-dmg\"", "\"channel\": null", Error::fieldMustBeString},
        // Fixed values only after every record is read.
        {"wire major 2", "candidate.json", Mode::candidate, "\"wire_major\": 1", "\"wire_major\": 2", Error::fixedValueMismatch},
        {"architecture", "candidate.json", Mode::candidate, "\"arm64\"", "\"x86_64\"", Error::fixedValueMismatch},
        {"placeholder in a fixed field of a template", "template.json", Mode::templateManifest, "\"11.0\"", "\"<minimum-macos>\"", Error::fixedValueMismatch},
        {"transition catalogue", "template.json", Mode::templateManifest, "transitions.v1", "transitions.v2", Error::fixedValueMismatch},
        // Template rules.
        {"fixed text in any field", "template.json", Mode::templateManifest, "\"<channel>\"", "\"arm64\"", std::nullopt},
        {"real value in a template", "template.json", Mode::templateManifest, "\"<source-commit>\"", "\"4e1c0d7\"", Error::unresolvedCandidateField},
        {"empty value in a template", "template.json", Mode::templateManifest, "\"<channel>\"", "\"\"", Error::unresolvedCandidateField},
        {"two-character placeholder", "template.json", Mode::templateManifest, "\"<channel>\"", "\"<>\"", Error::unresolvedCandidateField},
        // Candidate rules, in order.
        {"tbd in any case", "candidate.json", Mode::candidate, "15.4 (15F31d)", "15.4 TbD", Error::unresolvedCandidateField},
        {"bundle identifier under an example domain", "candidate.json", Mode::candidate, "\"app_bundle_id\": \"com.tessaline.nodus\"", "\"app_bundle_id\": \"com.EXAMPLE.nodus\"", Error::unresolvedCandidateField},
        {"placeholder left", "candidate.json", Mode::candidate, "\"developer-id-dmg\"", "\"<channel>\"", Error::unresolvedCandidateField},
        {"empty reference", "candidate.json", Mode::candidate, "\"recovery-packet-1.4.1\"", "\"\"", Error::unresolvedCandidateField},
        {"unresolved word in any case", "candidate.json", Mode::candidate, "\"recovery-packet-1.4.1\"", "\"Unresolved\"", Error::unresolvedCandidateField},
        {"short source commit", "candidate.json", Mode::candidate, commit, "4e1c0d", Error::invalidCandidateEvidence},
        {"upper-case digest", "candidate.json", Mode::candidate, helperDigest + "fb", helperDigest + "FB", Error::invalidCandidateEvidence},
        {"nine-character team", "candidate.json", Mode::candidate, "\"team_id\": \"K3V9RQ2WLM\"", "\"team_id\": \"K3V9\"", Error::invalidCandidateIdentity},
        {"source commit with one final line feed", "candidate.json", Mode::candidate, commit, "4e1c0d7\\n", std::nullopt},
        {"source commit with one final CR LF", "candidate.json", Mode::candidate, commit, "4e1c0d7\\r\\n", std::nullopt},
        {"source commit with two final line feeds", "candidate.json", Mode::candidate, commit, "4e1c0d7\\n\\n", Error::invalidCandidateEvidence},
        {"helper requirement naming the controller", "candidate.json", Mode::candidate, "identifier \\\"com.tessaline.nodus.helper\\\"", "identifier \\\"com.tessaline.nodus\\\"", Error::invalidCandidateIdentity},
        {"helper label with an underscore", "candidate.json", Mode::candidate, "\"helper_label\": \"com.tessaline.nodus.helper\"", "\"helper_label\": \"com.tessaline.nodus_helper\"", Error::invalidCandidateIdentity},
        {"single-label bundle identifier", "candidate.json", Mode::candidate, "\"app_bundle_id\": \"com.tessaline.nodus\"", "\"app_bundle_id\": \"nodus\"", Error::invalidCandidateIdentity},
        {"wrong but well-formed binding hash", "candidate.json", Mode::candidate, kBindingHash, std::string(64, 'b'), Error::invalidCandidateEvidence},
        {"wrong but well-formed scope hash", "candidate.json", Mode::candidate, kScopeHash, std::string(64, 'c'), Error::invalidCandidateEvidence},
        {"unbound reference changes nothing", "candidate.json", Mode::candidate, "stapler-validate-2026-12-15", "stapler-validate-2026-12-16", std::nullopt},
    };
    for (const auto& c : cases) {
        // A row without a fixture must bypass edited(), since its `from` is empty. The row's
        // `what` text identifies it when the outcome differs.
        testing::expectOutcome(validated(c.fixture ? edited(fixture(c.fixture), c.from, c.to) : c.to, c.mode),
                               c.expected, c.what);
    }
}

TEST(ReleaseManifestValidator, FixedValuesAreComparedOnlyAfterEveryRecordIsRead) {
    // Puts two faults into one document: a wrong wire_major, and a number where the later
    // recovery_scope_hash must be text. The type error has to win, although the wrong value is
    // read first. manifest_version is the exception, as the table shows: its value is compared
    // before the other fields are read.
    const std::string both =
        edited(edited(fixture("candidate.json"), "\"wire_major\": 1", "\"wire_major\": 2"),
               std::string("\"recovery_scope_hash\": \"") + kScopeHash + "\"", "\"recovery_scope_hash\": 5");
    EXPECT_EQ(validated(both, Mode::candidate).error(), Error::fieldMustBeString);
}

TEST(ReleaseManifestValidator, LongValuesNearTheReaderLimitGiveOneErrorWithoutDeepMatching) {
    const std::string candidate = fixture("candidate.json");
    const std::string from = "\"app_bundle_id\": \"com.tessaline.nodus\"";
    std::string labels;
    // Gives 200,000 characters in 100,000 short labels. Together with the run of hyphens and the
    // trailing empty label below, this would exhaust the stack of a matcher that recurses per
    // character or per label.
    for (int i = 0; i < 100000; ++i) labels += "a.";
    const std::string values[] = {labels + "a", std::string(200000, '-') + "!", labels + "."};
    for (const auto& value : values) {
        // Only the app_bundle_id member changes. The app requirement keeps naming the old
        // identifier, so even the first value, whose labels are all non-empty, doesn't fit the
        // rest of the identity.
        const std::string text = edited(candidate, from, "\"app_bundle_id\": \"" + value + "\"");
        // The identity rule is reached only if decoding succeeds, so the edited text has to stay
        // within the decoder's input limit. Enlarging the values above means checking this bound.
        ASSERT_LE(text.size(), ProfilePackSourceDecoder::maximumInputBytes);
        EXPECT_EQ(validated(text, Mode::candidate).error(), Error::invalidCandidateIdentity) << value.substr(0, 8);
    }
}

TEST(ReleaseManifestValidator, TemplateNeedsAtLeastOnePlaceholder) {
    std::string text = fixture("template.json");
    // Every placeholder turned into a fixed text that any field accepts.
    for (std::size_t open = text.find("\"<"); open != std::string::npos; open = text.find("\"<")) {
        // Points at the `>`, so `close + 2 - open` spans the placeholder with both of its quotes.
        // For `"<channel>"` opening at 0, `close` is 9 and 11 characters are replaced. The loop
        // ends because the replacement contains no `"<`.
        const std::size_t close = text.find(">\"", open);
        text.replace(open, close + 2 - open, "\"11.0\"");
    }
    // No single field is at fault here; what is left to reject is a template without any
    // placeholder. This keeps a document from passing as a template when nothing in it is still
    // open.
    EXPECT_EQ(validated(text, Mode::templateManifest).error(), Error::unresolvedCandidateField);
}

TEST(ReleaseManifestValidator, MarkersFoldCaseTheSameUnderAnyLocale) {
    // Language-neutral lower-casing: capitals fold to the marker words, and a
    // Turkish dotless i stays itself rather than becoming an "i".
    const std::string candidate = fixture("candidate.json");
    // The Xcode version suits these edits because it is not an input of either derived hash, so
    // the outcome depends on the marker check and not on stale hashes.
    EXPECT_EQ(validated(edited(candidate, "15.4 (15F31d)", "PLACEHOLDER"), Mode::candidate).error(),
              Error::unresolvedCandidateField);
    // The two escaped bytes are the UTF-8 form of U+0131, the dotless i. The value folds to
    // `exampl` followed by that letter, which is no marker word, so the candidate is accepted.
    EXPECT_TRUE(validated(edited(candidate, "15.4 (15F31d)", "EXAMPL\xC4\xB1"), Mode::candidate));
}

}  // namespace
}  // namespace vesk

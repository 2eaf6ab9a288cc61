/*
 * Writes manifest texts into a temporary directory and loads them, checking which stage refuses
 * each one: the file system, the size cap, the decoder or the strict rules. The JSON is assembled
 * by hand from small helpers, so a test can break one member, value or length at a time. The last
 * two tests work in memory and cover key order and the store's lookup of a trust tier.
 */
#include "VeskCore/signed-profiles/ProfileTrustManifest.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VeskCore/foundations/Base64.hpp"
#include "VeskCore/signed-profiles/testing/ProfileTestSigner.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"

namespace vesk {
namespace {

// 32 bytes encode to 44 base64 characters, the last being one "=" of padding; the tests that cut
// the text rely on that length.
const std::string keyA = base64::encode(Bytes(32, 0xA1).span());
const std::string keyB = base64::encode(Bytes(32, 0xB2).span());

// The id and key are inserted without escaping, so a test can pass a JSON escape sequence and have
// the decoder turn it into the real character.
std::string entry(const std::string& id, const std::string& publicKey, const char* tier = "official",
                  bool revoked = false) {
    return R"({"keyID":")" + id + R"(","publicKey":")" + publicKey + R"(","tier":")" + tier +
           R"(","revoked":)" + (revoked ? "true" : "false") + "}";
}

// Passing another versionKey yields a document that lacks "schema_version".
std::string manifest(const std::string& entries, const char* versionKey = "schema_version", int version = 1) {
    return std::string(R"({")") + versionKey + R"(":)" + std::to_string(version) + R"(,"keys":[)" + entries + "]}";
}

class ProfileTrustManifestTest : public ::testing::Test {
protected:
    testing::TemporaryDirectory dir;

    Result<ProfileTrustStore, ProfileTrustManifestLoadError> load(const std::string& content) {
        return ProfileTrustManifest::loadStrict(dir.write("VeskProfileTrust.json", content));
    }
    // Reduces a load result to one string: "loaded", the pack error's code, or text starting with
    // "other: ". The prefix keeps a read or decoding failure from passing as a broken rule.
    static std::string packCode(const Result<ProfileTrustStore, ProfileTrustManifestLoadError>& result) {
        if (result.ok()) return "loaded";
        const auto* pack = std::get_if<SignedProfilePackError>(&result.error().cause);
        return pack != nullptr ? std::string(rawValue(*pack)) : "other: " + result.error().describe();
    }
};

// "zeta" comes before "alpha" in the file and in the store, an order that
// ProfileTrustManifest::make would have reversed.
TEST_F(ProfileTrustManifestTest, LoadsTheStrictStoreInFileOrder) {
    auto store = load(manifest(entry("zeta", keyA) + "," + entry("alpha", keyB, "organization", true)));
    ASSERT_TRUE(store.ok()) << store.error().describe();
    EXPECT_FALSE(store->allowsUntrustedLocalImport);
    ASSERT_EQ(store->keys.size(), 2u);
    EXPECT_EQ(store->keys[0], (ProfileTrustKey{"zeta", keyA, OperatorTrustTier::official, false}));
    EXPECT_EQ(store->keys[1], (ProfileTrustKey{"alpha", keyB, OperatorTrustTier::organization, true}));

    // An empty key list is a valid manifest; its store simply trusts no publisher.
    auto empty = load(manifest(""));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->keys.empty());

    // Member order and whitespace are free; undeclared keys are ignored.
    auto loose = load("{ \"keys\" : [ " + entry("k", keyA) + " ] ,\n \"note\": 1, \"schema_version\" : 1 }");
    EXPECT_TRUE(loose.ok());
}

TEST_F(ProfileTrustManifestTest, StrictRulesRefuseWithInvalidPolicy) {
    // All of these decode as manifests, so the refusal comes from the strict rules. Keys of 31 and
    // 33 bytes sit on either side of the required 32, and the "\\n" reaches base64 decoding as a
    // real newline inside the key.
    const std::string cases[] = {
        manifest(entry("k", keyA), "schema_version", 2),
        manifest(entry("k", keyA) + "," + entry("k", keyB, "official", true)),
        manifest(entry("k", base64::encode(Bytes(31, 1).span()))),
        manifest(entry("k", base64::encode(Bytes(33, 1).span()))),
        manifest(entry("k", keyA.substr(0, 20) + "\\n" + keyA.substr(20))),
        manifest(entry("k", keyA.substr(0, 43) + "B")),  // non-zero bits after the last byte
        manifest(entry("", keyA)),
    };
    for (const std::string& text : cases) EXPECT_EQ(packCode(load(text)), "invalid_policy") << text;
}

TEST_F(ProfileTrustManifestTest, DecodingFailuresKeepTheDecoderError) {
    // In turn: no "schema_version", an unknown tier, an entry without "revoked", and text that is
    // not JSON. The default values of the C++ members do not stand in for absent JSON members.
    const std::string cases[] = {
        manifest(entry("k", keyA), "version"),
        manifest(entry("k", keyA, "trusted")),
        R"({"schema_version":1,"keys":[{"keyID":"k","publicKey":")" + keyA + R"(","tier":"official"}]})",
        "not json",
    };
    for (const std::string& text : cases) {
        auto result = load(text);
        ASSERT_FALSE(result.ok()) << text;
        EXPECT_TRUE(std::holds_alternative<json::DecodeError>(result.error().cause)) << result.error().describe();
    }
}

TEST_F(ProfileTrustManifestTest, SizeIsCappedBeforeAnyDecoding) {
    const std::string base = manifest(entry("k", keyA));
    // The padding brings the file to exactly 65536 bytes, which still loads because blanks after
    // the document are allowed. One more blank is refused.
    EXPECT_EQ(packCode(load(base + std::string(65536 - base.size(), ' '))), "loaded");
    EXPECT_EQ(packCode(load(base + std::string(65537 - base.size(), ' '))), "input_too_large");
    // This text is not JSON either, so getting the size error shows that the decoder was not
    // reached.
    EXPECT_EQ(packCode(load(std::string(65537, 'x'))), "input_too_large");
}

TEST_F(ProfileTrustManifestTest, FileSystemFailuresKeepTheSystemErrorAndNeverBlock) {
    // The link's target is a valid manifest, so the refusal below is due to the link itself and
    // not to what it points at.
    const std::string target = dir.write("real.json", manifest(""));
    ASSERT_EQ(::symlink(target.c_str(), dir.file("link.json").c_str()), 0);
    // Nothing ever writes to this FIFO. An ordinary blocking open for reading would wait for a
    // writer, and the test would hang instead of failing.
    ASSERT_EQ(::mkfifo(dir.file("fifo.json").c_str(), 0600), 0);

    auto missing = ProfileTrustManifest::loadStrict(dir.file("missing.json"));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().isFileMissing());

    auto link = ProfileTrustManifest::loadStrict(dir.file("link.json"));
    ASSERT_FALSE(link.ok());
    EXPECT_FALSE(link.error().isFileMissing());
    // ELOOP is what open reports when it is told not to follow links and the last path component
    // is one.
    EXPECT_EQ(std::get<BoundedFileReader::Error>(link.error().cause).systemError, ELOOP);

    auto fifo = ProfileTrustManifest::loadStrict(dir.file("fifo.json"));
    ASSERT_FALSE(fifo.ok());
    EXPECT_EQ(std::get<BoundedFileReader::Error>(fifo.error().cause).kind, BoundedFileReader::Error::Kind::notRegular);
}

TEST_F(ProfileTrustManifestTest, TheInitializerSortsByKeyIDButDecodingDoesNot) {
    const ProfileTrustKey b{"b", keyA, OperatorTrustTier::official, false};
    const ProfileTrustKey a1{"a", keyA, OperatorTrustTier::official, false};
    // Has the id of a1 but a different key and tier, so the expected order a1, a2, b shows that
    // equal ids keep their input order.
    const ProfileTrustKey a2{"a", keyB, OperatorTrustTier::organization, true};
    const ProfileTrustManifest built = ProfileTrustManifest::make(1, {b, a1, a2});
    EXPECT_EQ(built.keys, (std::vector<ProfileTrustKey>{a1, a2, b}));
    EXPECT_EQ(built.strictTrustStore().error(), SignedProfilePackError::invalidPolicy);  // "a" twice

    // Built as an aggregate, without make, so "b" stays ahead of "a" and any sorting during
    // encoding or decoding would show.
    auto encoded = json::encode(ProfileTrustManifest{1, {b, a1}});
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(encoded->substr(0, 18), R"({"schema_version":)");
    auto decoded = json::decode<ProfileTrustManifest>(*encoded);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->keys, (std::vector<ProfileTrustKey>{b, a1}));
}

TEST(ProfileTrustStoreLookup, RevocationFollowsThePublicKeyWhateverTheKeyID) {
    struct Case {
        ProfileTrustStore store;
        const char* keyID;
        const char* expected;
    };
    // The lookup is for keyA in every row. In the last row the revoked "X" entry holds keyB, so it
    // does not block keyA under the same id. Such a store is built directly here, since
    // strictTrustStore refuses repeated ids.
    const Case cases[] = {
        // X with P trusted, Y with the same P revoked: P is refused under any id.
        {{{{"X", keyA, OperatorTrustTier::official, false}, {"Y", keyA, OperatorTrustTier::official, true}}, false},
         "X", "revoked_key"},
        // P is listed only under Y: a profile signed as X with P is not trusted.
        {{{{"Y", keyA, OperatorTrustTier::official, false}}, false}, "X", "untrusted_key"},
        {{{{"Y", keyA, OperatorTrustTier::official, false}}, true}, "X", "local_untrusted"},
        {{{{"X", keyB, OperatorTrustTier::official, true}, {"X", keyA, OperatorTrustTier::organization, false}}, false},
         "X", "organization"},
    };
    for (const Case& c : cases) {
        auto tier = c.store.trustTier(c.keyID, keyA);
        // Folds the tier or the error into its code, so one expected string covers both results.
        EXPECT_EQ(tier.ok() ? std::string(rawValue(*tier)) : std::string(rawValue(tier.error())), c.expected);
    }
}

}  // namespace
}  // namespace vesk

/*
 * Shows that the manifest is a plain record: building, encoding and decoding keep the entries and
 * their order as given, and only the presence and type of the keys are enforced. The stable form
 * is compared as exact text because its hash depends on each byte.
 */
#include "VeskCore/contract/OperatorEvidenceArchiveManifest.hpp"

#include <gtest/gtest.h>

#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {
namespace {

const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

// Lists "b.log" before "a.log" on purpose, so that any hidden sorting would show in the tests
// below.
OperatorEvidenceArchiveManifest builtUnsorted() {
    return {std::string(OperatorEvidenceArchiveManifestSchema::version), "vesk-1", {{"b.log", kDigestB}, {"a.log", kDigestA}}};
}

TEST(OperatorEvidenceArchiveManifest, KeepsEntriesAsBuiltAndWritesTheExportForm) {
    EXPECT_EQ(OperatorEvidenceArchiveManifestSchema::version, "vesk.operator-evidence-archive.v1");
    const OperatorEvidenceArchiveManifest manifest = builtUnsorted();
    const std::string stable = *json::encode(manifest, json::stableForm);
    // The stable form sorts object keys, so "files" comes first although it is declared last, but
    // it leaves the order of array elements alone.
    EXPECT_EQ(stable, R"({"files":[{"filename":"b.log","sha256":")" + kDigestB + R"("},{"filename":"a.log","sha256":")" +
                          kDigestA + R"("}],"schemaVersion":"vesk.operator-evidence-archive.v1","sessionID":"vesk-1"})");
    // The file's SHA-256 is the record's stable hash.
    EXPECT_EQ(StableHash::hashString(stable), *StableHash::hash(manifest));

    OperatorEvidenceArchiveManifest sorted = manifest;
    // Equality looks at the order of the entries too, so the same two files swapped make a
    // different manifest.
    std::swap(sorted.files[0], sorted.files[1]);
    EXPECT_NE(sorted, manifest);

    const OperatorEvidenceArchiveManifest nested{"s", "vesk-1", {{"captures/downstream.pcap", kDigestA}}};
    // A slash is written plainly and not as "\/"; the escaped spelling would change the bytes and
    // with them the hash.
    EXPECT_NE(json::encode(nested, json::stableForm)->find(R"("captures/downstream.pcap")"), std::string::npos);
}

TEST(OperatorEvidenceArchiveManifest, DecodesValuesAsTheyStandButRequiresEveryKey) {
    // A foreign schema, a duplicate name, a digest that is not hex and empty strings all decode,
    // so a successful decode says nothing about whether the manifest is valid.
    auto foreign = json::decode<OperatorEvidenceArchiveManifest>(
        R"({"files":[{"filename":"x","sha256":"not-hex"},{"filename":"x","sha256":""}],"schemaVersion":"vesk.other.v9","sessionID":""})");
    ASSERT_TRUE(foreign.ok()) << foreign.error().describe();
    EXPECT_EQ(foreign->schemaVersion, "vesk.other.v9");
    EXPECT_EQ(foreign->files.size(), 2u);

    auto empty = json::decode<OperatorEvidenceArchiveManifest>(R"({"files":[],"schemaVersion":"v","sessionID":"s"})");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->files.empty());

    // Each of the three keys missing in turn, an entry without its digest, an object in place of
    // the array, and a number in place of a string.
    const char* refused[] = {
        R"({"schemaVersion":"v","sessionID":"s"})",
        R"({"files":[],"sessionID":"s"})",
        R"({"files":[],"schemaVersion":"v"})",
        R"({"files":[{"filename":"x"}],"schemaVersion":"v","sessionID":"s"})",
        R"({"files":{},"schemaVersion":"v","sessionID":"s"})",
        R"({"files":[],"schemaVersion":1,"sessionID":"s"})",
    };
    for (const char* text : refused) EXPECT_FALSE(json::decode<OperatorEvidenceArchiveManifest>(text).ok()) << text;

    const auto roundTrip =
        json::decode<OperatorEvidenceArchiveManifest>(*json::encode(builtUnsorted(), json::stableForm), json::stableForm);
    ASSERT_TRUE(roundTrip.ok());
    EXPECT_EQ(*roundTrip, builtUnsorted());
}

}  // namespace
}  // namespace vesk

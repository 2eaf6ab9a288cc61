/*
 * Pins deriveEvidenceID to fixed digests and shows that JSON coding carries a reference without
 * judging its contents. The identifier checks change one property of the inputs at a time against
 * a baseline; the coding checks send references through encode and decode, then remove one key at
 * a time to show that none may be missing.
 */
#include "VeskCore/foundations/SnapshotEvidenceReference.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(SnapshotEvidenceReference, EvidenceIdHashesThePrefixedColonJoinedInputsUnchanged) {
    EXPECT_EQ(SnapshotEvidenceReference::deriveEvidenceID("S", "E", "N"),
              "bb5e47b87d1af8c7f08675008fa3775bcbc0f0d32651359f6782fcaa5923e9f3");
    // Empty inputs still leave the prefix and its three colons to hash, so this is not the digest
    // of an empty text.
    EXPECT_EQ(SnapshotEvidenceReference::deriveEvidenceID("", "", ""),
              "15a030fb9121b9b934e8988c7baadbcac738cad008a9dfa6afb5fcc31e86ef51");
    const std::string id = SnapshotEvidenceReference::deriveEvidenceID("s", "e", "n");
    EXPECT_EQ(SnapshotEvidenceReference::deriveEvidenceID("s", "e", "n"), id);
    // Swapping two inputs must change the identifier: each text is tied to its position.
    EXPECT_NE(SnapshotEvidenceReference::deriveEvidenceID("e", "s", "n"), id);
    EXPECT_NE(SnapshotEvidenceReference::deriveEvidenceID("s", "n", "e"), id);
    // A leading space counts, and so does letter case in the next check, because the inputs are
    // neither trimmed nor folded.
    EXPECT_NE(SnapshotEvidenceReference::deriveEvidenceID(" s", "e", "n"), id);
    EXPECT_NE(SnapshotEvidenceReference::deriveEvidenceID("S", "e", "n"), id);
}

TEST(SnapshotEvidenceReference, ConstantsAndCodingKeepEveryFieldUnchecked) {
    EXPECT_EQ(SnapshotEvidenceReference::schemaIdentifier, "vesk.snapshot.evidence-reference.v1");
    EXPECT_EQ(SnapshotEvidenceReference::schemaIdentifier.size(), 35u);
    EXPECT_EQ(SnapshotEvidenceReference::maximumPayloadByteCount, 0x10000);

    // Malformed references are built and coded as they are; only the persisted-state reader refuses them.
    const SnapshotEvidenceReference odd{"other", std::string(63, 'a'), "n", "p", 65537};
    auto text = json::encode(odd, json::stableForm);
    ASSERT_TRUE(text.ok());
    // Keys come out sorted, not in declaration order, and 65537, one above the maximum, is written
    // as it stands.
    EXPECT_EQ(*text, R"({"evidenceID":")" + std::string(63, 'a') +
                         R"(","payloadByteCount":65537,"payloadHash":"p","schema":"other","snapshotHash":"n"})");
    EXPECT_EQ(json::decode<SnapshotEvidenceReference>(*text, json::stableForm), odd);
    const SnapshotEvidenceReference empty{"", "", "", "", 0};
    EXPECT_EQ(json::decode<SnapshotEvidenceReference>(*json::encode(empty)), empty);

    const char* keys[] = {"schema", "evidenceID", "snapshotHash", "payloadHash", "payloadByteCount"};
    for (const char* key : keys) {
        // Rebuilt for each key so that exactly one is absent per round. Even payloadByteCount is
        // required, although the struct gives it a default of 0.
        json::Value tree = *json::toValue(odd);
        auto& members = *tree.asObject();
        std::erase_if(members, [&](const auto& member) { return member.first == key; });
        auto decoded = json::fromValue<SnapshotEvidenceReference>(tree);
        ASSERT_FALSE(decoded.ok()) << key;
        EXPECT_EQ(decoded.error().kind, json::DecodeError::Kind::keyNotFound);
        EXPECT_EQ(decoded.error().path, key);
    }
}

}  // namespace
}  // namespace vesk

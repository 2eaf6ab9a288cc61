/*
 * Tests the three provenance rules one by one, then the proof that combines them, then its
 * decoding. Each test begins with a record that is accepted, copies it and spoils one thing, so a
 * false result can be traced to that change. Expected digests are computed with the same stable
 * hash the rules use, from the nonce, receipt or collector reference they stand for.
 */
#include "VeskCore/owned-routing/NonTargetInterfaceBindingProvenance.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "VeskCore/owned-routing/testing/AttestationFixtures.hpp"

namespace vesk {
namespace {

// Taken over the nonce's text, not its bytes. The text has 32 hexadecimal digits of 4 bits each,
// which agrees with the 128 entropy bits in the record below.
const std::string nonceDigest = StableHash::hashString("00112233445566778899aabbccddeeff");

NonTargetInterfaceBindingNonceProvenance nonceProvenance() {
    // The values are matched to fields by position. The last two are both bools,
    // `generatedByTrustedCollector` and then `callerSupplied`, so swapping those fields in the
    // struct would still compile and change the meaning here.
    return {std::string(OwnedRoutingSchema::nonTargetInterfaceBindingNonceProvenanceVersion),
            nonceDigest,
            "2026-05-01T10:00:00Z",
            "nonce generator v1",
            "Security.framework SecRandomCopyBytes",
            128,
            true,
            false};
}

TEST(NonTargetInterfaceBindingNonceProvenance, AcceptanceRule) {
    using P = NonTargetInterfaceBindingNonceProvenance;
    std::string upper = nonceDigest;
    // The cast to unsigned char is needed because `toupper` is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        std::function<void(P&)> change;
        std::string expected;
        bool accepted;
    };
    // The first three rows are accepted and the rest are not. In the row where the upper-case
    // digest is compared with itself the equality holds, so only the check of the digest's form
    // can reject it. The change is a `std::function` because those upper-case rows capture a local
    // variable.
    const Case cases[] = {
        {"as drawn", [](P&) {}, nonceDigest, true},
        {"fraction of a second", [](P& p) { p.generatedAt = "2026-05-01T10:00:00.250Z"; }, nonceDigest, true},
        {"offset zone", [](P& p) { p.generatedAt = "2026-05-01T12:00:00+02:00"; }, nonceDigest, true},
        {"127 bits", [](P& p) { p.entropyBits = 127; }, nonceDigest, false},
        {"other expected digest", [](P&) {}, StableHash::hashString("x"), false},
        {"upper-case digest against itself", [&](P& p) { p.nonceSHA256 = upper; }, upper, false},
        {"upper-case digest against lower case", [&](P& p) { p.nonceSHA256 = upper; }, nonceDigest, false},
        {"space for T", [](P& p) { p.generatedAt = "2026-05-01 10:00:00"; }, nonceDigest, false},
        {"no zone", [](P& p) { p.generatedAt = "2026-05-01T10:00:00"; }, nonceDigest, false},
        {"leading space", [](P& p) { p.generatedAt = " 2026-05-01T10:00:00Z"; }, nonceDigest, false},
        {"placeholder generator", [](P& p) { p.generatorReference = "Placeholder generator"; }, nonceDigest, false},
        {"bracketed source", [](P& p) { p.secureRandomSource = "<source>"; }, nonceDigest, false},
        {"schema v2", [](P& p) { p.schemaVersion.back() = '2'; }, nonceDigest, false},
        {"not by the collector", [](P& p) { p.generatedByTrustedCollector = false; }, nonceDigest, false},
        {"caller supplied", [](P& p) { p.callerSupplied = true; }, nonceDigest, false},
    };
    for (const Case& c : cases) {
        // A fresh record for each row keeps one row's change from leaking into the next.
        P p = nonceProvenance();
        c.change(p);
        EXPECT_EQ(p.accepted(c.expected), c.accepted) << c.name;
    }
}

TEST(NonTargetInterfaceBindingPrivateReceiptSealEvidence, AcceptanceRuleTakesOnlyTheExactModes) {
    const auto receipt = testing::prepared().privateReceipt;
    const auto seal = testing::sealFor(receipt);
    const std::string digest = *StableHash::hash(receipt);
    EXPECT_TRUE(seal.accepted(digest));
    EXPECT_FALSE(seal.accepted(StableHash::hashString("another receipt")));
    // The last text, "0600", is the right mode for the file but not for the root, so this also
    // shows that the two modes are not interchangeable.
    for (const char* mode : {"700", "00700", "0o700", "0600"}) {
        auto changed = seal;
        changed.privateReceiptRootMode = mode;
        EXPECT_FALSE(changed.accepted(digest)) << mode;
    }
    for (const char* mode : {"600", "00600", "0644"}) {
        auto changed = seal;
        changed.privateReceiptFileMode = mode;
        EXPECT_FALSE(changed.accepted(digest)) << mode;
    }
    // Pointers to members let one loop clear each of the four flags in turn, with the others left
    // true.
    for (bool NonTargetInterfaceBindingPrivateReceiptSealEvidence::*flag :
         {&NonTargetInterfaceBindingPrivateReceiptSealEvidence::ownerUserOnly,
          &NonTargetInterfaceBindingPrivateReceiptSealEvidence::symlinkFree,
          &NonTargetInterfaceBindingPrivateReceiptSealEvidence::atomicWriteObserved,
          &NonTargetInterfaceBindingPrivateReceiptSealEvidence::heldLocallyOnly}) {
        auto changed = seal;
        changed.*flag = false;
        EXPECT_FALSE(changed.accepted(digest));
    }
    // Dropping one character leaves a text of the wrong length for a digest. The receipt digest is
    // untouched, so the manifest check alone decides.
    auto badManifest = seal;
    badManifest.sealManifestSHA256.pop_back();
    EXPECT_FALSE(badManifest.accepted(digest));
}

// The expected value is the hash of the reference text. The variants further down each start from
// the accepted record, because changes piled onto one copy would hide which condition rejected it.
TEST(NonTargetInterfaceBindingCollectorProvenance, AcceptanceRuleBindsTheCodeReferenceByItsHash) {
    const auto provenance = testing::prepared().collectorProvenance;
    const std::string expected = StableHash::hashString(testing::collectorCode);
    EXPECT_TRUE(provenance.accepted(expected));
    EXPECT_FALSE(provenance.accepted(provenance.collectorCodeSHA256)) << "the code hash is not the reference hash";

    auto placeholder = provenance;
    placeholder.collectorBuildReference = "Placeholder build";
    EXPECT_FALSE(placeholder.accepted(expected));
    auto bracket = provenance;
    bracket.nativeBoundaryReference = "IOKit <todo>";
    EXPECT_FALSE(bracket.accepted(expected));
    auto notReadOnly = provenance;
    notReadOnly.readOnlyObservationOnly = false;
    EXPECT_FALSE(notReadOnly.accepted(expected));
    auto rawExport = provenance;
    rawExport.rawIdentifiersExported = true;
    EXPECT_FALSE(rawExport.accepted(expected));
}

// Shows which of the seven flags each change turns off, and that the others stay as they were.
TEST(NonTargetInterfaceBindingShareableEvidenceProof, AcceptanceFillsTheSevenFlags) {
    const auto attestation = testing::prepared();
    const auto proof = testing::proofFor(attestation, testing::nonce());
    const auto& receipt = attestation.privateReceipt;
    // The three expected digests come from the receipt and not from the proof, so acceptance shows
    // that the proof belongs to this attestation. The nonce and the collector reference are hashed
    // as plain text, the receipt as a whole record.
    const std::string n = StableHash::hashString(receipt.attestationNonce);
    const std::string r = *StableHash::hash(receipt);
    const std::string c = StableHash::hashString(receipt.collectorCodeReference);
    EXPECT_EQ(proof.acceptance(n, r, c), (NonTargetInterfaceBindingProvenanceAcceptance{true, true, true, true, true, true, true}));

    // The flag counts twice, in the nonce rule and in the collector flag, so the first two results
    // fall together.
    auto callerSupplied = proof;
    callerSupplied.nonceProvenance.callerSupplied = true;
    EXPECT_EQ(callerSupplied.acceptance(n, r, c),
              (NonTargetInterfaceBindingProvenanceAcceptance{false, false, true, true, true, true, true}));
    // Requesting live authority fails the collector rule and its own flag, the fifth and sixth
    // results. The export flag, also from the collector record, stays true.
    auto live = proof;
    live.collectorProvenance.liveAuthorityRequested = true;
    EXPECT_EQ(live.acceptance(n, r, c),
              (NonTargetInterfaceBindingProvenanceAcceptance{true, true, true, true, false, false, true}));
    // The seal rule and the local-only flag both read this field, so the third and fourth results
    // fall.
    auto shared = proof;
    shared.privateReceiptSeal.heldLocallyOnly = false;
    EXPECT_EQ(shared.acceptance(n, r, c),
              (NonTargetInterfaceBindingProvenanceAcceptance{true, true, false, false, true, true, true}));

    EXPECT_EQ(*proof.nonceProvenanceSHA256(), *StableHash::hash(proof.nonceProvenance));
}

// Covers a round trip, a value of the wrong type and a missing key, the last two inside a nested
// record, so the requirements hold below the top level as well.
TEST(NonTargetInterfaceBindingShareableEvidenceProof, DecodingRequiresEveryKeyWithItsType) {
    const auto proof = testing::proofFor(testing::prepared(), testing::nonce());
    const std::string text = *json::encode(proof);
    auto back = json::decode<NonTargetInterfaceBindingShareableEvidenceProof>(text);
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(*back, proof);

    json::Value tree = *json::toValue(proof);
    // The first member is the nonce record because the tree keeps the order of the field list.
    // This is a reference into `tree`, so the edits below change what is decoded, and it stays
    // valid because the outer object is not altered.
    json::Object& nonce = *tree.asObject()->front().second.asObject();
    // The text "128" holds the right digits but is not converted to a number.
    for (auto& [key, value] : nonce)
        if (key == "entropyBits") value = json::Value("128");
    auto mistyped = json::fromValue<NonTargetInterfaceBindingShareableEvidenceProof>(tree);
    ASSERT_FALSE(mistyped.ok());
    EXPECT_EQ(mistyped.error().kind, json::DecodeError::Kind::typeMismatch);
    // The number is put back before a key is removed; otherwise the type error would still be
    // there and could be reported in place of the missing key.
    for (auto& [key, value] : nonce)
        if (key == "entropyBits") value = json::Value(std::int64_t{128});
    // The struct's own default for this field is false, the value acceptance needs, so an absent
    // key has to be an error and not fall back to it.
    std::erase_if(nonce, [](const auto& member) { return member.first == "callerSupplied"; });
    auto missing = json::fromValue<NonTargetInterfaceBindingShareableEvidenceProof>(tree);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, json::DecodeError::Kind::keyNotFound);
}

}  // namespace
}  // namespace vesk

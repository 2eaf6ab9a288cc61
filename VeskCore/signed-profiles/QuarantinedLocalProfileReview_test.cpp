/*
 * Checks the value types of the quarantine: the review record, the audit event, the codes of
 * decisions and errors, and the revalidation result. A fixture verifies one profile signed by an
 * unlisted publisher and derives the review from it, and the record tests then derive events from
 * that review. The JSON tests go through encode and decode, so they also pin the stored key names
 * and code spellings. No store operation is called here.
 */
#include "VeskCore/signed-profiles/QuarantinedLocalProfileReview.hpp"

#include <gtest/gtest.h>

#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/signed-profiles/testing/ProfileStoreTestSupport.hpp"

namespace vesk {
namespace {

// The record's JSON with one top-level key removed.
std::string without(const std::string& text, const std::string& key) {
    json::Value tree = json::parse(text).value();
    json::Object* object = tree.asObject();
    // Erasing through the pointer changes the tree that is written back. A key that is absent
    // leaves the text as it was, so a misspelt key in the lists below shows up as a decode that
    // succeeds.
    std::erase_if(*object, [&](const auto& member) { return member.first == key; });
    return json::write(tree, {});
}

class QuarantineRecordsTest : public ::testing::Test {
protected:
    // Members are initialised in the order of declaration, and the later ones are built from the
    // earlier ones, so this order must stay.
    testing::TestPublishers publishers;
    Bytes bytes = publishers.unlistedBytes(testing::localNetworksDocument());
    VerifiedSignedProfile profile = publishers.verifiedUnlisted(bytes);
    StrictProfileImportTrustContext context = publishers.context();
    QuarantinedLocalProfileReview review = QuarantinedLocalProfileReview::make(profile, context);
};

TEST_F(QuarantineRecordsTest, ReviewAndEventTakeTheirFieldsFromTheProfileAndTheStoringManifest) {
    EXPECT_EQ(review.profileID, "lab-networks");
    EXPECT_EQ(review.version, 1);
    EXPECT_EQ(review.contentHash, StableHash::sha256Hex(bytes.span()));
    EXPECT_EQ(review.signerKeyID, "local-publisher");
    EXPECT_EQ(review.signerFingerprint, profile.publisherFingerprint);
    EXPECT_EQ(review.declaredEffect, profile.effect);
    EXPECT_EQ(review.trustManifestSHA256, context.manifestSHA256);
    EXPECT_EQ(review.trustManifestVersion, 1);

    // The event copies hash, signer and manifest from the review; the caller supplies just the
    // decision, the reason and the time.
    const auto event = QuarantinedLocalProfileAuditEvent::make(review, QuarantinedLocalProfileAuditDecision::launchDenied,
                                                               "quarantine_review_only",
                                                               testing::dateFrom("2026-06-01T12:00:00Z") );
    EXPECT_EQ(event.contentHash, review.contentHash);
    EXPECT_EQ(event.manifestSHA256, review.trustManifestSHA256);
    EXPECT_EQ(event.signerKeyID, "local-publisher");
    EXPECT_EQ(event.timestamp, "2026-06-01T12:00:00Z");
    const std::string text = json::encode(event, json::stableForm).value();
    // The round trip below would also pass if both directions agreed on another spelling, so the
    // stored code is pinned as text.
    EXPECT_NE(text.find(R"("decision":"launch_denied")"), std::string::npos);
    EXPECT_EQ(json::decode<QuarantinedLocalProfileAuditEvent>(text).value(), event);
}

TEST_F(QuarantineRecordsTest, EveryKeyIsRequiredWhenDecoding) {
    const std::string reviewText = json::encode(review, json::stableForm).value();
    // The complete text has to decode first; otherwise the failures below could have a cause other
    // than the removed key.
    ASSERT_EQ(json::decode<QuarantinedLocalProfileReview>(reviewText).value(), review);
    for (const char* key : {"profileID", "version", "contentHash", "signerKeyID", "signerFingerprint", "declaredEffect",
                            "trustManifestSHA256", "trustManifestVersion"})
        EXPECT_FALSE(json::decode<QuarantinedLocalProfileReview>(without(reviewText, key)).ok()) << key;

    const std::string eventText =
        json::encode(QuarantinedLocalProfileAuditEvent::make(review, QuarantinedLocalProfileAuditDecision::imported,
                                                             "r", testing::fixtureNow()),
                     json::stableForm)
            .value();
    for (const char* key : {"contentHash", "profileID", "version", "signerFingerprint", "signerKeyID",
                            "manifestSHA256", "manifestVersion", "decision", "reason", "timestamp"})
        EXPECT_FALSE(json::decode<QuarantinedLocalProfileAuditEvent>(without(eventText, key)).ok()) << key;
}

TEST(QuarantineCodesTest, DecisionsAndErrorsHaveTheirStableCodes) {
    using D = QuarantinedLocalProfileAuditDecision;
    const std::vector<std::pair<D, std::string_view>> decisions{
        {D::imported, "imported"},           {D::reviewed, "reviewed"},
        {D::launchDenied, "launch_denied"},  {D::revocationObserved, "revocation_observed"},
        {D::deleteRequested, "delete_requested"}, {D::deleteFailed, "delete_failed"},
        {D::deleted, "deleted"}};
    // The table has seven rows, so a decision added to the enum's cases without a row here stops
    // the test.
    ASSERT_EQ(decisions.size(), allCases<D>().size());
    for (const auto& [decision, raw] : decisions) {
        EXPECT_EQ(rawValue(decision), raw);
        EXPECT_EQ(json::decode<D>("\"" + std::string(raw) + "\"").value(), decision);
    }
    // The C++ spelling of the enumerator is not an accepted code.
    EXPECT_FALSE(json::decode<D>("\"launchDenied\"").ok());

    using E = QuarantinedLocalProfileStoreError;
    const std::vector<std::string_view> codes{"root_missing",       "root_symlink",
                                              "root_not_directory", "root_insecure_permissions",
                                              "entry_symlink",      "entry_not_regular",
                                              "entry_insecure_permissions", "content_hash_mismatch",
                                              "write_failed",       "reconciliation_required"};
    // Stops before the loop when the sizes differ, because the loop uses one index for both lists.
    ASSERT_EQ(codes.size(), allCases<E>().size());
    // The codes are matched by position, so their order above must follow the order of the enum's
    // cases.
    for (std::size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(enumFromRaw<E>(codes[i]), allCases<E>()[i]);
    EXPECT_EQ(enumFromRaw<E>("rootMissing"), std::nullopt);
}

TEST_F(QuarantineRecordsTest, RevalidationsAreEqualOnlyWithEqualCasesAndPayloads) {
    using R = QuarantinedLocalProfileRevalidation;
    // Differs from the fixture's review in the version alone, 2 against 1, so the inequality below
    // must come from comparing payloads.
    QuarantinedLocalProfileReview other = review;
    other.version = 2;
    EXPECT_EQ(R::incomplete(), R::incomplete());
    EXPECT_EQ(R::reviewOnly(review), R::reviewOnly(review));
    EXPECT_NE(R::reviewOnly(review), R::reviewOnly(other));
    // The same review under two different cases.
    EXPECT_NE(R::reviewOnly(review), R::blocked(review, OperatorProfileImportRejection::expiredProfile));
    // Case and review agree here, and the rejection alone makes the difference.
    EXPECT_NE(R::blocked(review, OperatorProfileImportRejection::expiredProfile),
              R::blocked(review, OperatorProfileImportRejection::revokedPublisher));
    EXPECT_EQ(R::blocked(review, OperatorProfileImportRejection::expiredProfile).rejection(),
              OperatorProfileImportRejection::expiredProfile);
}

}  // namespace
}  // namespace vesk

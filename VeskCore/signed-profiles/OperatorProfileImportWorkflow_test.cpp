/*
 * Drives the operator's import decision from raw signed bytes to a disposition: trusted,
 * review-only local or rejected with a reason. The fixture's publishers sign the test documents
 * and also supply the trust context, so a test controls the outcome through the bytes, the catalog
 * it passes in and the context it leaves or replaces. Separate tests cover how that context is
 * built from a manifest and a digest, and the tables that turn a verification error into a
 * rejection and a rejection into its code and operator message.
 */
#include "VeskCore/signed-profiles/OperatorProfileImportWorkflow.hpp"

#include <gtest/gtest.h>

#include "VeskCore/signed-profiles/testing/ProfileStoreTestSupport.hpp"

namespace vesk {
namespace {

using Kind = OperatorProfileImportDisposition::Kind;
using Rejection = OperatorProfileImportRejection;
using testing::standardCapabilities;

class OperatorProfileImportWorkflowTest : public ::testing::Test {
protected:
    // With the defaults the catalog is empty and both capability sets are the standard one, so a
    // test names only what it varies. The trust context is read from the member at the time of the
    // call, so a test that replaces it must do so before calling.
    OperatorProfileImportDisposition evaluate(const Bytes& bytes, const SignedProfileCatalog& catalog = {},
                                              SignedProfilePack::CapabilitySet helperCapabilities =
                                                  standardCapabilities()) {
        return OperatorProfileImportWorkflow::evaluate(bytes.span(), catalog, context, standardCapabilities(),
                                                       helperCapabilities, testing::fixtureNow());
    }

    testing::TestPublishers publishers;
    // Must stay declared after publishers: members are initialised in declaration order, and this
    // initialiser calls into publishers.
    StrictProfileImportTrustContext context = publishers.context();
};

// The digest used here is that of the word "manifest", not of the manifest's own content, and make
// still succeeds. It judges the form of the digest; pairing the right digest with a manifest is
// left to the caller.
TEST(StrictProfileImportTrustContextTest, RequiresALowercaseDigestAndAStrictManifest) {
    const testing::TestPublishers publishers;
    const std::string digest = StableHash::hashString("manifest");
    auto context = StrictProfileImportTrustContext::make(publishers.manifest(), digest);
    ASSERT_TRUE(context.ok());
    EXPECT_EQ(context->manifestSHA256, digest);
    EXPECT_EQ(context->manifestVersion, 1);
    EXPECT_FALSE(context->store.allowsUntrustedLocalImport);
    EXPECT_EQ(context->catalogTrustStore(), publishers.manifest().strictTrustStore().value());

    std::string upper = digest;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char can hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // One case per way of missing the form: wrong letter case, one character short, a trailing
    // newline and no text. The newline case shows that the whole string must match, not just its
    // start.
    for (const std::string& bad : {upper, digest.substr(1), digest + "\n", std::string()}) {
        auto refused = StrictProfileImportTrustContext::make(publishers.manifest(), bad);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), SignedProfilePackError::invalidPolicy);
    }
    // The digest is good and the key list is empty, so version 2 alone causes the refusal.
    auto badManifest = StrictProfileImportTrustContext::make(ProfileTrustManifest::make(2, {}), digest);
    ASSERT_FALSE(badManifest.ok());
    EXPECT_EQ(badManifest.error(), SignedProfilePackError::invalidPolicy);

    // The fallback context trusts no key.
    EXPECT_TRUE(StrictProfileImportTrustContext::make(ProfileTrustManifest::make(1, {}),
                                                      StableHash::hashString("VeskProfileTrust.json unavailable"))
                    .ok());
}

// The kind stays trusted for a new import, a repeat and a conflict alike. Code that acts on a
// trusted disposition must therefore read the catalog outcome before it treats the profile as
// added.
TEST_F(OperatorProfileImportWorkflowTest, TrustedProfilesCarryTheirCatalogImportWhateverItsOutcome) {
    const Bytes bytes = publishers.trustedBytes(testing::appleActivationDocument());
    const OperatorProfileImportDisposition first = evaluate(bytes);
    ASSERT_EQ(first.kind(), Kind::trusted);
    EXPECT_EQ(first.profile()->trustTier, OperatorTrustTier::official);
    EXPECT_EQ(first.catalogImport()->outcome, SignedProfileCatalogOutcome::importedNew());
    // Starting from an empty catalog, the returned one holds exactly the profile just verified.
    EXPECT_EQ(first.catalogImport()->catalog.records(), std::vector<VerifiedSignedProfile>{*first.profile()});

    // The input catalog is const, so the updated one comes back inside the disposition and has to
    // be passed on by hand to the next call.
    const OperatorProfileImportDisposition again = evaluate(bytes, first.catalogImport()->catalog);
    ASSERT_EQ(again.kind(), Kind::trusted);
    EXPECT_EQ(again.catalogImport()->outcome, SignedProfileCatalogOutcome::alreadyImported());

    // Only the display name changes, and the document is signed again. The signature is thus valid
    // and the id and version are the same, but the content hash differs, which the catalog reports
    // as a conflict.
    SignedProfileDocument renamed = testing::appleActivationDocument();
    renamed.displayName = "Renamed";
    const OperatorProfileImportDisposition conflict =
        evaluate(publishers.trustedBytes(renamed), first.catalogImport()->catalog);
    ASSERT_EQ(conflict.kind(), Kind::trusted);
    EXPECT_EQ(conflict.catalogImport()->outcome, SignedProfileCatalogOutcome::sameVersionHashConflict());
}

// A valid signature from an unlisted key is enough for review only when the document is the
// local-networks one; the other three policies are refused for their publisher.
TEST_F(OperatorProfileImportWorkflowTest, UnlistedSignersAreReviewOnlyForLocalNetworksAlone) {
    const OperatorProfileImportDisposition local = evaluate(publishers.unlistedBytes(testing::localNetworksDocument()));
    ASSERT_EQ(local.kind(), Kind::reviewOnlyLocal);
    EXPECT_EQ(local.profile()->trustTier, OperatorTrustTier::localUntrusted);
    // A review-only result has a profile but no catalog import, so callers must test for the value
    // before using it.
    EXPECT_FALSE(local.catalogImport().has_value());

    for (const SignedProfileDocument& document :
         {testing::appleActivationDocument(), testing::fullInternetDocument(), testing::serviceAllowlistDocument()}) {
        SCOPED_TRACE(document.profileID);
        EXPECT_EQ(evaluate(publishers.unlistedBytes(document)),
                  OperatorProfileImportDisposition::rejected(Rejection::untrustedPublisher));
    }
}

// Several inputs have more than one defect, and the expected rejection shows which check wins.
// Reordering the checks in the workflow would change what the operator is told, and this test
// would fail.
TEST_F(OperatorProfileImportWorkflowTest, RejectsWithTheFirstFailingCheck) {
    SignedProfileDocument expired = testing::localNetworksDocument();
    expired.expiresAt = "2026-01-01T00:00:00Z";
    SignedProfileDocument ipv6Open = testing::localNetworksDocument();
    ipv6Open.policy.ipv6Blocked = false;
    SignedProfileDocument extraCapability = testing::localNetworksDocument();
    extraCapability.requiredCapabilities = {"policy.cidr-selection.v1", "policy.unknown.v9"};

    // Position 1 is just after the opening brace. A blank there leaves the JSON valid and its
    // values unchanged, so only the byte-for-byte canonical check can object.
    std::string spaced(publishers.trustedBytes(testing::localNetworksDocument()).asText());
    spaced.insert(1, " ");
    // The name changes after signing, and the table encodes the result canonically again. The
    // bytes therefore pass the canonical check and fail at the signature.
    SignedProfileDocument forged = testing::signedBy(testing::localNetworksDocument(), publishers.trusted, "trusted-publisher");
    forged.displayName = "Changed after signing";

    // Lists the unlisted publisher's own key as revoked. Without this entry its local-networks
    // profile would be review-only, as the test above shows; revocation is matched by public key,
    // so the id given here need not be the one in the profile.
    context = publishers.context({publishers.unlisted.trustKey("revoked-key", OperatorTrustTier::official, true)});

    struct Case {
        const char* name;
        Bytes bytes;
        Rejection expected;
    };
    // The rows signed as "nobody" use the trusted publisher's key, but a listed key counts only
    // together with its id, so the signer is unlisted. The oversized row is one byte over the
    // limit and all blanks: it would be malformed if parsed, so unsafePolicy shows that size is
    // checked first.
    const std::vector<Case> cases{
        // Semantics come before trust: an unlisted signer is not what is reported.
        {"expired, unlisted", testing::signedBytes(expired, publishers.trusted, "nobody"), Rejection::expiredProfile},
        {"ipv6 open, unlisted", testing::signedBytes(ipv6Open, publishers.trusted, "nobody"),
         Rejection::unsafePolicy},
        {"capability unknown", publishers.trustedBytes(extraCapability), Rejection::missingCapability},
        {"revoked key", publishers.unlistedBytes(testing::localNetworksDocument()), Rejection::revokedPublisher},
        {"too large", Bytes(SignedProfilePack::maximumInputBytes + 1, ' '), Rejection::unsafePolicy},
        {"not canonical", Bytes::fromText(spaced), Rejection::nonCanonicalProfile},
        {"not json", Bytes::fromText("not json"), Rejection::malformedProfile},
        {"forged", SignedProfilePack::canonicalData(forged), Rejection::invalidSignature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(evaluate(c.bytes), OperatorProfileImportDisposition::rejected(c.expected));
    }
}

// The rows follow the declaration order of the enum, because the loop compares them with allCases
// by index.
TEST(OperatorProfileImportRejectionTest, CodesAndMessages) {
    struct Case {
        Rejection rejection;
        std::string_view raw;
        std::string_view message;
    };
    const std::vector<Case> cases{
        {Rejection::malformedProfile, "malformed_profile",
         "Import rejected: this .veskprofile is malformed or has an unsupported schema."},
        {Rejection::nonCanonicalProfile, "non_canonical_profile", "Import rejected: profile bytes are not canonical."},
        {Rejection::invalidSignature, "invalid_signature", "Import rejected: the profile signature is invalid."},
        {Rejection::revokedPublisher, "revoked_publisher", "Import rejected: the publisher key is revoked."},
        {Rejection::expiredProfile, "expired_profile", "Import rejected: the profile has expired."},
        {Rejection::missingCapability, "missing_capability",
         "Import rejected: this Mac or helper does not support the required profile capabilities."},
        {Rejection::unsafePolicy, "unsafe_policy", "Import rejected: the declared network policy is not allowed."},
        {Rejection::untrustedPublisher, "untrusted_publisher",
         "Import rejected: this untrusted signer is not eligible for Local review."},
        {Rejection::unsupportedProfile, "unsupported_profile",
         "Import rejected: this profile cannot be imported by the operator catalog."},
    };
    // Stops the test before the loop indexes allCases out of step with the table. A newly added
    // rejection fails here until it gets a row.
    ASSERT_EQ(cases.size(), allCases<Rejection>().size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(allCases<Rejection>()[i], cases[i].rejection);
        EXPECT_EQ(rawValue(cases[i].rejection), cases[i].raw);
        EXPECT_EQ(enumFromRaw<Rejection>(cases[i].raw), cases[i].rejection);
        EXPECT_EQ(operatorMessage(cases[i].rejection), cases[i].message);
    }
    // "untrusted_key" is the code of the verification error, while the rejection's code is
    // "untrusted_publisher". The two sets of codes must not be mixed when parsing.
    EXPECT_EQ(enumFromRaw<Rejection>("untrusted_key"), std::nullopt);
    EXPECT_EQ(json::encode(Rejection::revokedPublisher).value(), "\"revoked_publisher\"");
}

// The mapping loses detail on purpose of the table: five errors become malformedProfile, and both
// inputTooLarge and invalidPolicy become unsafePolicy. No verification error leads to
// unsupportedProfile.
TEST(OperatorProfileImportRejectionTest, MapsEveryVerificationError) {
    using E = SignedProfilePackError;
    const std::vector<std::pair<E, Rejection>> map{
        {E::inputTooLarge, Rejection::unsafePolicy},
        {E::malformedJSON, Rejection::malformedProfile},
        {E::nonCanonicalJSON, Rejection::nonCanonicalProfile},
        {E::unknownOrMissingField, Rejection::malformedProfile},
        {E::unsupportedSchema, Rejection::malformedProfile},
        {E::invalidSignatureEncoding, Rejection::malformedProfile},
        {E::invalidPublicKey, Rejection::malformedProfile},
        {E::signatureInvalid, Rejection::invalidSignature},
        {E::untrustedKey, Rejection::untrustedPublisher},
        {E::revokedKey, Rejection::revokedPublisher},
        {E::expired, Rejection::expiredProfile},
        {E::capabilityMissing, Rejection::missingCapability},
        {E::invalidPolicy, Rejection::unsafePolicy},
    };
    // Ties the table to the enum, so a new verification error needs a decision here about its
    // rejection.
    ASSERT_EQ(map.size(), allCases<E>().size());
    for (const auto& [error, rejection] : map) EXPECT_EQ(rejectionFor(error), rejection) << rawValue(error);
}

}  // namespace
}  // namespace vesk

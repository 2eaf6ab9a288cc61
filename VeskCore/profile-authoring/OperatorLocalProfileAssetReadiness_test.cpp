/*
 * Builds real evidence by signing and verifying a lab profile, then checks how it is gathered,
 * judged and carried through JSON. The fixture yields evidence that passes all checks, and the
 * tests change a copy of it to provoke chosen blockers. Expected lists are compared whole, so a
 * missing, extra or reordered blocker fails the test. The last test covers decoding, where list
 * order must survive and malformed values must be refused.
 */
#include "VeskCore/profile-authoring/OperatorLocalProfileAssetReadiness.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/signed-profiles/SignedProfilePack.hpp"
#include "VeskCore/signed-profiles/testing/ProfileTestSigner.hpp"

namespace vesk {
namespace {

using Evidence = OperatorLocalProfileAssetReadinessEvidence;
using Blocker = OperatorLocalProfileAssetReadinessBlocker;
namespace Readiness = OperatorLocalProfileAssetReadinessBoundary;

// A local-networks profile signed by a publisher made now, as verification accepts it.
struct VerifiedLabProfile {
    // Each fixture object makes its own key, so tests compare fingerprints and digests with values
    // derived from the key and the bytes, not with fixed texts.
    testing::ProfileTestKey key = testing::ProfileTestKey::generate();
    Bytes bytes;
    VerifiedSignedProfile verified;

    VerifiedLabProfile() {
        bytes = testing::signedBytes(testing::localNetworksDocument("lab-local-net"), key, "lab-signer-1");
        // The key identifier has to match the one given when signing, and the official tier set
        // here is what the evidence later reports as its trust tier.
        const ProfileTrustStore store{{key.trustKey("lab-signer-1", OperatorTrustTier::official)}, false};
        // A fixed verification time keeps the result independent of the day the tests run.
        auto result = SignedProfilePack::verify(bytes.span(), store, testing::standardCapabilities(),
                                                testing::standardCapabilities(),
                                                *parseInternetDateTime("2026-12-15T08:00:00Z"));
        // The ASSERT macros return from the enclosing function and cannot be used in a
        // constructor, so the failure is recorded with ADD_FAILURE. The profile then keeps its
        // default values and later expectations may fail as a consequence.
        if (!result) ADD_FAILURE() << "the lab profile does not verify";
        else verified = std::move(result).value();
    }

    // The file bytes are a parameter so that a test can hand in bytes other than those verified.
    // The repeated letters give 64 lower-case hex digits, enough for the digest checks, which look
    // at the form and not at any file.
    Evidence evidence(std::span<const std::uint8_t> fileBytes) const {
        return Evidence::fromVerifiedProfile(verified, fileBytes, "releases/lab-local-net.veskprofile",
                                             "releases/trust-manifest.json", std::string(64, 'a'),
                                             "releases/release-packet.json", std::string(64, 'b'), true, true, true);
    }
    Evidence evidence() const { return evidence(bytes.span()); }
};

TEST(OperatorLocalProfileAssetReadiness, VerifiedOfficialLocalProfileIsReadyForValidationOnly) {
    const VerifiedLabProfile lab;
    const Evidence evidence = lab.evidence();
    EXPECT_EQ(evidence.schemaVersion, "vesk.operator-local-profile-asset-readiness.v1");
    EXPECT_EQ(evidence.profileID, "lab-local-net");
    EXPECT_EQ(evidence.signedProfileSHA256, StableHash::sha256Hex(lab.bytes.span()));
    EXPECT_EQ(evidence.profileHash, lab.verified.profileHash);
    EXPECT_EQ(evidence.publisherFingerprint, StableHash::sha256Hex(lab.key.publicKey().span()));
    EXPECT_EQ(evidence.selectedCIDRs, (std::vector<std::string>{"10.20.0.0/16", "192.168.10.0/24"}));

    const auto report = Readiness::evaluate(evidence);
    EXPECT_TRUE(report.blockers.empty());
    EXPECT_TRUE(report.readyForProfileSpecificValidationOnly());
    EXPECT_FALSE(report.executionAuthorizedByModel());
    EXPECT_EQ(report.profileHash, lab.verified.profileHash);
    EXPECT_EQ(report.profileVersion, 1);
    // The seal must equal the stable hash of the very evidence that was judged, which lets a
    // holder of both confirm that they belong together.
    EXPECT_EQ(report.decisionInputSHA256, *StableHash::hash(evidence));

    // Six keys, an empty blocker array, no computed flags.
    const std::string text = *json::encode(report);
    // The readiness and authorization answers are functions and not fields, so they are not
    // encoded. A seventh key would mean that the stored form of the report has changed.
    EXPECT_EQ(json::parse(text)->asObject()->size(), 6u);
    EXPECT_NE(text.find("\"blockers\":[]"), std::string::npos) << text;
    EXPECT_EQ(*json::decode<OperatorLocalProfileAssetReadinessReport>(text), report);
}

TEST(OperatorLocalProfileAssetReadiness, OtherFileBytesOnlyMismatchTheDigest) {
    const VerifiedLabProfile lab;
    Bytes other = lab.bytes;
    // Flipping one bit of the last byte is enough to change the SHA-256. The new digest is still
    // well formed and the verified profile is untouched, so the mismatch is the only blocker.
    other.back() ^= 1;
    EXPECT_EQ(Readiness::evaluate(lab.evidence(other.span())).blockers,
              std::vector<Blocker>{Blocker::signedProfileHashMismatch});
}

// One row of the fault table: an edit applied to passing evidence and the full blocker list it
// must lead to. An empty list marks an edit that is still acceptable.
struct EvidenceFault {
    const char* name;
    std::function<void(Evidence&)> change;
    std::vector<Blocker> expected;
};

TEST(OperatorLocalProfileAssetReadiness, EachFaultRaisesItsBlockersInCheckOrder) {
    const EvidenceFault faults[] = {
        {"schema", [](Evidence& e) { e.schemaVersion = "v0"; }, {Blocker::unsupportedSchemaVersion}},
        {"service mode and built-in tier",
         [](Evidence& e) {
             // Two independent faults in one row show that the first blocker does not end the
             // checks.
             e.profileMode = ProfileEffectMode::serviceAllowlist;
             e.trustTier = OperatorTrustTier::builtIn;
         },
         {Blocker::unsupportedProfileMode, Blocker::untrustedProfileTier}},
        {"organization tier", [](Evidence& e) { e.trustTier = OperatorTrustTier::organization; }, {}},
        {"version 0", [](Evidence& e) { e.profileVersion = 0; }, {Blocker::invalidProfileIdentity}},
        {"identifier of 2", [](Evidence& e) { e.profileID = "ab"; }, {Blocker::invalidProfileIdentity}},
        {"identifier of 80", [](Evidence& e) { e.profileID = std::string(80, 'a'); }, {}},
        {"identifier of 81", [](Evidence& e) { e.profileID = std::string(81, 'a'); }, {Blocker::invalidProfileIdentity}},
        {"fingerprint short", [](Evidence& e) { e.publisherFingerprint.pop_back(); }, {Blocker::invalidPublisherFingerprint}},
        {"both digests upper",
         [](Evidence& e) {
             // Both digests change alike and stay equal, so no mismatch is raised; each is refused
             // for its form, one as the profile hash and the other as an artifact hash.
             for (std::string* digest : {&e.profileHash, &e.signedProfileSHA256})
                 for (char& c : *digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         },
         {Blocker::invalidProfileHash, Blocker::invalidArtifactHash}},
        {"signed digest upper",
         [](Evidence& e) {
             // Only one side changes here, so the comparison fails as well as the form check.
             // Together with the row before, this shows that the comparison respects case.
             for (char& c : e.signedProfileSHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         },
         {Blocker::signedProfileHashMismatch, Blocker::invalidArtifactHash}},
        {"packet digest", [](Evidence& e) { e.releasePacketSHA256 = "b"; }, {Blocker::invalidArtifactHash}},
        {"references",
         [](Evidence& e) {
             // Three different defects, an empty text, a placeholder marker and a line feed, each
             // lead to the "missing" blocker of their own reference.
             e.signedProfileArtifactReference = "";
             e.trustManifestReference = "placeholder";
             e.releasePacketReference = "packet\n";
         },
         {Blocker::missingSignedProfileArtifactReference, Blocker::missingTrustManifestReference,
          Blocker::missingReleasePacketReference}},
        {"ten resolvers, the last loopback",
         [](Evidence& e) {
             // Nine good addresses and one loopback address make ten, above the limit of 8. The
             // row expects both blockers, which proves that the entries are scanned even when the
             // count is already out of bounds.
             e.resolverAddresses.clear();
             for (int i = 1; i <= 9; ++i) e.resolverAddresses.push_back("10.20.0." + std::to_string(i));
             e.resolverAddresses.push_back("127.0.0.1");
         },
         {Blocker::localPolicyNotBounded, Blocker::invalidLocalResolver}},
        {"repeated CIDR passes", [](Evidence& e) { e.selectedCIDRs.push_back(e.selectedCIDRs.front()); }, {}},
        {"observation", [](Evidence& e) { e.dnsRole = DNSRole::observation; }, {Blocker::localPolicyNotBounded}},
        {"no suffixes", [](Evidence& e) { e.domainSuffixes.clear(); }, {Blocker::localPolicyNotBounded}},
        {"resolvers after a good one", [](Evidence& e) { e.resolverAddresses = {"10.0.0.53", "127.0.0.1", "169.254.1.1"}; },
         {Blocker::invalidLocalResolver}},
        {"resolver with a skipped piece", [](Evidence& e) { e.resolverAddresses = {"10.0.0.53.x"}; }, {}},
        {"resolver with a comma", [](Evidence& e) { e.resolverAddresses = {"10.0.0.53.,1"}; }, {Blocker::invalidLocalResolver}},
        {"two bad CIDRs and suffixes",
         [](Evidence& e) {
             // Each list holds two bad entries but raises its blocker once, since the scan answers
             // for the whole list.
             e.selectedCIDRs = {"127.0.0.0/8", "10.0.0.1/8"};
             e.domainSuffixes = {"a.local", "Upper.example"};
         },
         {Blocker::invalidLocalCIDR, Blocker::invalidLocalDomainSuffix}},
        {"no acceptances",
         [](Evidence& e) {
             e.releaseSigningAccepted = false;
             e.independentSecurityVerdictAccepted = false;
             e.independentQAVerdictAccepted = false;
         },
         {Blocker::releaseSigningAcceptanceMissing, Blocker::independentSecurityVerdictMissing,
          Blocker::independentQAVerdictMissing}},
    };
    const VerifiedLabProfile lab;
    for (const EvidenceFault& fault : faults) {
        // Fresh evidence for every row keeps one fault from leaking into the next, while the
        // signed profile itself is made only once.
        Evidence evidence = lab.evidence();
        fault.change(evidence);
        EXPECT_EQ(Readiness::evaluate(evidence).blockers, fault.expected) << fault.name;
    }
}

TEST(OperatorLocalProfileAssetReadiness, DecodedEvidenceKeepsItsOrderAndRefusesBadValues) {
    const VerifiedLabProfile lab;
    const Evidence built = lab.evidence();
    Evidence unsorted = built;
    // Swapping two entries breaks the sorted order without changing the content. The edit is made
    // after the evidence was built, because the factory would sort it away.
    std::swap(unsorted.selectedCIDRs[0], unsorted.selectedCIDRs[1]);
    const auto decoded = json::decode<Evidence>(*json::encode(unsorted));
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(*decoded, unsorted);
    // Sending the decoded evidence through the factory restores the sorted order and so equality
    // with the original.
    EXPECT_EQ(Evidence::make(*decoded), built);
    const auto fromDecoded = Readiness::evaluate(*decoded);
    const auto fromBuilt = Readiness::evaluate(built);
    EXPECT_EQ(fromDecoded.blockers, fromBuilt.blockers);
    // The checks do not depend on list order, but the hash does: the same networks in another
    // order give the same blockers under a different seal.
    EXPECT_NE(fromDecoded.decisionInputSHA256, fromBuilt.decisionInputSHA256);

    const std::string text = *json::encode(built);
    struct Bad {
        std::string from, to, describes;
    };
    // Each row replaces one piece of valid JSON and names the field that the error must mention.
    // The rows cover an unknown enum text, a number where a boolean is required, and a renamed key
    // that leaves a required field absent.
    const Bad bad[] = {
        {"\"profileMode\":\"local_selected_networks\"", "\"profileMode\":\"local\"", "profileMode"},
        {"\"dnsRole\":\"enforcement\"", "\"dnsRole\":\"none\"", "dnsRole"},
        {"\"ipv6Blocked\":true", "\"ipv6Blocked\":1", "ipv6Blocked"},
        {"\"releasePacketSHA256\"", "\"releasePacketDigest\"", "releasePacketSHA256"},
    };
    for (const Bad& b : bad) {
        std::string changed = text;
        // Guards the replacement below: if the encoded form changed and the piece were no longer
        // found, std::string::replace would throw on the npos position instead of giving a clear
        // failure.
        ASSERT_NE(changed.find(b.from), std::string::npos) << b.from;
        changed.replace(changed.find(b.from), b.from.size(), b.to);
        const auto result = json::decode<Evidence>(changed);
        // ASSERT is needed because the next line reads the error, which exists only when decoding
        // has failed.
        ASSERT_FALSE(result.ok()) << b.to;
        EXPECT_NE(result.error().describe().find(b.describes), std::string::npos) << result.error().describe();
    }
}

}  // namespace
}  // namespace vesk

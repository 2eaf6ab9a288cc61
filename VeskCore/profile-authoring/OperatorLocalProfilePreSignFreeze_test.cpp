/*
 * Tests the freeze through its public functions, mostly by taking one lab candidate that passes,
 * changing it and comparing the whole blocker list. A table covers the rules one at a time, and a
 * candidate that fails everywhere pins the order of the report. The remaining tests cover what the
 * digests depend on and how strictly the JSON records decode. Time is a fixed value from the test
 * helpers, so expiry results do not depend on the clock.
 */
#include "VeskCore/profile-authoring/OperatorLocalProfilePreSignFreeze.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/profile-authoring/testing/AuthoringTestValues.hpp"

namespace vesk {
namespace {

using Candidate = OperatorLocalProfilePreSignFreezeCandidate;
using Blocker = OperatorLocalProfilePreSignFreezeBlocker;
using testing::authoringNow;
using testing::labCandidate;
namespace Freeze = OperatorLocalProfilePreSignFreezeBoundary;

// Goes through evaluate, since the function of the same name in the implementation has internal
// linkage and cannot be reached from here.
std::vector<Blocker> blockersOf(const Candidate& candidate, Date now = authoringNow()) {
    return Freeze::evaluate(candidate, now).blockers;
}

// This is the baseline for the fault table: if the lab candidate itself raised a blocker, nearly
// every row there would fail with it.
TEST(OperatorLocalProfilePreSignFreeze, LabCandidateIsReadyForSigningReviewOnly) {
    const Candidate candidate = labCandidate();
    const auto report = Freeze::evaluate(candidate, authoringNow());
    EXPECT_TRUE(report.blockers.empty());
    EXPECT_TRUE(report.readyForReleaseSigningReviewOnly());
    // These stay false even for a candidate without blockers, which is the case where a reader
    // might expect them to turn true.
    EXPECT_FALSE(report.signingAuthorizedByModel());
    EXPECT_FALSE(report.executionAuthorizedByModel());
    EXPECT_FALSE(report.trustManifestMutationAuthorizedByModel());
    EXPECT_EQ(report.schemaVersion, "vesk.operator-local-profile-presign-freeze.v1");
    EXPECT_EQ(report.profileID, "lab-local-net");
    EXPECT_EQ(report.profileVersion, 1);
    // The fixed digest guards the canonical bytes. A change in field order, list sorting or
    // encoding shows up here, while the comparison on the next line would still hold, because both
    // of its sides would move together.
    EXPECT_EQ(report.unsignedProfileSHA256, "eb463d6c6300807edc3255506ea413d07a9d8b21f3da4c5b16194b3f9475eacc");
    EXPECT_EQ(report.unsignedProfileSHA256, Freeze::unsignedProfileSHA256(candidate));
    EXPECT_EQ(report.signerPublicKeySHA256, "66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925");
    EXPECT_EQ(report.plannedTrustManifestSHA256, candidate.plannedTrustManifestSHA256);
    // Pins the seal to the stable hash of the whole candidate, so fields outside the signed
    // document count in it too.
    EXPECT_EQ(report.decisionInputSHA256, *StableHash::hash(candidate));
}

// Checks the border between what is signed and what is only evidence, first by reading the
// document and then by changing candidate fields and watching the digest.
TEST(OperatorLocalProfilePreSignFreeze, UnsignedDocumentHoldsOnlyTheSignedFields) {
    Candidate candidate = labCandidate();
    const SignedProfileDocument document = Freeze::unsignedProfileDocument(candidate);
    EXPECT_EQ(document.schemaVersion, 1);
    EXPECT_EQ(document.signature, "");
    EXPECT_EQ(document.requiredCapabilities, (std::vector<std::string>{"dns.enforcement.v1", "policy.cidr-selection.v1"}));
    EXPECT_EQ(document.policy.selectedCIDRs, (std::vector<std::string>{"10.20.0.0/16", "192.168.50.0/24"}));
    EXPECT_TRUE(document.policy.serviceRules.empty());
    EXPECT_EQ(document.signer.keyID, "lab-signer-1");

    // Evidence, verdicts and authority claims stay out of the signed bytes.
    const std::string digest = Freeze::unsignedProfileSHA256(candidate);
    // Five fields change at once and the digest must not move. Some of these values would raise
    // blockers, which shows that the digest does not depend on the verdict either.
    candidate.trustTier = OperatorTrustTier::organization;
    candidate.sourceCommit = "abcdef0";
    candidate.releasePacketReference = "elsewhere";
    candidate.workingTreeClean = false;
    candidate.signingAuthorizationGranted = true;
    EXPECT_EQ(Freeze::unsignedProfileSHA256(candidate), digest);
    // The counter-check: without a signed field that does move the digest, a function returning a
    // constant would pass the comparison above.
    candidate.displayName = "Lab Local Net 2";
    EXPECT_NE(Freeze::unsignedProfileSHA256(candidate), digest);
}

// One row of the table: a change applied to a fresh lab candidate and the complete list of
// blockers it must cause. An empty list marks a value just inside a limit or a difference the
// rules accept.
struct SingleFault {
    const char* name;
    std::function<void(Candidate&)> change;
    std::vector<Blocker> expected;
};

// Rows often come in pairs around a limit, such as 6 and 7 commit characters or 32 and 33 CIDRs,
// so a limit moved by one breaks a row. A new rule needs a row here and a failing value in the
// candidate that fails everywhere.
TEST(OperatorLocalProfilePreSignFreeze, EachFaultRaisesExactlyItsOwnBlockers) {
    const auto hosts = [](int count, const char* prefix) {
        std::vector<std::string> list;
        for (int i = 0; i < count; ++i) list.push_back(prefix + std::to_string(i + 1) + ".0/24");
        return list;
    };
    // The expiry rows turn on the fixed time, 08:00:00Z. An expiry at that instant is refused,
    // while half a second or one second later passes. The row with an offset reads 09:00:01+01:00,
    // which is 08:00:01Z and so passes; comparing the clock digits without the offset would not
    // test that. A time without a zone is refused even though its year lies far ahead.
    const SingleFault faults[] = {
        {"schema", [](Candidate& c) { c.schemaVersion = "vesk.operator-local-profile-presign-freeze.v2"; },
         {Blocker::unsupportedSchemaVersion}},
        {"mode", [](Candidate& c) { c.profileMode = ProfileEffectMode::serviceAllowlist; }, {Blocker::unsupportedProfileMode}},
        {"tier organization", [](Candidate& c) { c.trustTier = OperatorTrustTier::organization; }, {}},
        {"tier built in", [](Candidate& c) { c.trustTier = OperatorTrustTier::builtIn; }, {Blocker::untrustedProfileTier}},
        {"tier local", [](Candidate& c) { c.trustTier = OperatorTrustTier::localUntrusted; }, {Blocker::untrustedProfileTier}},
        {"version 0", [](Candidate& c) { c.profileVersion = 0; }, {Blocker::invalidProfileIdentity}},
        {"identifier", [](Candidate& c) { c.profileID = "Lab"; }, {Blocker::invalidProfileIdentity}},
        {"name", [](Candidate& c) { c.displayName = "Lab\nNet"; }, {Blocker::invalidDisplayName}},
        {"expiry now", [](Candidate& c) { c.expiresAt = "2026-12-15T08:00:00Z"; }, {Blocker::invalidExpiry}},
        {"expiry one second later", [](Candidate& c) { c.expiresAt = "2026-12-15T08:00:01Z"; }, {}},
        {"expiry fraction", [](Candidate& c) { c.expiresAt = "2026-12-15T08:00:00.5Z"; }, {}},
        {"expiry offset", [](Candidate& c) { c.expiresAt = "2026-12-15T09:00:01+01:00"; }, {}},
        {"expiry no zone", [](Candidate& c) { c.expiresAt = "2030-01-01T00:00:00"; }, {Blocker::invalidExpiry}},
        {"capabilities reordered", [](Candidate& c) { std::swap(c.requiredCapabilities[0], c.requiredCapabilities[1]); }, {}},
        {"capability twice", [](Candidate& c) { c.requiredCapabilities.push_back("dns.enforcement.v1"); },
         {Blocker::invalidRequiredCapabilities}},
        {"capability missing", [](Candidate& c) { c.requiredCapabilities.pop_back(); }, {Blocker::invalidRequiredCapabilities}},
        {"capability extra", [](Candidate& c) { c.requiredCapabilities.push_back("policy.service-allowlist.v2"); },
         {Blocker::invalidRequiredCapabilities}},
        {"signer id", [](Candidate& c) { c.signerKeyID = ".lab"; }, {Blocker::invalidSignerIdentity}},
        {"key unpadded", [](Candidate& c) { c.signerPublicKey.pop_back(); }, {Blocker::invalidSignerPublicKey}},
        {"key 31 bytes", [](Candidate& c) { c.signerPublicKey = std::string(40, 'A') + "AA=="; },
         {Blocker::invalidSignerPublicKey}},
        {"commit 6", [](Candidate& c) { c.sourceCommit = "abcdef"; }, {Blocker::invalidSourceCommit}},
        {"commit 7", [](Candidate& c) { c.sourceCommit = "abcdef0"; }, {}},
        {"commit 41", [](Candidate& c) { c.sourceCommit += "a"; }, {Blocker::invalidSourceCommit}},
        {"commit upper", [](Candidate& c) { c.sourceCommit = "ABCDEF0"; }, {Blocker::invalidSourceCommit}},
        {"manifest upper", [](Candidate& c) { c.plannedTrustManifestSHA256 = std::string(64, 'A'); },
         {Blocker::invalidArtifactHash}},
        {"unsigned reference", [](Candidate& c) { c.unsignedProfileArtifactReference = "PLACEHOLDER"; },
         {Blocker::missingUnsignedProfileArtifactReference}},
        {"manifest reference", [](Candidate& c) { c.trustManifestReference = ""; }, {Blocker::missingTrustManifestReference}},
        {"packet reference", [](Candidate& c) { c.releasePacketReference = " p"; }, {Blocker::missingReleasePacketReference}},
        {"all review references",
         [](Candidate& c) {
             // Three different defects, a marker text, an empty text and a line break, still give
             // a single blocker, because the three references are tested in one check.
             c.releaseSigningReviewReference = "REVIEW_REQUIRED";
             c.independentSecurityReviewReference = "";
             c.independentQAReviewReference = "qa\nreview";
         },
         {Blocker::missingReviewReference}},
        {"review digest upper", [](Candidate& c) { c.independentQAReviewSHA256 = std::string(64, 'F'); },
         {Blocker::invalidReviewHash}},
        {"observation", [](Candidate& c) { c.dnsRole = DNSRole::observation; }, {Blocker::localPolicyNotBounded}},
        {"all IPv4", [](Candidate& c) { c.allowsAllIPv4 = true; }, {Blocker::localPolicyNotBounded}},
        {"IPv6 open", [](Candidate& c) { c.ipv6Blocked = false; }, {Blocker::localPolicyNotBounded}},
        {"33 CIDRs", [&](Candidate& c) { c.selectedCIDRs = hosts(33, "10.1."); }, {Blocker::localPolicyNotBounded}},
        {"32 CIDRs", [&](Candidate& c) { c.selectedCIDRs = hosts(32, "10.1."); }, {}},
        {"33 CIDRs with loopback",
         [&](Candidate& c) {
             // The loopback network is entry 33, so the list is too long and also holds a bad
             // entry. Both blockers must appear, which proves that the entry check still runs
             // after the bounds check has failed.
             c.selectedCIDRs = hosts(32, "10.1.");
             c.selectedCIDRs.push_back("127.0.0.0/8");
         },
         {Blocker::localPolicyNotBounded, Blocker::invalidLocalCIDR}},
        {"9 resolvers",
         [](Candidate& c) {
             c.resolverAddresses.clear();
             for (int i = 1; i <= 9; ++i) c.resolverAddresses.push_back("10.20.0." + std::to_string(i));
         },
         {Blocker::localPolicyNotBounded}},
        {"33 suffixes",
         [](Candidate& c) {
             // The number in each name keeps the suffixes distinct; repeated names would raise the
             // same blocker and hide whether the count was tested.
             c.domainSuffixes.clear();
             for (int i = 1; i <= 33; ++i) c.domainSuffixes.push_back("l" + std::to_string(i) + ".example");
         },
         {Blocker::localPolicyNotBounded}},
        {"no resolvers", [](Candidate& c) { c.resolverAddresses.clear(); }, {Blocker::localPolicyNotBounded}},
        {"repeated suffix", [](Candidate& c) { c.domainSuffixes.push_back("lab.example"); }, {Blocker::localPolicyNotBounded}},
        {"unsafe CIDRs twice",
         [](Candidate& c) { c.selectedCIDRs = {"10.0.0.1/8", "0.0.0.0/8"}; },
         {Blocker::invalidLocalCIDR}},
        {"loopback resolver", [](Candidate& c) { c.resolverAddresses = {"127.0.0.1"}; }, {Blocker::invalidLocalResolver}},
        {"resolver with comma", [](Candidate& c) { c.resolverAddresses = {"10.20.0.53.,127"}; },
         {Blocker::invalidLocalResolver}},
        {"local suffix", [](Candidate& c) { c.domainSuffixes = {"printer.local"}; }, {Blocker::invalidLocalDomainSuffix}},
        {"dirty", [](Candidate& c) { c.workingTreeClean = false; }, {Blocker::dirtyWorktree}},
        {"signing review", [](Candidate& c) { c.releaseSigningReviewAccepted = false; },
         {Blocker::releaseSigningReviewMissing}},
        {"security verdict", [](Candidate& c) { c.independentSecurityVerdictAccepted = false; },
         {Blocker::independentSecurityVerdictMissing}},
        {"QA verdict", [](Candidate& c) { c.independentQAVerdictAccepted = false; }, {Blocker::independentQAVerdictMissing}},
        {"signing claimed", [](Candidate& c) { c.signingAuthorizationGranted = true; },
         {Blocker::signingAuthorizationUnexpected}},
        {"both claimed",
         [](Candidate& c) {
             // Each claim has its own blocker, unlike the review references, and the two appear in
             // the order of the checks.
             c.signingAuthorizationGranted = true;
             c.trustManifestMutationAuthorized = true;
         },
         {Blocker::signingAuthorizationUnexpected, Blocker::trustManifestMutationAuthorizationUnexpected}},
    };
    // Each row starts from a new lab candidate, so no change carries over into the next one.
    for (const SingleFault& fault : faults) {
        Candidate candidate = labCandidate();
        fault.change(candidate);
        // Compares whole vectors, so an extra blocker, a missing one or a different order fails
        // the row.
        EXPECT_EQ(blockersOf(candidate), fault.expected) << fault.name;
    }
}

// Ties the order of the checks to the order of the enum by making every check fail at once.
TEST(OperatorLocalProfilePreSignFreeze, CandidateFailingEverywhereGetsAll26BlockersInOrder) {
    Candidate candidate;  // empty texts and lists, untrusted tier
    // The defaults for mode and DNS role are the accepted values, so both have to be set to
    // something else before their checks can fail.
    candidate.profileMode = ProfileEffectMode::fullInternetIPv4;
    candidate.dnsRole = DNSRole::observation;
    // Each list holds one bad entry because an empty list passes the entry checks. The bounds
    // blocker does not depend on these entries: the observation role is enough to raise it.
    candidate.resolverAddresses = {"127.0.0.1"};
    candidate.selectedCIDRs = {"0.0.0.0/8"};
    candidate.domainSuffixes = {"a.local"};
    // Both claims default to false, which passes, so they must be set for the last two blockers to
    // appear.
    candidate.signingAuthorizationGranted = true;
    candidate.trustManifestMutationAuthorized = true;
    const auto report = Freeze::evaluate(candidate, authoringNow());
    // Lists the enum values in the order they are declared. A blocker added to the enum without a
    // check, or put in a different place from its check, fails the comparison.
    const auto all = allCases<Blocker>();
    EXPECT_EQ(report.blockers, std::vector<Blocker>(all.begin(), all.end()));
    // States the number outright, so that adding a check and its enum value together still calls
    // for a deliberate change here.
    ASSERT_EQ(report.blockers.size(), 26u);
    EXPECT_FALSE(report.readyForReleaseSigningReviewOnly());
    // An empty key is base64 of no bytes.
    EXPECT_EQ(report.signerPublicKeySHA256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Even this candidate gets a full digest of 64 hex characters: the document is built and
    // hashed without looking at the blockers.
    EXPECT_EQ(report.unsignedProfileSHA256.size(), 64u);
}

// Shows that the key digest and the key blocker are decided separately: the digest needs only text
// that decodes.
TEST(OperatorLocalProfilePreSignFreeze, SignerKeyDigestFollowsTheBase64NotTheKeyCheck) {
    Candidate candidate = labCandidate();
    // The 40 characters decode to 30 bytes and "AA==" adds one more, so the base64 is good but the
    // key is one byte short of 32.
    candidate.signerPublicKey = std::string(40, 'A') + "AA==";  // 31 zero bytes
    EXPECT_EQ(Freeze::evaluate(candidate, authoringNow()).signerPublicKeySHA256,
              StableHash::sha256Hex(Bytes(31, 0).span()));
    candidate.signerPublicKey = "not base64!";
    EXPECT_EQ(Freeze::evaluate(candidate, authoringNow()).signerPublicKeySHA256, "");
}

// Decoding does not go through make, so a candidate read from JSON can reach evaluate with
// unsorted lists. This test fixes which results depend on that.
TEST(OperatorLocalProfilePreSignFreeze, DecodedCandidateKeepsItsListOrder) {
    const Candidate sorted = labCandidate();
    Candidate unsorted = sorted;
    // Swapping two entries of a sorted list is enough to break its order without changing what it
    // contains.
    std::swap(unsorted.selectedCIDRs[0], unsorted.selectedCIDRs[1]);
    std::swap(unsorted.requiredCapabilities[0], unsorted.requiredCapabilities[1]);
    const auto decoded = json::decode<Candidate>(*json::encode(unsorted));
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(*decoded, unsorted);
    // Passing the decoded value through make restores the sorted form, and the other fields come
    // back unchanged.
    EXPECT_EQ(Candidate::make(*decoded), sorted);

    const auto fromDecoded = Freeze::evaluate(*decoded, authoringNow());
    const auto fromFactory = Freeze::evaluate(sorted, authoringNow());
    // The checks look at what the lists contain and not at their order, and the unsigned document
    // sorts its lists, so the blockers and the document digest agree.
    EXPECT_EQ(fromDecoded.blockers, fromFactory.blockers);
    EXPECT_EQ(fromDecoded.unsignedProfileSHA256, fromFactory.unsignedProfileSHA256);
    // The seal covers the candidate as it was given, list order included. Two candidates that
    // would sign the same document can therefore have different seals, so callers who compare
    // seals must use the same order.
    EXPECT_NE(fromDecoded.decisionInputSHA256, fromFactory.decisionInputSHA256);
}

// The report's keys and blocker strings are its outside form, read by name, so renaming one breaks
// readers of stored reports. The second half damages valid JSON in one place at a time and expects
// decoding to fail.
TEST(OperatorLocalProfilePreSignFreeze, RecordsDecodeStrictlyAndTheReportHasItsEightKeys) {
    Candidate blocked = labCandidate();
    blocked.workingTreeClean = false;
    const auto report = Freeze::evaluate(blocked, authoringNow());
    const std::string text = *json::encode(report);
    const auto tree = json::parse(text);
    ASSERT_TRUE(tree.ok());
    std::vector<std::string> keys;
    // Collects the keys in the order the parsed object yields them, so the comparison covers their
    // sequence as well as their names.
    for (const auto& [key, value] : *tree->asObject()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "profileID", "profileVersion", "unsignedProfileSHA256",
                                              "signerPublicKeySHA256", "plannedTrustManifestSHA256", "blockers",
                                              "decisionInputSHA256"}));
    EXPECT_NE(text.find("\"blockers\":[\"dirty_worktree\"]"), std::string::npos) << text;
    EXPECT_EQ(*json::decode<OperatorLocalProfilePreSignFreezeReport>(text), report);

    // The second member is a piece of text the error message must contain, so that a failure
    // points to the field at fault.
    struct BadDocument {
        std::string text;
        std::string describes;
    };
    // Each bad text is cut from a good one by replacing an exact length: "dirty_worktree" has 14
    // characters, and "profileVersion":1 has 18 with its quotes. If the searched text were no
    // longer present, replace would throw and the test would fail instead of passing on an
    // undamaged document.
    std::string unknownBlocker = text;
    unknownBlocker.replace(unknownBlocker.find("dirty_worktree"), 14, "dirty_tree");
    const std::string candidateText = *json::encode(labCandidate());
    std::string stringVersion = candidateText;
    stringVersion.replace(stringVersion.find("\"profileVersion\":1"), 18, "\"profileVersion\":\"1\"");
    std::string unknownTier = candidateText;
    unknownTier.replace(unknownTier.find("\"official\""), 10, "\"trusted\"");
    // The rename takes away a required key and leaves an unknown one in its place.
    std::string missingKey = candidateText;
    missingKey.replace(missingKey.find("\"workingTreeClean\""), 18, "\"workingTreeCleaned\"");
    // The reports and the candidates need separate loops because the type to decode is a template
    // argument. The index in "blockers[0]" shows that the error names the list element and not
    // just the list.
    const BadDocument reports[] = {{unknownBlocker, "blockers[0]"}};
    for (const BadDocument& bad : reports) {
        const auto decoded = json::decode<OperatorLocalProfilePreSignFreezeReport>(bad.text);
        ASSERT_FALSE(decoded.ok());
        EXPECT_NE(decoded.error().describe().find(bad.describes), std::string::npos) << decoded.error().describe();
    }
    // Covers a number given as text, an enum value that does not exist and an absent key. None of
    // them may fall back to the default of its field.
    const BadDocument candidates[] = {
        {stringVersion, "profileVersion"}, {unknownTier, "trustTier"}, {missingKey, "workingTreeClean"}};
    for (const BadDocument& bad : candidates) {
        const auto decoded = json::decode<Candidate>(bad.text);
        ASSERT_FALSE(decoded.ok()) << bad.describes;
        EXPECT_NE(decoded.error().describe().find(bad.describes), std::string::npos) << decoded.error().describe();
    }
}

}  // namespace
}  // namespace vesk

/*
 * Tests the evaluator by taking a record from the archive fixture, disturbing it in one chosen way
 * and comparing the complete blocker list, order included. Some cases alter the fixture before the
 * record is built, so that the digests follow; others edit the finished record, so that they go
 * stale unless the test renews them. Which route a case takes decides whether one rule or several
 * object. Further tests cover decoding, receipt identities, reference texts, digest format and the
 * effect of artifact order.
 */
#include "VeskCore/evidence/OperatorProfileEvidenceAcceptance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "VeskCore/evidence/testing/EvidenceArchiveFixture.hpp"

namespace vesk {
namespace {

using testing::digestOf;
using testing::EvidenceArchiveFixture;
using A = OperatorProfileEvidenceArtifact;
using B = OperatorProfileEvidenceAcceptanceBlocker;
using Record = OperatorProfileEvidenceAcceptance;
using Blockers = std::vector<B>;

// Comparing this whole vector checks that the expected blockers appear, that no others do, and
// that their order is right.
std::vector<B> blockersOf(const Record& record) { return OperatorProfileEvidenceAcceptanceBoundary::evaluate(record).blockers; }

// Returns a reference so that a test can overwrite the digest in place. If the artifact is absent
// the test is marked failed, and a static dummy gives the caller something valid to write to.
std::string& artifactDigest(Record& record, A artifact) {
    for (auto& entry : record.artifactHashes)
        if (entry.artifact == artifact) return entry.sha256;
    ADD_FAILURE() << "no entry for " << rawValue(artifact);
    static std::string none;
    return none;
}

// After a test changed the manifest: its digest and artifact entry follow, so
// only the manifest rules themselves can object.
void resealManifest(Record& record) {
    // The digest must be recomputed first, because the artifact entry is then copied from it.
    // Without both steps an edited manifest would also raise the manifest hash or binding blocker
    // and hide which rule was meant.
    record.evidenceManifestSHA256 = StableHash::hash(record.evidenceManifest).value();
    artifactDigest(record, A::evidenceManifest) = record.evidenceManifestSHA256;
}

// The expected counts follow from the binding rule: six artifacts are the base, a capture adds two
// and transcripts add one, so both together give 6 + 2 + 1 = 9.
TEST(OperatorProfileEvidenceAcceptance, CompleteRecordsOfEveryShapePass) {
    struct Case {
        const char* name;
        bool capture;
        bool transcripts;
        std::size_t artifactCount;
    };
    const Case cases[] = {
        {"logs only", false, false, 6},
        {"with transcripts", false, true, 7},
        {"with a capture", true, false, 8},
        {"with a capture and transcripts", true, true, 9},
    };
    for (const Case& c : cases) {
        EvidenceArchiveFixture fixture;
        if (c.capture) fixture.addCapture();
        // Two transcripts are added but the count rises by only one, because a single digest
        // covers the whole transcript list.
        if (c.transcripts) {
            fixture.addTranscript("session_status");
            fixture.addTranscript("runtime_tail");
        }
        const Record record = fixture.record();
        // Stops the test if the fixture lists an unexpected number of artifacts, since the checks
        // below would then not exercise the intended shape.
        ASSERT_EQ(record.artifactHashes.size(), c.artifactCount) << c.name;
        const auto report = OperatorProfileEvidenceAcceptanceBoundary::evaluate(record);
        EXPECT_EQ(report.blockers, Blockers{}) << c.name;
        EXPECT_TRUE(report.acceptedForProfileEvidenceOnly()) << c.name;
        EXPECT_FALSE(report.executionAuthorizedByModel());
        EXPECT_EQ(report.schemaVersion, OperatorProfileEvidenceAcceptanceSchema::version);
        EXPECT_EQ(report.profileID, "first-forensic-profile");
        EXPECT_EQ(report.profileMode, ProfileEffectMode::appleActivation);
        EXPECT_EQ(report.sessionID, fixture.sessionID());
        // Ties the decision digest to the complete record, not just to the fields repeated in the
        // report.
        EXPECT_EQ(report.decisionInputSHA256, StableHash::hash(record).value());
    }
}

// Starts with a round trip, so the two refusals that follow can be put down to the edits and not
// to a text that would not decode anyway.
TEST(OperatorProfileEvidenceAcceptance, RecordsDecodeOnlyWithEveryKeyAndKnownArtifacts) {
    EvidenceArchiveFixture fixture;
    const Record record = fixture.record();
    const std::string text = json::encode(record).value();
    EXPECT_EQ(json::decode<Record>(text).value(), record);

    json::Value document = json::parseDocument(text).value();
    // Removes one verdict key from the parsed document. Its member defaults to false, so a lenient
    // decoder would read the gap as a refusal instead of reporting an incomplete record.
    std::erase_if(*document.asObject(), [](const auto& member) { return member.first == "independentQAVerdictAccepted"; });
    EXPECT_FALSE(json::fromValue<Record>(document).ok());

    std::string unknownArtifact = text;
    // The length 13 is the eleven characters of runtime_log plus its two quotes. The quotes keep
    // the search on the raw artifact value, and the result stays well-formed JSON with an unknown
    // enum value.
    unknownArtifact.replace(unknownArtifact.find("\"runtime_log\""), 13, "\"runtime_logs\"");
    EXPECT_FALSE(json::decode<Record>(unknownArtifact).ok());
}

// Each row states the full blocker list, so a fault that trips two rules names both. Rows with an
// empty list mark variations that must be accepted.
TEST(OperatorProfileEvidenceAcceptance, EachFaultYieldsItsBlocker) {
    struct Case {
        const char* name;
        std::function<Record(EvidenceArchiveFixture&)> make;
        Blockers expected;
    };
    // Alters a finished record, so digests that depend on the edited part stay as they were unless
    // the edit updates them too. The change is captured by copy because the returned lambda
    // outlives this call.
    const auto edit = [](std::function<void(Record&)> change) {
        return [change](EvidenceArchiveFixture& f) {
            Record r = f.record();
            change(r);
            return r;
        };
    };
    // Alters the fixture before it builds the record, so the digests are made from the altered
    // content and only the rule under test objects.
    const auto withMembers = [](std::function<void(EvidenceArchiveFixture&)> change) {
        return [change](EvidenceArchiveFixture& f) {
            change(f);
            return f.record();
        };
    };
    const Case cases[] = {
        {"schema of another version", edit([](Record& r) { r.schemaVersion = "vesk.operator-profile-evidence-acceptance.v1"; }),
         {B::unsupportedSchemaVersion}},
        {"receipt schema 2", withMembers([](auto& f) { auto r = f.receipt(); r.schemaVersion = 2; f.setReceipt(r); }),
         {B::invalidReceipt}},
        {"profile hash on a built-in receipt",
         withMembers([](auto& f) { auto r = f.receipt(); r.profileHash = digestOf('1'); f.setReceipt(r); }),
         {B::profileModeBindingMismatch}},
        {"evidence archive digest upper case",
         edit([](Record& r) {
             // The same upper-case text goes into both places, so the binding still holds and only
             // the digest format is at fault.
             r.evidenceArchiveSHA256 = std::string(64, 'A');
             artifactDigest(r, A::evidenceArchive) = r.evidenceArchiveSHA256;
         }),
         {B::invalidHash}},
        {"receipt digest of other bytes",
         edit([](Record& r) { r.receiptSHA256 = digestOf('0'); artifactDigest(r, A::profileReceipt) = digestOf('0'); }),
         {B::profileReceiptHashMismatch, B::artifactHashBindingMismatch}},
        {"manifest out of name order",
         edit([](Record& r) {
             // After resealing, only the name order is wrong. The binding check looks entries up
             // by name and there are no transcripts, so it does not object.
             std::swap(r.evidenceManifest.files[0], r.evidenceManifest.files[1]);
             resealManifest(r);
         }),
         {B::invalidEvidenceManifest}},
        {"manifest digest of another manifest",
         edit([](Record& r) { r.evidenceManifestSHA256 = digestOf('0'); artifactDigest(r, A::evidenceManifest) = digestOf('0'); }),
         {B::evidenceManifestHashMismatch}},
        {"runtime log digest differs from its entry", edit([](Record& r) { artifactDigest(r, A::runtimeLog) = digestOf('0'); }),
         {B::artifactHashBindingMismatch}},
        {"owner approval placeholder", edit([](Record& r) { r.ownerApprovalReference = "approval-placeholder"; }),
         {B::missingOwnerApproval}},
        {"profile-specific evidence", edit([](Record& r) { r.profileSpecificEvidenceValidated = false; }),
         {B::profileSpecificEvidenceNotValidated}},
        {"desktop visual", edit([](Record& r) { r.desktopVisualVerificationAccepted = false; }),
         {B::desktopVisualVerificationMissing}},
        {"compact visual", edit([](Record& r) { r.compactVisualVerificationAccepted = false; }),
         {B::compactVisualVerificationMissing}},
        {"security verdict", edit([](Record& r) { r.independentSecurityVerdictAccepted = false; }),
         {B::independentSecurityVerdictMissing}},
        {"QA verdict", edit([](Record& r) { r.independentQAVerdictAccepted = false; }), {B::independentQAVerdictMissing}},
        {"an artifact listed twice, the same digest both times",
         edit([](Record& r) { r.artifactHashes.push_back(r.artifactHashes.front()); }),
         {B::artifactHashSetMismatch, B::artifactHashBindingMismatch}},
        {"an artifact listed twice, the second digest the right one",
         edit([](Record& r) {
             // The wrong digest goes in front because the evaluator keeps the first entry of a
             // repeated artifact; the correct one further on must not rescue the record.
             r.artifactHashes.insert(r.artifactHashes.begin(), {A::runtimeLog, digestOf('0')});
         }),
         {B::artifactHashSetMismatch, B::artifactHashBindingMismatch}},
        {"a name outside the allowed set",
         withMembers([](auto& f) { f.members()["notes.txt"] = {"x"}; }), {B::invalidEvidenceManifest}},
        {"a transcript name with a parent step",
         withMembers([](auto& f) { f.members()["diagnostic-..runtime_tail.txt"] = {"x"}; }),
         // The record still lists it among the transcripts, which the evaluator does not.
         {B::invalidEvidenceManifest, B::artifactHashBindingMismatch}},
        {"a transcript name of any other recipe text is a transcript",
         withMembers([](auto& f) { f.members()["diagnostic-anything at all.txt"] = {"x"}; }), {}},
        {"a required member missing",
         edit([](Record& r) {
             // Both the manifest rule and the binding rule look for the required members, so one
             // missing file yields two blockers. The binding check must report this without
             // reaching its throwing lookup.
             std::erase_if(r.evidenceManifest.files, [](const auto& file) { return file.filename == "dns.log"; });
             resealManifest(r);
         }),
         {B::invalidEvidenceManifest, B::artifactHashBindingMismatch}},
        {"the capture without its metadata",
         edit([](Record& r) {
             // Position 1 keeps the list sorted, since "downstream-capture.pcap" comes after
             // "dns.log" and before the names that follow. Only the missing metadata is therefore
             // at fault, and both the manifest and the binding check require the pair.
             r.evidenceManifest.files.insert(r.evidenceManifest.files.begin() + 1, {"downstream-capture.pcap", digestOf('5')});
             resealManifest(r);
         }),
         {B::invalidEvidenceManifest, B::artifactHashBindingMismatch}},
        {"the manifest of another session",
         edit([](Record& r) { r.evidenceManifest.sessionID = "vesk-other"; resealManifest(r); }),
         {B::invalidEvidenceManifest}},
        {"a name listed twice",
         edit([](Record& r) {
             // The copy sits beside its original, so the list still counts as sorted and it is the
             // duplicate rule that has to object.
             r.evidenceManifest.files.insert(r.evidenceManifest.files.begin(), r.evidenceManifest.files.front());
             resealManifest(r);
         }),
         {B::invalidEvidenceManifest, B::artifactHashBindingMismatch}},
        {"an empty file list",
         edit([](Record& r) { r.evidenceManifest.files.clear(); resealManifest(r); }),
         {B::invalidEvidenceManifest, B::artifactHashBindingMismatch}},
        {"transcripts with their artifact digest",
         withMembers([](auto& f) { f.addTranscript("session_status"); }), {}},
        {"an artifact digest for transcripts that are not there",
         edit([](Record& r) { r.artifactHashes.push_back({A::diagnosticsTranscript, digestOf('7')}); }),
         {B::artifactHashBindingMismatch}},
        {"a capture digest for a capture that is not there",
         edit([](Record& r) { r.artifactHashes.push_back({A::boundedCapture, digestOf('7')}); }),
         {B::artifactHashBindingMismatch}},
    };
    // Every row gets a fresh fixture, because some rows change the fixture itself and would
    // otherwise affect the next.
    for (const Case& c : cases) {
        EvidenceArchiveFixture fixture;
        EXPECT_EQ(blockersOf(c.make(fixture)), c.expected) << c.name;
    }

    // Transcripts exported, their digest left out of the record.
    EvidenceArchiveFixture fixture;
    fixture.addTranscript("recent_dns_decisions");
    Record record = fixture.record();
    // The evaluator still expects a transcript digest because the manifest lists one, so leaving
    // the entry out is caught as well as adding a surplus one.
    std::erase_if(record.artifactHashes, [](const auto& entry) { return entry.artifact == A::diagnosticsTranscript; });
    EXPECT_EQ(blockersOf(record), Blockers{B::artifactHashBindingMismatch});
}

// Shows that no failed check stops a later one. Several edits do double duty, so fewer edits than
// blockers are needed.
TEST(OperatorProfileEvidenceAcceptance, EveryFaultAtOnceYieldsAllFifteenInOrder) {
    EvidenceArchiveFixture fixture;
    Record r = fixture.record();
    r.schemaVersion = "v2";
    r.receipt.schemaVersion = 2;  // also breaks the receipt digest
    // Built-in profiles are fixed at version 1, so this alone breaks the profile binding.
    r.receipt.profileVersion = 2;
    // Repeating an entry raises the set blocker and also makes the binding comparison fail.
    r.artifactHashes.push_back(r.artifactHashes.front());
    // This is too short to be a digest, and it no longer equals the archive's artifact entry
    // either.
    r.evidenceArchiveSHA256 = "A";
    // The swap also breaks the name order, which makes the manifest itself invalid.
    std::swap(r.evidenceManifest.files[0], r.evidenceManifest.files[1]);  // manifest digest no longer matches
    r.ownerApprovalReference = "";
    r.profileSpecificEvidenceValidated = r.desktopVisualVerificationAccepted = r.compactVisualVerificationAccepted = false;
    r.independentSecurityVerdictAccepted = r.independentQAVerdictAccepted = false;

    const auto report = OperatorProfileEvidenceAcceptanceBoundary::evaluate(r);
    // Comparing with all enum cases means a blocker that is added without a check, or checked out
    // of declaration order, fails here.
    const auto all = allCases<B>();
    EXPECT_EQ(report.blockers, Blockers(all.begin(), all.end()));
    EXPECT_EQ(report.blockers.size(), 15u);
    // The identity fields and the decision digest must be filled in even when everything is
    // blocked, so that a rejection can be traced to its input.
    EXPECT_EQ(report.profileID, "first-forensic-profile");
    EXPECT_EQ(report.sessionID, fixture.sessionID());
    EXPECT_TRUE(StableHash::isHexDigest(report.decisionInputSHA256));
    EXPECT_FALSE(report.acceptedForProfileEvidenceOnly());
}

// Crosses modes with identifiers, versions, hashes and tiers. Most rejected rows differ from an
// accepted one in a single property, which shows that each property is needed by itself.
TEST(OperatorProfileEvidenceAcceptance, ReceiptModesAndTiers) {
    using M = ProfileEffectMode;
    using T = OperatorTrustTier;
    struct Case {
        const char* name;
        M mode;
        std::string id;
        std::int64_t version;
        std::optional<std::string> hash;
        T tier;
        bool accepted;
    };
    // Taken from the policy and not written out as a literal, so the test compares against the
    // same source as the evaluator.
    const std::string rfc1918 = OperatorLocalNetworkRuntimePolicy::builtInRFC1918ProfileHash();
    const Case cases[] = {
        {"apple activation built in", M::appleActivation, "first-forensic-profile", 1, {}, T::builtIn, true},
        {"apple activation version 2", M::appleActivation, "first-forensic-profile", 2, {}, T::builtIn, false},
        {"apple activation with a hash", M::appleActivation, "first-forensic-profile", 1, digestOf('1'), T::builtIn, false},
        {"apple activation official", M::appleActivation, "first-forensic-profile", 1, {}, T::official, false},
        {"apple activation under the full internet id", M::appleActivation, "full-internet-ipv4", 1, {}, T::builtIn, false},
        {"full internet built in", M::fullInternetIPv4, "full-internet-ipv4", 1, {}, T::builtIn, true},
        {"full internet with a hash", M::fullInternetIPv4, "full-internet-ipv4", 1, digestOf('1'), T::builtIn, false},
        {"local built in", M::localSelectedNetworks, "local-network-rfc1918", 1, rfc1918, T::builtIn, true},
        {"local built in without its hash", M::localSelectedNetworks, "local-network-rfc1918", 1, {}, T::builtIn, false},
        {"local built in with another hash", M::localSelectedNetworks, "local-network-rfc1918", 1, digestOf('1'), T::builtIn, false},
        {"local built-in id signed official", M::localSelectedNetworks, "local-network-rfc1918", 1, rfc1918, T::official, false},
        {"local signed official", M::localSelectedNetworks, "lab-local", 3, digestOf('1'), T::official, true},
        {"local signed version 0", M::localSelectedNetworks, "lab-local", 0, digestOf('1'), T::official, false},
        {"local signed upper-case hash", M::localSelectedNetworks, "lab-local", 1, std::string(64, 'F'), T::official, false},
        {"local signed reusing a built-in id", M::localSelectedNetworks, "full-internet-ipv4", 1, digestOf('1'), T::official, false},
        {"local signed built-in tier", M::localSelectedNetworks, "lab-local", 1, digestOf('1'), T::builtIn, false},
        {"allowlist signed official", M::serviceAllowlist, "lab-services", 1, digestOf('1'), T::official, true},
        {"allowlist organization", M::serviceAllowlist, "lab-services", 1, digestOf('1'), T::organization, false},
        {"allowlist local untrusted", M::serviceAllowlist, "lab-services", 1, digestOf('1'), T::localUntrusted, false},
        {"allowlist without a hash", M::serviceAllowlist, "lab-services", 1, {}, T::official, false},
        {"allowlist reusing a built-in id", M::serviceAllowlist, "first-forensic-profile", 1, digestOf('1'), T::official, false},
    };
    for (const Case& c : cases) {
        EvidenceArchiveFixture fixture;
        OperatorSessionProfileReceipt receipt = fixture.receipt();
        receipt.profileMode = c.mode;
        receipt.profileID = c.id;
        receipt.profileVersion = c.version;
        receipt.profileHash = c.hash;
        receipt.trustTier = c.tier;
        // Passing the receipt through the fixture keeps its digests in step with the edit, so a
        // rejected row yields the profile binding blocker and nothing else.
        fixture.setReceipt(receipt);
        EXPECT_EQ(blockersOf(fixture.record()), c.accepted ? Blockers{} : Blockers{B::profileModeBindingMismatch}) << c.name;
    }
}

// Pins the reference rule through the receipt: empty text, a leading space, line breaks and
// placeholder words are refused, while an inner space is accepted. Case does not matter for the
// placeholder word, as "Placeholder-session" shows.
TEST(OperatorProfileEvidenceAcceptance, ReceiptReferencesFollowTheUsableReferenceRule) {
    struct Case {
        std::string sessionID;
        std::string verifiedAt;
        bool accepted;
    };
    const Case cases[] = {
        {"vesk-1", "", false},
        {"vesk-1", " 2026-03-01T12:00:00Z", false},
        {"vesk-1", "2026-03-01T12:00:00Z\n", false},
        {"vesk-1", "2026-03-01\nT12:00:00Z", false},
        {"vesk-1", "placeholder", false},
        {"vesk-1", "review_required", false},
        {"vesk-1", "<verified at the lab>", true},  // angle brackets are a real reference here
        {"vesk\n1", "2026-03-01T12:00:00Z", false},
        {"Placeholder-session", "2026-03-01T12:00:00Z", false},
        {"vesk 1", "2026-03-01T12:00:00Z", true},
    };
    for (const Case& c : cases) {
        EvidenceArchiveFixture fixture;
        OperatorSessionProfileReceipt receipt = fixture.receipt();
        receipt.sessionID = c.sessionID;
        receipt.verifiedAt = c.verifiedAt;
        // Set before the record is built so that the manifest carries the same session identifier;
        // otherwise the session comparison would add an invalid manifest blocker.
        fixture.setReceipt(receipt);
        EXPECT_EQ(blockersOf(fixture.record()), c.accepted ? Blockers{} : Blockers{B::invalidReceipt})
            << c.sessionID << " / " << c.verifiedAt;
    }
}

// The bad values separate length from alphabet: some have 63 or 65 characters, while others have
// the full 64 with an upper-case letter, a space or a "g" among them. The empty string is refused
// too.
TEST(OperatorProfileEvidenceAcceptance, DigestsMustBeExactlySixtyFourLowerCaseHexDigits) {
    const std::string good = digestOf('e');
    for (const std::string& bad : {std::string(64, 'E'), good.substr(1), good + "e", good + "\n", " " + good.substr(1),
                                   std::string(63, 'e') + "g", std::string()}) {
        {
            EvidenceArchiveFixture fixture;
            Record record = fixture.record();
            record.evidenceArchiveSHA256 = bad;
            // Kept equal to the record's field so that the binding comparison passes and the
            // format rule stands alone.
            artifactDigest(record, A::evidenceArchive) = bad;
            EXPECT_EQ(blockersOf(record), Blockers{B::invalidHash}) << bad;
        }
        // A manifest entry: the manifest digest and binding follow the edit.
        EvidenceArchiveFixture fixture;
        Record record = fixture.record();
        // The report file is chosen because no artifact digest stands for it. Changing its entry
        // leaves the binding intact, whereas a bad digest on "runtime.log" would raise a second
        // blocker.
        for (auto& file : record.evidenceManifest.files)
            if (file.filename == "forensic-report.md") file.sha256 = bad;
        resealManifest(record);
        EXPECT_EQ(blockersOf(record), Blockers{B::invalidHash}) << bad;
    }
}

// The evaluator compares artifacts as a map, so their order cannot affect the verdict, but the
// decision digest covers the list as given and does change.
TEST(OperatorProfileEvidenceAcceptance, ArtifactOrderChangesOnlyTheDecisionDigest) {
    EvidenceArchiveFixture fixture;
    fixture.addCapture();
    const Record record = fixture.record();
    Record reordered = record;
    std::reverse(reordered.artifactHashes.begin(), reordered.artifactHashes.end());
    const auto before = OperatorProfileEvidenceAcceptanceBoundary::evaluate(record);
    const auto after = OperatorProfileEvidenceAcceptanceBoundary::evaluate(reordered);
    EXPECT_EQ(after.blockers, Blockers{});
    EXPECT_NE(after.decisionInputSHA256, before.decisionInputSHA256);
    // With the one expected difference evened out, comparing whole reports proves that every other
    // field is unchanged.
    auto same = after;
    same.decisionInputSHA256 = before.decisionInputSHA256;
    EXPECT_EQ(same, before);
}

}  // namespace
}  // namespace vesk

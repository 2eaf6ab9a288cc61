/*
 * Checks the set evaluation against a sound set of three packets and three records built from
 * shared fixtures. A table of changes, each applied to a fresh sound set, compares the complete
 * blocker list, so both an extra blocker and a wrong order fail. The remaining tests cover the
 * nested reports, the input hash, the JSON round trip and records given in another order than
 * their packets.
 */
#include "VeskCore/evidence/OperatorProfileEvidenceSetAcceptance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "VeskCore/evidence/testing/EvidenceArchiveFixture.hpp"

namespace vesk {
namespace {

using testing::digestOf;
using testing::EvidenceArchiveFixture;
using testing::soundPacket;
using B = OperatorProfileEvidenceSetAcceptanceBlocker;
using Blockers = std::vector<B>;
using M = ProfileEffectMode;
using Set = OperatorProfileEvidenceSetAcceptance;

// An accepted record bound to the packet: its session, profile and owner approval.
OperatorProfileEvidenceAcceptance recordFor(const OperatorProfileValidationPacketReadinessEvidence& packet, char archiveDigit) {
    EvidenceArchiveFixture fixture(packet.binding.profileMode);
    OperatorSessionProfileReceipt receipt = fixture.receipt();
    // The session goes into the receipt before the record is built from it. Changing it on a
    // finished record gets the record itself blocked, as the case with two records of one session
    // shows.
    receipt.sessionID = packet.binding.sessionID;
    fixture.setReceipt(receipt);
    // The digit decides the archive hash, so two records built with the same digit count as one
    // archive.
    OperatorProfileEvidenceAcceptance record = fixture.record(digestOf(archiveDigit));
    // The approval is a field of the record, not of the receipt, so it is set once the record
    // exists.
    record.ownerApprovalReference = packet.binding.ownerApprovalReference;
    return record;
}

// The order of the modes matters to the tests below, which address entries by index: 0 is apple
// activation, 1 full internet, 2 local networks.
Set soundSet() {
    Set set{std::string(OperatorProfileEvidenceSetAcceptanceSchema::version), {}, {}};
    char digit = '1';
    for (M mode : {M::appleActivation, M::fullInternetIPv4, M::localSelectedNetworks}) {
        set.packetReadiness.push_back(soundPacket(mode));
        // The packet must be pushed first, because back() is the packet this record binds to. The
        // postfix increment hands out '1', '2' and '3', which keeps the archive hashes distinct.
        set.profileEvidence.push_back(recordFor(set.packetReadiness.back(), digit++));
    }
    return set;
}

// Besides the empty blocker list, this pins that the nested reports equal those of calling the two
// gates directly, so the set evaluation neither alters nor reorders them.
TEST(OperatorProfileEvidenceSetAcceptance, ThreeBoundRecordsPass) {
    const Set set = soundSet();
    const auto report = OperatorProfileEvidenceSetAcceptanceBoundary::evaluate(set);
    EXPECT_EQ(report.blockers, Blockers{});
    EXPECT_TRUE(report.acceptedForOPUX7ProfileSpecificEvidenceOnly());
    EXPECT_FALSE(report.executionAuthorizedByModel());
    EXPECT_EQ(report.packetReadinessReport, OperatorProfileValidationPacketSetReadinessBoundary::evaluate(set.packetReadiness));
    ASSERT_EQ(report.evidenceReports.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(report.evidenceReports[i], OperatorProfileEvidenceAcceptanceBoundary::evaluate(set.profileEvidence[i]));
    // Ties the report's hash to the stable hash of the whole set, so a caller holding the same
    // input can recompute it.
    EXPECT_EQ(report.decisionInputSHA256, StableHash::hash(set).value());
    EXPECT_EQ(json::decode<Set>(json::encode(set).value()).value(), set);
}

// Every expected list is complete and in check order. A change that trips several checks names all
// of them, and one that trips a single check also proves that the others stay quiet.
TEST(OperatorProfileEvidenceSetAcceptance, SetFaults) {
    struct Case {
        const char* name;
        std::function<void(Set&)> change;
        Blockers expected;
    };
    // In the placeholder case, records 0 and 1 share the same approval text, yet no duplicate is
    // expected because a placeholder is not a usable value. Both records still differ from their
    // packets, which gives the approval mismatch, and the record acceptance blocks as well.
    const Case cases[] = {
        {"empty arrays",
         [](Set& s) { s.packetReadiness.clear(); s.profileEvidence.clear(); },
         {B::unexpectedPacketReadinessCount, B::unexpectedProfileEvidenceCount, B::missingAppleActivationEvidence,
          B::missingFullInternetIPv4Evidence, B::missingLocalSelectedNetworksEvidence, B::packetSetReadinessBlocked}},
        {"another schema", [](Set& s) { s.schemaVersion = "vesk.operator-profile-evidence-set-acceptance.v2"; },
         {B::unsupportedSchemaVersion}},
        {"two apple-activation records and no local one",
         [](Set& s) {
             // The "2" yields a packet with another session and approval than the one in the set,
             // and '9' avoids the archive digits already used. The evidence modes become apple,
             // full, apple.
             auto second = recordFor(soundPacket(M::appleActivation, "2"), '9');
             s.profileEvidence[2] = second;
         },
         // The second apple record is bound to the first apple packet.
         {B::duplicateEvidenceProfileMode, B::missingLocalSelectedNetworksEvidence, B::readinessEvidenceSessionMismatch,
          B::readinessEvidenceOwnerApprovalMismatch}},
        {"a service-allowlist record in place of the local one",
         [](Set& s) {
             // This mode has no packet in the set, so the binding step skips the record. The count
             // is still three and no mode repeats, which leaves the missing local record as the
             // sole blocker.
             EvidenceArchiveFixture fixture(M::serviceAllowlist, "service-1");
             s.profileEvidence[2] = fixture.record(digestOf('9'));
         },
         {B::missingLocalSelectedNetworksEvidence}},
        {"four records", [](Set& s) { s.profileEvidence.push_back(recordFor(soundPacket(M::serviceAllowlist), '9')); },
         {B::unexpectedProfileEvidenceCount}},
        {"a repeated packet mode after the binding one",
         [](Set& s) { s.packetReadiness.push_back(soundPacket(M::appleActivation, "2")); },
         {B::unexpectedPacketReadinessCount, B::duplicateReadinessProfileMode}},
        {"a repeated packet mode before the binding one: the first binds",
         [](Set& s) { s.packetReadiness.insert(s.packetReadiness.begin(), soundPacket(M::appleActivation, "2")); },
         {B::unexpectedPacketReadinessCount, B::duplicateReadinessProfileMode, B::readinessEvidenceSessionMismatch,
          B::readinessEvidenceOwnerApprovalMismatch}},
        {"two records of one session",
         [](Set& s) {
             // One assignment trips three checks: the sessions now repeat, record 1 fails its own
             // acceptance, and its session no longer equals that of packet 1.
             s.profileEvidence[1].receipt.sessionID = s.profileEvidence[0].receipt.sessionID;
         },
         {B::duplicateEvidenceSessionID, B::profileEvidenceAcceptanceBlocked, B::readinessEvidenceSessionMismatch}},
        {"two records of one archive",
         [](Set& s) { s.profileEvidence[1] = recordFor(s.packetReadiness[1], '1'); },
         {B::duplicateEvidenceArchiveHash}},
        {"two placeholder approvals are no duplicate",
         [](Set& s) { s.profileEvidence[0].ownerApprovalReference = s.profileEvidence[1].ownerApprovalReference = "PLACEHOLDER"; },
         {B::profileEvidenceAcceptanceBlocked, B::readinessEvidenceOwnerApprovalMismatch}},
        {"two records of one approval",
         [](Set& s) { s.profileEvidence[1].ownerApprovalReference = s.profileEvidence[0].ownerApprovalReference; },
         {B::duplicateEvidenceOwnerApprovalReference, B::readinessEvidenceOwnerApprovalMismatch}},
        {"a packet that is not ready",
         [](Set& s) { s.packetReadiness[0].binding.sourceCommit = ""; },
         {B::packetSetReadinessBlocked}},
        {"a record that is not accepted",
         [](Set& s) { s.profileEvidence[1].independentQAVerdictAccepted = false; },
         {B::profileEvidenceAcceptanceBlocked}},
        {"a packet hash where the record has none",
         [](Set& s) { s.packetReadiness[0].binding.profileHash = digestOf('c'); },
         {B::packetSetReadinessBlocked, B::readinessEvidenceProfileMismatch}},
        {"a record of another profile version than its packet",
         [](Set& s) { s.packetReadiness[1].binding.profileVersion = 2; },
         {B::packetSetReadinessBlocked, B::readinessEvidenceProfileMismatch}},
        {"a record of another session than its packet",
         [](Set& s) { s.packetReadiness[1] = soundPacket(M::fullInternetIPv4, "2"); },
         {B::readinessEvidenceSessionMismatch, B::readinessEvidenceOwnerApprovalMismatch}},
        {"approval references compare exactly",
         [](Set& s) { s.profileEvidence[2].ownerApprovalReference = "APPROVAL-LOCAL-1"; },
         {B::readinessEvidenceOwnerApprovalMismatch}},
    };
    // A new sound set per case keeps one change from leaking into the next, and the case name in
    // each message tells which row failed.
    for (const Case& c : cases) {
        Set set = soundSet();
        c.change(set);
        const auto report = OperatorProfileEvidenceSetAcceptanceBoundary::evaluate(set);
        EXPECT_EQ(report.blockers, c.expected) << c.name;
        EXPECT_EQ(report.schemaVersion, OperatorProfileEvidenceSetAcceptanceSchema::version) << c.name;
        // Holds for wrong counts too: the empty case expects no evidence reports and the
        // four-record case expects four.
        EXPECT_EQ(report.evidenceReports.size(), set.profileEvidence.size()) << c.name;
    }
}

// Only the records are reversed, so record 0 now stands opposite a packet of another mode. No
// blocker is expected, which shows that binding goes by mode.
TEST(OperatorProfileEvidenceSetAcceptance, ReportsFollowTheRecordOrder) {
    Set set = soundSet();
    std::reverse(set.profileEvidence.begin(), set.profileEvidence.end());
    const auto report = OperatorProfileEvidenceSetAcceptanceBoundary::evaluate(set);
    EXPECT_EQ(report.blockers, Blockers{});
    ASSERT_EQ(report.evidenceReports.size(), 3u);
    EXPECT_EQ(report.evidenceReports[0].profileMode, M::localSelectedNetworks);
    EXPECT_EQ(report.evidenceReports[2].profileMode, M::appleActivation);
    // The order of the records is part of the hashed input, so two sets with equal verdicts and
    // equal contents still get different hashes when their records are ordered differently.
    EXPECT_NE(report.decisionInputSHA256, OperatorProfileEvidenceSetAcceptanceBoundary::evaluate(soundSet()).decisionInputSHA256);
}

}  // namespace
}  // namespace vesk

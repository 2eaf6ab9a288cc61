/*
 * Exercises the set evaluation and its duplicate helper from a base set of three sound packets,
 * one for each required mode. The tests change a field, add packets or swap them, then compare the
 * exact blocker list, so an unexpected extra blocker fails them as surely as a missing one. Later
 * tests cover the text comparison rules, the effect of packet order and the JSON round trip.
 */
#include "VeskCore/acceptance-gates/OperatorProfileValidationPacketSetReadiness.hpp"

#include <gtest/gtest.h>

#include "VeskCore/acceptance-gates/testing/AcceptanceGateFixtures.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {
namespace {

using testing::soundPacket;
using Blocker = OperatorProfileValidationPacketSetBlocker;
using Evidence = OperatorProfileValidationPacketReadinessEvidence;
using Mode = ProfileEffectMode;
namespace boundary = OperatorProfileValidationPacketSetReadinessBoundary;

// This is the smallest set that passes: with any one of these packets removed, its mode would be
// missing. Each call builds fresh packets, so tests may change them freely.
std::vector<Evidence> soundSet() {
    return {soundPacket(Mode::appleActivation), soundPacket(Mode::fullInternetIPv4),
            soundPacket(Mode::localSelectedNetworks)};
}

// Sets one binding field and re-derives the phrase, so the packet stays sound.
void setField(Evidence& e, std::string OperatorProfileValidationPacketBinding::*field, std::string value) {
    // The field must be set before the phrase is derived, because the phrase is computed from the
    // whole binding. The value comes in as a copy, so moving it leaves the packet it was taken
    // from intact.
    e.binding.*field = std::move(value);
    e.binding.ownerApprovalPhrase = OperatorProfileValidationPacketReadinessBoundary::expectedOwnerApprovalPhrase(e.binding);
}

// With no packets the duplicate checks and the packet check have nothing to find, so the mode
// checks alone speak.
TEST(ProfileValidationPacketSetReadiness, EmptySetMissesExactlyTheThreeRequiredModes) {
    const auto report = boundary::evaluate({});
    EXPECT_EQ(report.blockers,
              (std::vector<Blocker>{Blocker::missingAppleActivationPacket, Blocker::missingFullInternetIPv4Packet,
                                    Blocker::missingLocalSelectedNetworksPacket}));
    EXPECT_TRUE(report.packetReports.empty());
    EXPECT_FALSE(report.readyForOPUX7ProfileSpecificReviewOnly());
    // Pins the exact text: key order, blocker spellings and the seal, which for an empty set is
    // the hash of "[]" and not an empty string.
    EXPECT_EQ(testing::jsonOf(report),
              R"({"schemaVersion":"vesk.operator-profile-validation-packet-readiness.v1","blockers":[)"
              R"("missing_apple_activation_packet","missing_full_internet_ipv4_packet",)"
              R"("missing_local_selected_networks_packet"],"packetReports":[],"decisionInputSHA256":")" +
                  StableHash::hashString("[]") + R"("})");
}

TEST(ProfileValidationPacketSetReadiness, SoundSetsAreReady) {
    std::vector<Evidence> set = soundSet();
    EXPECT_TRUE(boundary::evaluate(set).readyForOPUX7ProfileSpecificReviewOnly());
    // A mode outside the required three is accepted and adds no blocker.
    set.push_back(soundPacket(Mode::serviceAllowlist));
    // A second packet for the same mode is allowed too; the "2" gives it identifiers of its own,
    // so no duplicate check fires.
    set.push_back(soundPacket(Mode::appleActivation, "2"));
    const auto report = boundary::evaluate(set);
    EXPECT_TRUE(report.blockers.empty());
    // Three base packets plus two added make five. This is an assertion that stops the test, since
    // index 4 is read next.
    ASSERT_EQ(report.packetReports.size(), 5u);
    EXPECT_EQ(report.packetReports[4].packetID, "OPUX-7-APPLE-2");
}

// Only the packet blocker is expected: the full-internet mode is still present in the binding, so
// it is not reported missing as well.
TEST(ProfileValidationPacketSetReadiness, BlockedPacketStillCountsForItsMode) {
    std::vector<Evidence> set = soundSet();
    set[1].binding.qaReviewReference = "";
    EXPECT_EQ(boundary::evaluate(set).blockers, std::vector<Blocker>{Blocker::packetReadinessBlocked});
}

TEST(ProfileValidationPacketSetReadiness, SharedValuesAcrossPackets) {
    using Binding = OperatorProfileValidationPacketBinding;
    std::vector<Evidence> session = soundSet();
    // Going through setField keeps packet 2 sound on its own, so the shared session is the only
    // thing left to report.
    setField(session[2], &Binding::sessionID, session[0].binding.sessionID);
    EXPECT_EQ(boundary::evaluate(session).blockers, std::vector<Blocker>{Blocker::duplicateSessionID});

    std::vector<Evidence> two = soundSet();
    setField(two[1], &Binding::ownerApprovalReference, two[0].binding.ownerApprovalReference);
    // Two fields are shared by the same pair of packets, and each gives its own blocker, in check
    // order.
    setField(two[1], &Binding::beforeStateEvidenceReference, two[0].binding.beforeStateEvidenceReference);
    EXPECT_EQ(boundary::evaluate(two).blockers,
              (std::vector<Blocker>{Blocker::duplicateOwnerApprovalReference,
                                    Blocker::duplicateBeforeStateEvidenceReference}));

    // Empty and placeholder references never count as shared; the packets report them.
    std::vector<Evidence> placeholders = soundSet();
    setField(placeholders[0], &Binding::packetReference, "");
    setField(placeholders[1], &Binding::packetReference, "");
    setField(placeholders[2], &Binding::packetReference, "placeholder-ref");
    // emplace_back returns a reference to the new fourth packet, which is edited at once, before
    // the vector can grow again. Its "2" keeps its other identifiers apart from those of the first
    // packet.
    setField(placeholders.emplace_back(soundPacket(Mode::appleActivation, "2")), &Binding::packetReference,
             "PlaceHolder-ref");
    EXPECT_EQ(boundary::evaluate(placeholders).blockers, std::vector<Blocker>{Blocker::packetReadinessBlocked});
}

TEST(ProfileValidationPacketSetReadiness, DuplicateTestComparesCountableValuesAsTheyStand) {
    struct Case {
        std::vector<std::string> values;
        bool duplicate;
    };
    // The rows "REVIEW_REQUIRED" and "x-placeholder" mark the limit of the filter: only the word
    // PLACEHOLDER, in any case and anywhere in the value, takes a value out of the comparison.
    const Case cases[] = {
        {{"a", "b", "a"}, true},
        {{"ref", "REF"}, false},
        {{"ref", "ref "}, false},
        {{"", ""}, false},
        {{"x-placeholder", "x-placeholder"}, false},
        {{"ref ", "ref "}, true},           // padded values are countable
        {{"REVIEW_REQUIRED", "REVIEW_REQUIRED"}, true},
        {{"a\nb", "a\nb"}, true},
        {{}, false},
    };
    // The rows share one expectation, so the values are printed to show which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(boundary::hasDuplicateUsableValues(c.values), c.duplicate) << ::testing::PrintToString(c.values);
}

TEST(ProfileValidationPacketSetReadiness, ReorderingChangesOnlyReportOrderAndSeal) {
    std::vector<Evidence> set = soundSet();
    // Makes one packet differ from the rest, so its report can be followed from index 0 to index 2
    // across the swap.
    set[0].schemaVersion = "wrong";
    const auto before = boundary::evaluate(set);
    std::swap(set[0], set[2]);
    const auto after = boundary::evaluate(set);
    EXPECT_EQ(before.blockers, after.blockers);
    EXPECT_EQ(before.packetReports[0], after.packetReports[2]);
    EXPECT_NE(before.decisionInputSHA256, after.decisionInputSHA256);
    // The set report takes its version from the constant, even though one packet carries "wrong".
    EXPECT_EQ(after.schemaVersion, OperatorProfileValidationPacketReadinessSchema::version);
}

TEST(ProfileValidationPacketSetReadiness, SetDecodesFromABareArray) {
    const std::vector<Evidence> set = soundSet();
    const auto decoded = json::decode<std::vector<Evidence>>(testing::jsonOf(set));
    // Decoding may yield nothing, so this must stop the test before the result is dereferenced.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(boundary::evaluate(*decoded), boundary::evaluate(set));
    const auto report = json::decode<OperatorProfileValidationPacketSetReadinessReport>(
        testing::jsonOf(boundary::evaluate(set)));
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, boundary::evaluate(set));
    // "duplicate_packet" is not one of the blocker spellings, the nearest being
    // "duplicate_packet_id", and one unknown name makes the whole decode fail.
    EXPECT_FALSE(json::decode<OperatorProfileValidationPacketSetReadinessReport>(
        R"({"schemaVersion":"s","blockers":["duplicate_packet"],"packetReports":[],"decisionInputSHA256":""})"));
}

}  // namespace
}  // namespace vesk

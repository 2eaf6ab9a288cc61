/*
 * Pins how a snapshot is built, encoded, decoded and compared. Building from named fields and
 * decoding from JSON are two ways in, and both must give equal snapshots for equal data, so the
 * interface candidates end up sorted on either path. Devices and blocking reasons keep the order
 * they were given in, and that order counts in equality. The remaining tests fix which keys may be
 * absent and which kind of error each bad document gives.
 */
#include "VeskCore/contract/OperatorPreflightSnapshot.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Strings = std::vector<std::string>;
using Kind = json::DecodeError::Kind;

TEST(OperatorPreflightSnapshot, CandidatesAreSortedWhenBuiltAndWhenDecoded) {
    OperatorPreflightSnapshot built({.macReady = true,
                                     .defaultRouteInterface = "en0",
                                     .phoneInterfaceCandidates = {"en7", "en10", "anpi0"},
                                     .connectedIPhoneDetected = true,
                                     .connectedDevice = OperatorUSBDeviceIdentity({.udid = "U"}),
                                     .connectedDevices = {OperatorUSBDeviceIdentity({.udid = "U"})},
                                     .internetSharingActive = false,
                                     .internetSharingState = OperatorInternetSharingState::inactive});
    // The sort compares text, not interface numbers: "en10" comes before "en7" because '1' is less
    // than '7'.
    EXPECT_EQ(built.phoneInterfaceCandidates(), (Strings{"anpi0", "en10", "en7"}));

    // The candidates stand in the same unsorted order as above, so the equality below holds only
    // if decoding sorts them too.
    auto decoded = json::decode<OperatorPreflightSnapshot>(
        R"({"macReady":true,"defaultRouteInterface":"en0","phoneInterfaceCandidates":["en7","en10","anpi0"],)"
        R"("connectedIPhoneDetected":true,"connectedDevice":{"udid":"U"},"connectedDevices":[{"udid":"U"}],)"
        R"("internetSharingActive":false,"internetSharingState":"inactive","blockingReasons":[]})");
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(*decoded, built);
}

TEST(OperatorPreflightSnapshot, AbsentStateIsUnknownAndIsNotReconciledWithTheFlag) {
    // Only the flag is set. The state stays unknown instead of being derived as active, so the two
    // may disagree.
    OperatorPreflightSnapshot built({.internetSharingActive = true});
    EXPECT_EQ(built.internetSharingState(), OperatorInternetSharingState::unknown);
    EXPECT_TRUE(built.internetSharingActive());
}

TEST(OperatorPreflightSnapshot, EncodingOmitsAbsentOptionalsWritesEmptyListsAndRoundTrips) {
    // The reasons are given in descending order to show that neither building nor encoding sorts
    // them.
    OperatorPreflightSnapshot snapshot({.blockingReasons = {"b", "a"}});
    const std::string text = *json::encode(snapshot);
    // The default route and the single connected device have no key at all, while empty lists are
    // still written as [].
    EXPECT_EQ(text,
              R"({"macReady":false,"phoneInterfaceCandidates":[],"connectedIPhoneDetected":false,"connectedDevices":[],)"
              R"("internetSharingActive":false,"internetSharingState":"unknown","blockingReasons":["b","a"]})");
    auto back = json::decode<OperatorPreflightSnapshot>(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, snapshot);
    // Equal snapshots give identical bytes, which the state subscription relies on.
    EXPECT_EQ(*json::encode(*back), text);
}

TEST(OperatorPreflightSnapshot, DecodingAppliesDefaultsAndRequiresTheRest) {
    // Holds the five required members without braces, so that a case below can append one more
    // member after a comma.
    const std::string base = R"("macReady":false,"phoneInterfaceCandidates":[],"connectedIPhoneDetected":false,)"
                             R"("internetSharingActive":false,"blockingReasons":[])";
    auto minimal = json::decode<OperatorPreflightSnapshot>("{" + base + "}");
    ASSERT_TRUE(minimal.ok()) << minimal.error().describe();
    // The base has no key for the device list or the sharing state; they fall back to an empty
    // list and unknown.
    EXPECT_TRUE(minimal->connectedDevices().empty());
    EXPECT_EQ(minimal->internetSharingState(), OperatorInternetSharingState::unknown);

    struct Case {
        std::string document;
        Kind kind;
    };
    // The first three documents each lack one required key. The next two carry state texts that
    // match no raw value, the first differing only in letter case. The last two hold a value of
    // the wrong JSON type.
    const std::vector<Case> failing{
        {R"({"macReady":false,"connectedIPhoneDetected":false,"internetSharingActive":false,"blockingReasons":[]})",
         Kind::keyNotFound},
        {R"({"macReady":false,"phoneInterfaceCandidates":[],"connectedIPhoneDetected":false,"internetSharingActive":false})",
         Kind::keyNotFound},
        {R"({"phoneInterfaceCandidates":[],"connectedIPhoneDetected":false,"internetSharingActive":false,"blockingReasons":[]})",
         Kind::keyNotFound},
        {"{" + base + R"(,"internetSharingState":"ACTIVE"})", Kind::dataCorrupted},
        {"{" + base + R"(,"internetSharingState":"off"})", Kind::dataCorrupted},
        {"{" + base + R"(,"defaultRouteInterface":3})", Kind::typeMismatch},
        {"{" + base + R"(,"connectedDevices":{}})", Kind::typeMismatch},
    };
    for (const auto& c : failing) {
        auto result = json::decode<OperatorPreflightSnapshot>(c.document);
        ASSERT_FALSE(result.ok()) << c.document;
        EXPECT_EQ(result.error().kind, c.kind) << c.document;
    }
}

TEST(OperatorPreflightSnapshot, OrderOfDevicesAndReasonsMatters) {
    const OperatorUSBDeviceIdentity a({.udid = "A"});
    const OperatorUSBDeviceIdentity b({.udid = "B"});
    // The same elements in swapped order make unequal snapshots, unlike the candidates, which are
    // sorted first.
    EXPECT_NE(OperatorPreflightSnapshot({.connectedDevices = {a, b}}), OperatorPreflightSnapshot({.connectedDevices = {b, a}}));
    EXPECT_NE(OperatorPreflightSnapshot({.blockingReasons = {"x", "y"}}), OperatorPreflightSnapshot({.blockingReasons = {"y", "x"}}));
}

}  // namespace
}  // namespace vesk

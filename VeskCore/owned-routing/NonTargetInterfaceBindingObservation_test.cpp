/*
 * Checks two things about the binding observation records: when a device identity counts as
 * proven, and how strictly the records decode from JSON. The decoding tests start from a fixture
 * turned into a JSON tree, or from raw text, change one thing and look at the result. Failures are
 * matched by error kind as well as by outcome, so a decode that fails for another reason does not
 * pass as the expected one.
 */
#include "VeskCore/owned-routing/NonTargetInterfaceBindingObservation.hpp"

#include <gtest/gtest.h>

#include "VeskCore/owned-routing/testing/AttestationFixtures.hpp"

namespace vesk {
namespace {

TEST(NonTargetUSBDeviceIdentity, ProvenOnlyWhenSeenTrustedAndNamed) {
    using T = NonTargetDeviceTrustState;
    struct Case {
        NonTargetUSBDeviceIdentity device;
        bool proven;
    };
    // The first two rows are proven. Each later row departs from the first in a single value, so a
    // wrong result points to one condition.
    const Case cases[] = {
        {{"dev", "iPhone15,2", "IOService:/usb", T::trusted, true}, true},
        {{" ", " ", " ", T::trusted, true}, true},  // blanks are content here
        {{"dev", "iPhone15,2", "IOService:/usb", T::untrusted, true}, false},
        {{"dev", "iPhone15,2", "IOService:/usb", T::unavailable, true}, false},
        {{"dev", "iPhone15,2", "IOService:/usb", T::trusted, false}, false},
        {{"", "iPhone15,2", "IOService:/usb", T::trusted, true}, false},
        {{"dev", "", "IOService:/usb", T::trusted, true}, false},
        {{"dev", "iPhone15,2", "", T::trusted, true}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.device.availabilityAndTrustProven(), c.proven) << *json::encode(c.device);
}

TEST(NonTargetInterfaceBindingCollectorObservation, JsonNestsRecordsAndRequiresEveryKey) {
    const auto observation = testing::observation();
    const json::Value tree = *json::toValue(observation);
    EXPECT_NE(tree.find("selectedDevice")->asObject(), nullptr);
    EXPECT_NE(tree.find("selectedInterface")->asObject(), nullptr);
    EXPECT_EQ(*tree.find("selectedDevice")->find("trustState")->asString(), "trusted");
    EXPECT_EQ(*tree.find("rawIdentifierExportRequested")->asBool(), false);

    // A key the record does not know is skipped: the decoded value still equals the original
    // observation.
    json::Value extra = tree;
    extra.asObject()->emplace_back("collectorNotes", "ignored");
    auto decoded = json::fromValue<NonTargetInterfaceBindingCollectorObservation>(extra);
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(*decoded, observation);

    // Each round copies the full tree and drops one top-level key, so exactly one key is absent at
    // a time. The keys inside the nested records are not tried here.
    for (const auto& [key, value] : *tree.asObject()) {
        json::Value without = tree;
        std::erase_if(*without.asObject(), [&](const auto& member) { return member.first == key; });
        auto result = json::fromValue<NonTargetInterfaceBindingCollectorObservation>(without);
        ASSERT_FALSE(result.ok()) << key;
        EXPECT_EQ(result.error().kind, json::DecodeError::Kind::keyNotFound) << key;
    }
}

TEST(NonTargetDeviceTrustState, DecodesOnlyTheExactRawTexts) {
    EXPECT_EQ(enumFromRaw<NonTargetDeviceTrustState>("untrusted"), NonTargetDeviceTrustState::untrusted);
    // A change of case or one trailing blank is enough to miss; the text is neither folded nor
    // trimmed.
    for (const char* text : {"Trusted", "TRUSTED", "trusted "}) EXPECT_FALSE(enumFromRaw<NonTargetDeviceTrustState>(text)) << text;
    // Inside a record the same bad text is reported as corrupted data, because the value is a
    // string as required and only its content is unknown.
    auto decoded = json::decode<NonTargetUSBDeviceIdentity>(
        R"({"deviceReference":"d","modelIdentifier":"m","usbRegistryPath":"p","trustState":"Trusted","availabilityObserved":true})");
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().kind, json::DecodeError::Kind::dataCorrupted);
}

}  // namespace
}  // namespace vesk

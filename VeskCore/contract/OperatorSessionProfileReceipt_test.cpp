/*
 * Checks the receipt in its plain JSON form and in the key-sorted form used for the stored file.
 * One minimal receipt without optional values is the starting point for most tests, which add to
 * it or alter its parsed tree. Decoding is strict about required keys, JSON types and enum texts,
 * but keeps numbers and date texts without judging them.
 */
#include "VeskCore/contract/OperatorSessionProfileReceipt.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Kind = json::DecodeError::Kind;
using Timing = OperatorDeviceConnectionTiming;

// The schema version is left to its default of 1, and the hash, device and observation stay empty.
OperatorSessionProfileReceipt builtInReceipt() {
    return {.sessionID = "s1",
            .profileID = "first-forensic-profile",
            .profileMode = ProfileEffectMode::appleActivation,
            .profileVersion = 1,
            .trustTier = OperatorTrustTier::builtIn,
            .verifiedAt = "2026-01-31T09:15:00Z"};
}

TEST(OperatorSessionProfileReceipt, AbsentOptionalsAreOmittedAndTheReceiptRoundTrips) {
    const auto receipt = builtInReceipt();
    const std::string text = *json::encode(receipt);
    EXPECT_EQ(text,
              R"({"schemaVersion":1,"sessionID":"s1","profileID":"first-forensic-profile","profileMode":"apple_activation",)"
              R"("profileVersion":1,"trustTier":"built_in","verifiedAt":"2026-01-31T09:15:00Z"})");
    auto back = json::decode<OperatorSessionProfileReceipt>(text);
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(*back, receipt);
}

TEST(OperatorSessionProfileReceipt, TheStoredFileFormSortsKeysAndCarriesDeviceAndObservation) {
    // Fills all three optionals, so the round trip below covers each of them.
    auto receipt = builtInReceipt();
    receipt.profileHash = std::string(64, 'a');
    receipt.connectedDevice = OperatorUSBDeviceIdentity({.udid = "U", .usbPath = "iPhone@0x01100000"});
    receipt.deviceConnectionObservation =
        OperatorDeviceConnectionObservation{Timing::connectedAfterFirstObservation, "2026-01-31T09:15:00Z", "2026-01-31T09:16:00Z"};
    const std::string text = *json::encode(receipt, json::stableForm);
    // With sorted keys the device comes first and its own keys are sorted too. Only the udid was
    // given, yet "serialNumber" is written with the same text "U".
    EXPECT_TRUE(text.starts_with(R"({"connectedDevice":{"networkInterfaces":[],"observationSources":[],"serialNumber":"U",)"))
        << text;
    auto back = json::decode<OperatorSessionProfileReceipt>(text, json::stableForm);
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(*back, receipt);
}

TEST(OperatorSessionProfileReceipt, ObservationWithoutTimesIsOnlyItsTiming) {
    // Both times are absent and leave no key behind.
    EXPECT_EQ(*json::encode(OperatorDeviceConnectionObservation{Timing::unavailable}), R"({"timing":"UNAVAILABLE"})");
    // The lowercase text differs from the raw value "UNAVAILABLE" only in case and is still
    // refused.
    auto refused = json::decode<OperatorDeviceConnectionObservation>(R"({"timing":"unavailable"})");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, Kind::dataCorrupted);
}

TEST(OperatorSessionProfileReceipt, DecodingRequiresTheFieldsAndAcceptsOnlyReceiptModes) {
    auto tree = *json::toValue(builtInReceipt());
    // Decodes a copy of the tree with one value replaced, so the cases do not affect each other.
    // It changes existing keys only: a key that the minimal receipt omits, such as "profileHash",
    // would leave the copy unchanged.
    auto with = [&](std::string_view key, json::Value value) {
        json::Value copy = tree;
        for (auto& [k, v] : *copy.asObject())
            if (k == key) v = value;
        return json::fromValue<OperatorSessionProfileReceipt>(copy);
    };
    // This text is not among the raw values of the profile mode, so it counts as corrupted data,
    // not as a type mismatch.
    auto launchPlanMode = with("profileMode", "local_private_networks");
    ASSERT_FALSE(launchPlanMode.ok());
    EXPECT_EQ(launchPlanMode.error().kind, Kind::dataCorrupted);
    // A number written as text is not converted.
    EXPECT_EQ(with("profileVersion", "1").error().kind, Kind::typeMismatch);
    // No range checks: any version and any date text are kept.
    auto anyVersion = with("schemaVersion", std::int64_t{-4});
    ASSERT_TRUE(anyVersion.ok());
    EXPECT_EQ(anyVersion->schemaVersion, -4);
    EXPECT_TRUE(with("verifiedAt", "yesterday").ok());

    json::Value missing = tree;
    // The time text may say anything, as shown above, but its key must be there.
    std::erase_if(*missing.asObject(), [](const auto& m) { return m.first == "verifiedAt"; });
    auto result = json::fromValue<OperatorSessionProfileReceipt>(missing);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, Kind::keyNotFound);
}

}  // namespace
}  // namespace vesk

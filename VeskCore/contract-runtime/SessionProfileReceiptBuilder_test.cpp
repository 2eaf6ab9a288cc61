/*
 * Makes receipts from real launch plans and checks them field by field, as exact JSON text and
 * after a round trip through a file. The plans come from OperatorRuntimeLaunchPlan::make with
 * ready preflight answers, so its checks apply here too. For signed profiles, the policy and the
 * bytes in the request come from the same document and the same factory key.
 */
#include "VeskCore/contract-runtime/SessionProfileReceiptBuilder.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "VeskCore/contract-runtime/testing/RuntimeFixtures.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"

namespace vesk {
namespace {

using testing::startRequest;

// Given to each plan and expected back unchanged, as a field and inside the JSON text.
constexpr const char* sessionID = "vesk-2c9f4e1a-7b3d-4a6e-8f0c-9d1e2f3a4b5c";

// The local policy comes before the service policy, so a service plan passes std::nullopt in its
// place. Built-in profiles without a policy leave both out.
OperatorRuntimeLaunchPlan planFor(OperatorHelperRequest request,
                                  std::optional<OperatorLocalNetworkRuntimePolicy> local = std::nullopt,
                                  std::optional<OperatorServiceAllowlistRuntimePolicy> service = std::nullopt) {
    auto plan = OperatorRuntimeLaunchPlan::make(std::move(request),
                                                OperatorPreflightSnapshot(testing::readyPreflightFields()), sessionID,
                                                std::move(local), std::move(service), 120);
    // ASSERT macros work only in functions that return void, so a refused plan ends the whole test
    // program here.
    if (!plan.ok()) std::abort();
    return std::move(plan).value();
}

// The result is used without a check, so the text must be a valid time. Fractions are allowed for
// inputs such as 09:15:00.875Z.
Date at(const char* text) { return *parseInternetDateTime(text, {.allowFraction = true}); }

// The verified profiles are made from the factory and the documents, so they have to be declared
// after them.
class ReceiptFromPlan : public ::testing::Test {
protected:
    testing::VerifiedProfileFactory factory;
    SignedProfileDocument serviceDocument = [] {
        SignedProfileDocument document = testing::serviceAllowlistDocument("service-lab");
        // Version 3 here and 5 for the local networks differ from the fallback version 1, so a
        // receipt that took the wrong branch shows up.
        document.version = 3;
        return document;
    }();
    SignedProfileDocument localDocument = testing::localNetworksDocument("lab-networks", 5);
    VerifiedSignedProfile verifiedService = factory.verified(serviceDocument);
    VerifiedSignedProfile verifiedLocal = factory.verified(localDocument);
};

TEST_F(ReceiptFromPlan, ModeVersionHashAndTierFollowThePlan) {
    // The rows reach all three sources: no policy in the first two, a local policy in the third
    // and fifth, a service policy in the fourth. The third row has the same version and tier as
    // the fallback, so its hash alone proves that the local policy was read.
    const struct {
        const char* name;
        // Plans are built while the table is initialised, so a refused plan ends the program
        // before the first row is checked.
        OperatorRuntimeLaunchPlan plan;
        ProfileEffectMode mode;
        std::int64_t version;
        std::optional<std::string> hash;
        OperatorTrustTier tier;
    } cases[] = {
        {"first profile", planFor(startRequest("first-forensic-profile")), ProfileEffectMode::appleActivation, 1,
         std::nullopt, OperatorTrustTier::builtIn},
        {"full internet", planFor(startRequest("full-internet-ipv4")), ProfileEffectMode::fullInternetIPv4, 1,
         std::nullopt, OperatorTrustTier::builtIn},
        // The built-in local-network profile selects the three private networks.
        {"built-in local networks", planFor(startRequest("local-network-rfc1918"), testing::builtInLocalPolicy()),
         ProfileEffectMode::localSelectedNetworks, 1,
         "19fbc49c0cbb3f9f18b5ef2942dd27b95f9c8b37d28ea2679ef0eddb41bb3589", OperatorTrustTier::builtIn},
        {"signed service allowlist",
         planFor(startRequest("service-lab", factory.documentBytes(serviceDocument)), std::nullopt,
                 *OperatorServiceAllowlistRuntimePolicy::make(verifiedService)),
         ProfileEffectMode::serviceAllowlist, 3, verifiedService.profileHash, OperatorTrustTier::official},
        {"signed local networks",
         planFor(startRequest("lab-networks", factory.documentBytes(localDocument)),
                 *OperatorLocalNetworkRuntimePolicy::make(verifiedLocal)),
         ProfileEffectMode::localSelectedNetworks, 5, verifiedLocal.profileHash, OperatorTrustTier::official},
    };
    for (const auto& c : cases) {
        const OperatorSessionProfileReceipt receipt =
            makeSessionProfileReceipt(c.plan, std::nullopt, std::nullopt, at("2026-01-31T09:15:00.875Z"));
        EXPECT_EQ(receipt.schemaVersion, 1) << c.name;
        EXPECT_EQ(receipt.sessionID, sessionID) << c.name;
        // The expected ID is read from the plan, so this shows that plan and receipt agree, not
        // which ID they hold.
        EXPECT_EQ(receipt.profileID, c.plan.profileID()) << c.name;
        EXPECT_EQ(receipt.profileMode, c.mode) << c.name;
        EXPECT_EQ(receipt.profileVersion, c.version) << c.name;
        EXPECT_EQ(receipt.profileHash, c.hash) << c.name;
        EXPECT_EQ(receipt.trustTier, c.tier) << c.name;
        // To the second, never rounded up.
        EXPECT_EQ(receipt.verifiedAt, "2026-01-31T09:15:00Z") << c.name;
        EXPECT_FALSE(receipt.connectedDevice.has_value()) << c.name;
        EXPECT_FALSE(receipt.deviceConnectionObservation.has_value()) << c.name;
    }
}

TEST_F(ReceiptFromPlan, ABuiltInReceiptHasNoHashKey) {
    const auto receipt =
        makeSessionProfileReceipt(planFor(startRequest("first-forensic-profile")), std::nullopt, std::nullopt,
                                  at("2026-01-31T09:15:00Z"));
    // The full text is compared, so absent values must leave out their keys instead of writing
    // null: profileHash, connectedDevice and deviceConnectionObservation do not appear. The keys
    // stand in alphabetical order.
    EXPECT_EQ(*json::encode(receipt, json::stableForm),
              std::string(R"({"profileID":"first-forensic-profile","profileMode":"apple_activation","profileVersion":1,)") +
                  R"("schemaVersion":1,"sessionID":")" + sessionID +
                  R"(","trustTier":"built_in","verifiedAt":"2026-01-31T09:15:00Z"})");
}

TEST_F(ReceiptFromPlan, TheReceiptFileReadsBackEqual) {
    const OperatorUSBDeviceIdentity device({.udid = "00008110-000A1B2C3D4E801E",
                                            .productName = "iPhone",
                                            .usbPath = "IOService:/AppleARMPE/USB/iPhone@01100000",
                                            .networkInterfaces = {"en7"}});
    // The two observation times differ from each other and from verifiedAt, so a swapped field
    // would be noticed.
    const OperatorDeviceConnectionObservation observation{OperatorDeviceConnectionTiming::connectedAfterFirstObservation,
                                                          "2026-01-31T09:10:00Z", "2026-01-31T09:12:30Z"};
    const auto receipt = makeSessionProfileReceipt(planFor(startRequest("local-network-rfc1918"), testing::builtInLocalPolicy()),
                                                   device, observation, at("2026-01-31T09:15:00Z"));
    // Both values were passed as copies, so the originals are still intact for these comparisons.
    EXPECT_EQ(receipt.connectedDevice, device);
    EXPECT_EQ(receipt.deviceConnectionObservation, observation);

    testing::TemporaryDirectory directory;
    auto encoded = json::encode(receipt, json::stableForm);
    ASSERT_TRUE(encoded.ok());
    const std::string path = directory.write("profile-receipt.json", *encoded);

    std::ifstream in(path, std::ios::binary);
    std::stringstream stored;
    stored << in.rdbuf();
    const std::string text = stored.str();
    EXPECT_TRUE(text.starts_with(R"({"connectedDevice":{)")) << text;
    // The slashes must be written plainly; an encoder that escapes them as "\/" would fail here.
    EXPECT_NE(text.find(R"("usbPath":"IOService:/AppleARMPE/USB/iPhone@01100000")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("profileMode":"local_selected_networks")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("deviceConnectionObservation":{"connectedObservedAt":"2026-01-31T09:12:30Z",)"),
              std::string::npos)
        << text;

    // Decodes the text read from disk, not the encoder's own string, so the written file is part
    // of the round trip.
    auto back = json::decode<OperatorSessionProfileReceipt>(text, json::stableForm);
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(*back, receipt);
}

}  // namespace
}  // namespace vesk

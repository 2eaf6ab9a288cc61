/*
 * Pins down when a claimed interface counts as bound, what its digest covers, and which JSON it
 * writes and accepts. One baseline record feeds the digest and JSON tests, with the digest test
 * altering a single field per copy. The binding test builds its own table of records instead.
 */
#include "VeskCore/owned-routing/ControlledInterfaceIdentity.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Port name and registry path are set while MAC and IPv4 address are absent, so the digest and
// JSON checks meet both present and absent optionals.
ControlledInterfaceIdentity identity() {
    return ControlledInterfaceIdentity{"en7", "iPhone USB", std::nullopt, "IOService:/a/b", "ethernet", std::nullopt, "n1"};
}

TEST(ControlledInterfaceIdentity, BoundBeyondBSDNameNeedsNameNonceAndTwoNonEmptyIdentifyingFields) {
    using Opt = std::optional<std::string>;
    struct Case {
        const char* name;
        std::string bsdName;
        Opt port, mac, registry, ipv4;
        std::string nonce;
        bool bound;
    };
    // Two of the four optionals must be non-empty: a single space plus a MAC makes 2, an empty
    // port plus a MAC only 1. With an empty nonce, even all four do not bind.
    const Case cases[] = {
        {"port and mac", "en7", "USB", "aa:bb", {}, {}, "n1", true},
        {"registry and address", "en7", {}, {}, "IOService:/a", "192.168.2.2", "n1", true},
        {"mac alone", "en7", {}, "aa:bb", {}, {}, "n1", false},
        {"empty port does not count", "en7", "", "aa:bb", {}, {}, "n1", false},
        {"blank port counts", "en7", " ", "aa:bb", {}, {}, "n1", true},
        {"empty nonce", "en7", "USB", "aa:bb", "IOService:/a", "192.168.2.2", "", false},
        {"empty BSD name", "", "USB", "aa:bb", {}, {}, "n1", false},
    };
    for (const Case& c : cases) {
        const ControlledInterfaceIdentity id{c.bsdName, c.port, c.mac, c.registry, "ethernet", c.ipv4, c.nonce};
        EXPECT_EQ(id.isBoundBeyondBSDName(), c.bound) << c.name;
        ControlledInterfaceIdentity noKind = id;
        noKind.linkLayerKind = "";
        EXPECT_EQ(noKind.isBoundBeyondBSDName(), c.bound) << c.name << ": the link-layer kind adds nothing";
    }
}

TEST(ControlledInterfaceIdentity, DigestIsTheSortedKeyHashWithAbsentFieldsLeftOut) {
    // sha256sum of {"bsdName":"en7","claimNonce":"n1","hardwarePortName":"iPhone USB","linkLayerKind":"ethernet","usbRegistryPath":"IOService:/a/b"}
    EXPECT_EQ(*identity().identityDigest(), "d7cd7ab5af751977c1c5e71fe36840ed5f21394704e6079d0fdfa457a3d941f8");

    // An empty port name is still hashed as a key, whereas reset() drops the key, so the two
    // digests must differ.
    ControlledInterfaceIdentity emptyPort = identity();
    emptyPort.hardwarePortName = "";
    EXPECT_EQ(*emptyPort.identityDigest(), "2308f6f7a72ca6a334dc744c20aee605ad9082f3c92a4703788ad9e17fa7704b");
    ControlledInterfaceIdentity noPort = identity();
    noPort.hardwarePortName.reset();
    EXPECT_NE(*noPort.identityDigest(), *emptyPort.identityDigest());

    ControlledInterfaceIdentity otherClaim = identity();
    otherClaim.claimNonce = "n2";
    EXPECT_NE(*otherClaim.identityDigest(), *identity().identityDigest());
    EXPECT_FALSE(otherClaim.isSameClaimedObject(identity()));
    EXPECT_TRUE(identity().isSameClaimedObject(identity()));
    // The kind never helps binding, yet it takes part in equality.
    ControlledInterfaceIdentity otherKind = identity();
    otherKind.linkLayerKind = "wifi";
    EXPECT_FALSE(otherKind.isSameClaimedObject(identity()));
}

TEST(ControlledInterfaceIdentity, JsonOmitsAbsentOptionalsAndRequiresTextKeys) {
    // Encoded keys follow field order and slashes are escaped, unlike the sorted, unescaped text
    // behind the digest.
    EXPECT_EQ(*json::encode(identity()),
              R"({"bsdName":"en7","hardwarePortName":"iPhone USB","usbRegistryPath":"IOService:\/a\/b","linkLayerKind":"ethernet","claimNonce":"n1"})");

    // A null MAC reads as absent and the unknown key is skipped, so the result equals the
    // baseline.
    auto decoded = json::decode<ControlledInterfaceIdentity>(
        R"({"bsdName":"en7","hardwarePortName":"iPhone USB","macAddress":null,"usbRegistryPath":"IOService:/a/b","linkLayerKind":"ethernet","claimNonce":"n1","extra":1})");
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(*decoded, identity());
    EXPECT_TRUE(json::decode<ControlledInterfaceIdentity>(R"({"bsdName":"","linkLayerKind":"","claimNonce":""})").ok());

    struct Case {
        const char* text;
        json::DecodeError::Kind kind;
    };
    // Leaving out claimNonce is a missing key; a number where text belongs is a type mismatch,
    // even for the optional MAC.
    const Case failures[] = {
        {R"({"bsdName":"en7","linkLayerKind":"ethernet"})", json::DecodeError::Kind::keyNotFound},
        {R"({"bsdName":7,"linkLayerKind":"ethernet","claimNonce":"n1"})", json::DecodeError::Kind::typeMismatch},
        {R"({"bsdName":"en7","linkLayerKind":"ethernet","claimNonce":"n1","macAddress":1})",
         json::DecodeError::Kind::typeMismatch},
    };
    for (const Case& c : failures) {
        auto result = json::decode<ControlledInterfaceIdentity>(c.text);
        ASSERT_FALSE(result.ok()) << c.text;
        EXPECT_EQ(result.error().kind, c.kind) << c.text;
    }
}

}  // namespace
}  // namespace vesk

/*
 * Pins what the shareable evidence contains and which receipt fields each part depends on. chain()
 * supplies a receipt and proof that fit together, and evidenceOf() derives the evidence from them.
 * The first test checks a good pair against written-out values, the second changes one receipt
 * field at a time and compares whole records, and the third runs a table of changes against single
 * verdicts. Changes are made to copies of the receipt while the proof stays as it was, so verdicts
 * that tie the two together can turn false.
 */
#include "VeskCore/owned-routing/NonTargetInterfaceBindingAttestationPacket.hpp"

#include <gtest/gtest.h>

#include "VeskCore/owned-routing/testing/AttestationFixtures.hpp"

namespace vesk {
namespace {

using Receipt = NonTargetInterfaceBindingPrivateReceipt;
using Evidence = NonTargetInterfaceBindingAttestationEvidence;

// Both members come from one attestation. A test that alters the receipt therefore holds a proof
// for the unaltered one.
struct Chain {
    Receipt receipt;
    NonTargetInterfaceBindingShareableEvidenceProof proof;
};

// The proof has to be built from the nonce that the receipt holds, or the nonce and seal verdicts
// expected to be true in the first test would fail.
Chain chain() {
    const auto attestation = testing::prepared();
    return {attestation.privateReceipt, testing::proofFor(attestation, testing::nonce())};
}

// Receipts with failing proofs are expected to succeed here too, because an unmet proof shows as a
// false field and not as an error.
Evidence evidenceOf(const Receipt& receipt, const NonTargetInterfaceBindingShareableEvidenceProof& proof) {
    auto evidence = receipt.makeShareableEvidence(proof);
    EXPECT_TRUE(evidence.ok());
    return *evidence;
}

TEST(NonTargetInterfaceBindingAttestationEvidence, CarriesHashesAndNonceSaltedOpaqueReferencesOnly) {
    const auto [receipt, proof] = chain();
    const Evidence e = evidenceOf(receipt, proof);
    const std::string& nonce = receipt.attestationNonce;
    // The preimages below write the nonce's length as "32:", so another length would make all
    // three opaque references mismatch for a reason that is hard to see. Stopping here names the
    // cause.
    ASSERT_EQ(nonce.size(), 32u);

    // Written as a literal, so that changing the schema constant fails the test.
    EXPECT_EQ(e.schemaVersion, "vesk.owned-routing.non-target-interface-binding-attestation.v1");
    EXPECT_EQ(e.receiptSHA256, *StableHash::hash(receipt));
    EXPECT_EQ(e.sourceGateAAcceptanceSHA256, receipt.sourceGateAAcceptanceSHA256);
    EXPECT_EQ(e.packetReference, receipt.packetReference);
    EXPECT_EQ(e.attestationNonceSHA256, StableHash::hashString(nonce));
    EXPECT_EQ(e.collectorCodeReferenceSHA256, StableHash::hashString(testing::collectorCode));
    // Framed preimages, written out: tags of 31, 34 and 33 bytes, lists of 5, 8 and 5.
    EXPECT_EQ(e.deviceOpaqueReference,
              StableHash::hashString("31:vesk.nontarget.device.opaque.v1|32:" + nonce +
                                     "|12:device-ref-1|10:iPhone15,2|25:IOService:/usb@1/device@2"));
    // The length prefix marks where a field ends, so the colons inside the MAC need no escaping:
    // "17:" takes in all of aa:bb:cc:dd:ee:ff. Optional fields that are set appear as plain text.
    EXPECT_EQ(e.interfaceOpaqueReference,
              StableHash::hashString("34:vesk.nontarget.interface.opaque.v1|32:" + nonce +
                                     "|3:en7|10:iPhone USB|17:aa:bb:cc:dd:ee:ff|35:IOService:/usb@1/device@2/ncm@0/en7"
                                     "|8:ethernet|7:claim-1"));
    // The paths nest: the device path has 25 bytes, the parent adds "/ncm@0" for 31, and the
    // interface adds "/en7" for 35.
    EXPECT_EQ(e.ancestryOpaqueReference,
              StableHash::hashString("33:vesk.nontarget.ancestry.opaque.v1|32:" + nonce +
                                     "|25:IOService:/usb@1/device@2|31:IOService:/usb@1/device@2/ncm@0"
                                     "|35:IOService:/usb@1/device@2/ncm@0/en7"));
    EXPECT_EQ(e.observedAt, receipt.observedAt);
    EXPECT_EQ(e.expiresAt, receipt.expiresAt);
    EXPECT_TRUE(e.deviceAvailabilityProven && e.deviceTrustProven && e.controlledInterfaceBoundBeyondBSDName &&
                e.sameUSBAncestryObserved && e.selectedInterfaceNotUpstream);
    // Each digest covers one provenance record on its own, so a mismatch points to the record that
    // changed.
    EXPECT_EQ(e.nonceProvenanceSHA256, *StableHash::hash(proof.nonceProvenance));
    EXPECT_EQ(e.privateReceiptSealSHA256, *StableHash::hash(proof.privateReceiptSeal));
    EXPECT_EQ(e.collectorProvenanceSHA256, *StableHash::hash(proof.collectorProvenance));
    EXPECT_TRUE(e.nonceQualityProven && e.nonceGeneratedByTrustedCollector && e.privateReceiptSealed &&
                e.privateReceiptHeldLocallyOnly && e.collectorBoundaryProven && e.collectorLiveAuthorityAbsent &&
                e.rawIdentifierExportAbsent);

    // Searches the encoded text and not the fields, so a raw value would be found wherever it was
    // written. One search for "IOService:" covers all three registry paths, which share that
    // prefix.
    const std::string text = *json::encode(e, json::stableForm);
    for (const std::string& raw : {nonce, std::string("device-ref-1"), std::string("aa:bb:cc:dd:ee:ff"),
                                   std::string("IOService:"), std::string("mac-lab-01")})
        EXPECT_EQ(text.find(raw), std::string::npos) << raw;

    const auto packet = receipt.makeAttestationPacket(proof);
    ASSERT_TRUE(packet.ok());
    EXPECT_EQ(*packet, (NonTargetInterfaceBindingAttestationPacket{e.schemaVersion, e, proof}));
    // The packet must survive encoding and decoding with every field equal, or a receiver would
    // hash something other than what was sent.
    auto back = json::decode<NonTargetInterfaceBindingAttestationPacket>(*json::encode(*packet));
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(*back, *packet);
}

TEST(NonTargetInterfaceBindingAttestationEvidence, WhichFieldsFollowWhichReceiptFields) {
    const auto [receipt, proof] = chain();
    const Evidence base = evidenceOf(receipt, proof);

    // Empty and absent port names both enter the hash as a field of length 0, so their references
    // agree. The base differs because it hashes the 10 bytes of "iPhone USB".
    Receipt emptyPort = receipt;
    emptyPort.selectedInterface.hardwarePortName = "";
    Receipt noPort = receipt;
    noPort.selectedInterface.hardwarePortName.reset();
    EXPECT_EQ(evidenceOf(emptyPort, proof).interfaceOpaqueReference, evidenceOf(noPort, proof).interfaceOpaqueReference);
    EXPECT_NE(evidenceOf(emptyPort, proof).interfaceOpaqueReference, base.interfaceOpaqueReference);

    // The address is part of the receipt but of no opaque reference. Comparing whole records shows
    // that only the receipt digest and the seal verdict move.
    Receipt otherAddress = receipt;
    otherAddress.selectedInterface.initialIPv4Address = "192.168.2.2";
    Evidence expected = base;
    expected.receiptSHA256 = *StableHash::hash(otherAddress);
    expected.privateReceiptSealed = false;  // the seal names the original receipt
    EXPECT_EQ(evidenceOf(otherAddress, proof), expected);

    Receipt otherNonce = receipt;
    otherNonce.attestationNonce = testing::nonce(0x40).nonce;
    const Evidence changed = evidenceOf(otherNonce, proof);
    EXPECT_NE(changed.receiptSHA256, base.receiptSHA256);
    EXPECT_NE(changed.attestationNonceSHA256, base.attestationNonceSHA256);
    EXPECT_NE(changed.deviceOpaqueReference, base.deviceOpaqueReference);
    EXPECT_NE(changed.interfaceOpaqueReference, base.interfaceOpaqueReference);
    EXPECT_NE(changed.ancestryOpaqueReference, base.ancestryOpaqueReference);
    // Puts the five fields that had to differ back to their base values, so the final comparison
    // covers all the others.
    expected = changed;
    expected.receiptSHA256 = base.receiptSHA256;
    expected.attestationNonceSHA256 = base.attestationNonceSHA256;
    expected.deviceOpaqueReference = base.deviceOpaqueReference;
    expected.interfaceOpaqueReference = base.interfaceOpaqueReference;
    expected.ancestryOpaqueReference = base.ancestryOpaqueReference;
    // These two verdicts also depend on the nonce, because the proof was made for the old nonce
    // and the old receipt digest.
    expected.nonceQualityProven = true;
    expected.privateReceiptSealed = true;
    EXPECT_EQ(expected, base) << "nothing else follows the nonce";
}

TEST(NonTargetInterfaceBindingAttestationEvidence, DerivedProofsRecheckTheReceipt) {
    const auto [receipt, proof] = chain();
    // A case pairs a change to the receipt with a pointer to the one evidence field it checks. The
    // lambdas capture nothing, which lets them convert to plain function pointers.
    struct Case {
        const char* name;
        void (*change)(Receipt&);
        bool Evidence::*field;
        bool expected;
    };
    const Case cases[] = {
        {"receipt flag false", [](Receipt& r) { r.sameUSBAncestryObserved = false; }, &Evidence::sameUSBAncestryObserved,
         false},
        {"parent with a trailing separator",
         [](Receipt& r) {
             // A trailing separator does not break the link: "P1/" still matches the device "P1",
             // and "P1/port" lies below it.
             r.selectedDevice.usbRegistryPath = "P1";
             r.selectedInterfaceUSBParentPath = "P1/";
             r.selectedInterface.usbRegistryPath = "P1/port";
         },
         &Evidence::sameUSBAncestryObserved, true},
        {"all three paths the same",
         [](Receipt& r) {
             // Equal paths count as linked, so the check does not demand that each path be deeper
             // than the last.
             r.selectedDevice.usbRegistryPath = "P1";
             r.selectedInterfaceUSBParentPath = "P1";
             r.selectedInterface.usbRegistryPath = "P1";
         },
         &Evidence::sameUSBAncestryObserved, true},
        {"parent extends the device's last component",
         [](Receipt& r) {
             // "A/b" is a text prefix of "A/bc" but not its ancestor. A plain prefix comparison
             // would wrongly give true here.
             r.selectedDevice.usbRegistryPath = "A/b";
             r.selectedInterfaceUSBParentPath = "A/bc";
             r.selectedInterface.usbRegistryPath = "A/bc/en7";
         },
         &Evidence::sameUSBAncestryObserved, false},
        {"interface path absent", [](Receipt& r) { r.selectedInterface.usbRegistryPath.reset(); },
         &Evidence::sameUSBAncestryObserved, false},
        {"not upstream but unnamed", [](Receipt& r) { r.selectedInterface.bsdName = ""; },
         &Evidence::selectedInterfaceNotUpstream, false},
        {"untrusted device is still available",
         [](Receipt& r) { r.selectedDevice.trustState = NonTargetDeviceTrustState::untrusted; },
         &Evidence::deviceAvailabilityProven, true},
        {"untrusted device is not trusted",
         [](Receipt& r) { r.selectedDevice.trustState = NonTargetDeviceTrustState::untrusted; },
         &Evidence::deviceTrustProven, false},
        {"one identifying field",
         [](Receipt& r) {
             // Removing the MAC and the port name leaves the registry path, and that alone is too
             // little to bind the interface.
             r.selectedInterface.macAddress.reset();
             r.selectedInterface.hardwarePortName.reset();
         },
         &Evidence::controlledInterfaceBoundBeyondBSDName, false},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps earlier changes from leaking into later ones.
        Receipt changed = receipt;
        c.change(changed);
        EXPECT_EQ(evidenceOf(changed, proof).*(c.field), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace vesk

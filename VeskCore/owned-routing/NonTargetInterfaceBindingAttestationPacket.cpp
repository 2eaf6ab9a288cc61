/*
 * Turns a private receipt and the proof of its provenance into evidence that can be shared, then
 * wraps that evidence and the proof in a packet. makeAttestationPacket calls
 * makeShareableEvidence, which hashes the receipt and the provenance records, asks the proof for
 * its verdicts on those digests, and works out the device and interface proofs from the receipt.
 * namesInterface goes the other way: given the nonce, it recomputes the interface reference and
 * compares. Both directions use one helper, so they hash the same fields in the same order.
 */
#include "VeskCore/owned-routing/NonTargetInterfaceBindingAttestationPacket.hpp"

#include <vector>

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/owned-routing/NonTargetInterfaceBindingUSBAncestry.hpp"
#include "VeskCore/owned-routing/OwnedRoutingSchema.hpp"

namespace vesk {

namespace {

// The raw nonce salts the reference, so references of one interface cannot
// be linked across attestations.
std::string interfaceOpaqueReferenceUnder(std::string_view attestationNonce, const ControlledInterfaceIdentity& interface) {
    // The order and tag are part of the reference: changing either makes evidence already made
    // stop matching in namesInterface. An absent optional field hashes like an empty one. The
    // initial IPv4 address is left out, so an interface that gets a new address keeps its
    // reference.
    return StableHash::hashFields({"vesk.nontarget.interface.opaque.v1", std::string(attestationNonce), interface.bsdName,
                                   interface.hardwarePortName.value_or(""), interface.macAddress.value_or(""),
                                   interface.usbRegistryPath.value_or(""), interface.linkLayerKind, interface.claimNonce});
}

}  // namespace

bool NonTargetInterfaceBindingAttestationEvidence::namesInterface(std::string_view attestationNonce,
                                                                  const ControlledInterfaceIdentity& interface) const {
    // The nonce digest is compared first, so a wrong nonce returns false before the interface is
    // hashed. Both comparisons must hold, which also refuses evidence whose nonce digest and
    // interface reference come from different nonces.
    return StableHash::hashString(attestationNonce) == attestationNonceSHA256 &&
           interfaceOpaqueReferenceUnder(attestationNonce, interface) == interfaceOpaqueReference;
}

// An error here means only that a record could not be encoded for hashing. A receipt with an unmet
// proof still gives evidence, with the matching flag false.
Result<NonTargetInterfaceBindingAttestationEvidence, json::EncodeError>
NonTargetInterfaceBindingPrivateReceipt::makeShareableEvidence(
    const NonTargetInterfaceBindingShareableEvidenceProof& provenance) const {
    const NonTargetUSBDeviceIdentity& device = selectedDevice;
    const ControlledInterfaceIdentity& interface = selectedInterface;
    // An absent registry path becomes empty text, which leaves the ancestry unproven and adds an
    // empty field to the ancestry reference.
    const std::string interfacePath = interface.usbRegistryPath.value_or("");

    // The receipt's own ancestry flag is confirmed against the three paths.
    const bool ancestry = sameUSBAncestryObserved && NonTargetInterfaceBindingUSBAncestry::linksDeviceToInterface(
                                                         device.usbRegistryPath, selectedInterfaceUSBParentPath, interfacePath);

    // Covers the whole receipt, the raw nonce included, so a change to one field gives another
    // digest and the proof's seal no longer fits it.
    VESK_TRY(std::string receiptSHA256, StableHash::hash(*this));
    VESK_TRY(std::string nonceProvenanceSHA256, provenance.nonceProvenanceSHA256());
    VESK_TRY(std::string privateReceiptSealSHA256, provenance.privateReceiptSealSHA256());
    VESK_TRY(std::string collectorProvenanceSHA256, provenance.collectorProvenanceSHA256());
    std::string attestationNonceSHA256 = StableHash::hashString(attestationNonce);
    std::string collectorCodeReferenceSHA256 = StableHash::hashString(collectorCodeReference);
    // Must run before the return statement below, which moves these digests out of their local
    // strings.
    const NonTargetInterfaceBindingProvenanceAcceptance accepted =
        provenance.acceptance(attestationNonceSHA256, receiptSHA256, collectorCodeReferenceSHA256);

    // The raw nonce salts every opaque reference, so references of one device
    // cannot be linked across attestations.
    std::string deviceOpaqueReference = StableHash::hashFields({"vesk.nontarget.device.opaque.v1", attestationNonce,
                                                                device.deviceReference, device.modelIdentifier,
                                                                device.usbRegistryPath});
    std::string interfaceOpaqueReference = interfaceOpaqueReferenceUnder(attestationNonce, interface);
    // Path order is device, parent, interface. The tag of its own keeps this reference apart from
    // the device and interface references even where they hash the same path.
    std::string ancestryOpaqueReference = StableHash::hashFields(
        {"vesk.nontarget.ancestry.opaque.v1", attestationNonce, device.usbRegistryPath, selectedInterfaceUSBParentPath,
         interfacePath});

    // Designated initializers must follow the declaration order of the struct. The upstream flag
    // is not copied as it stands: a receipt that says "not upstream" but has an empty BSD name
    // yields false, since no interface is named.
    return NonTargetInterfaceBindingAttestationEvidence{
        .schemaVersion = std::string(OwnedRoutingSchema::nonTargetInterfaceBindingAttestationVersion),
        .receiptSHA256 = std::move(receiptSHA256),
        .sourceGateAAcceptanceSHA256 = sourceGateAAcceptanceSHA256,
        .packetReference = packetReference,
        .attestationNonceSHA256 = std::move(attestationNonceSHA256),
        .collectorCodeReferenceSHA256 = std::move(collectorCodeReferenceSHA256),
        .deviceOpaqueReference = std::move(deviceOpaqueReference),
        .interfaceOpaqueReference = std::move(interfaceOpaqueReference),
        .ancestryOpaqueReference = std::move(ancestryOpaqueReference),
        .observedAt = observedAt,
        .expiresAt = expiresAt,
        .deviceAvailabilityProven = device.availabilityProven(),
        .deviceTrustProven = device.availabilityAndTrustProven(),
        .controlledInterfaceBoundBeyondBSDName = interface.isBoundBeyondBSDName(),
        .sameUSBAncestryObserved = ancestry,
        .selectedInterfaceNotUpstream = selectedInterfaceNotUpstream && !interface.bsdName.empty(),
        .nonceProvenanceSHA256 = std::move(nonceProvenanceSHA256),
        .privateReceiptSealSHA256 = std::move(privateReceiptSealSHA256),
        .collectorProvenanceSHA256 = std::move(collectorProvenanceSHA256),
        .nonceQualityProven = accepted.nonceQualityProven,
        .nonceGeneratedByTrustedCollector = accepted.nonceGeneratedByTrustedCollector,
        .privateReceiptSealed = accepted.privateReceiptSealed,
        .privateReceiptHeldLocallyOnly = accepted.privateReceiptHeldLocallyOnly,
        .collectorBoundaryProven = accepted.collectorBoundaryProven,
        .collectorLiveAuthorityAbsent = accepted.collectorLiveAuthorityAbsent,
        .rawIdentifierExportAbsent = accepted.rawIdentifierExportAbsent,
    };
}

Result<NonTargetInterfaceBindingAttestationPacket, json::EncodeError>
NonTargetInterfaceBindingPrivateReceipt::makeAttestationPacket(
    const NonTargetInterfaceBindingShareableEvidenceProof& provenance) const {
    // A failure is passed on, so no packet exists without its evidence. The packet and its
    // evidence carry the same schema version.
    VESK_TRY(NonTargetInterfaceBindingAttestationEvidence evidence, makeShareableEvidence(provenance));
    return NonTargetInterfaceBindingAttestationPacket{
        std::string(OwnedRoutingSchema::nonTargetInterfaceBindingAttestationVersion), std::move(evidence), provenance};
}

}  // namespace vesk

namespace vesk {

VESK_DEFINE_CODER(NonTargetInterfaceBindingAttestationEvidence)
VESK_DEFINE_CODER(NonTargetInterfaceBindingAttestationPacket)

}  // namespace vesk

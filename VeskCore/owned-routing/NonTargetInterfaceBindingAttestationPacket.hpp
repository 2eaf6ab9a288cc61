#pragma once
// What may leave the machine of an interface binding attestation: evidence
// made of hashes, opaque references salted with the attestation nonce, the
// copied window and references and derived proofs, packed with the
// provenance records it was derived from. No raw device or interface
// identifier, and not the nonce itself, appears in either record.

#include <string>
#include <string_view>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/owned-routing/NonTargetInterfaceBindingCollectorBoundary.hpp"
#include "VeskCore/owned-routing/NonTargetInterfaceBindingProvenance.hpp"

namespace vesk {

struct NonTargetInterfaceBindingAttestationEvidence {
    std::string schemaVersion;
    std::string receiptSHA256;  // stable hash of the private receipt
    std::string sourceGateAAcceptanceSHA256;
    std::string packetReference;
    std::string attestationNonceSHA256;
    std::string collectorCodeReferenceSHA256;
    std::string deviceOpaqueReference;
    std::string interfaceOpaqueReference;
    std::string ancestryOpaqueReference;
    std::string observedAt;
    std::string expiresAt;
    bool deviceAvailabilityProven = false;
    bool deviceTrustProven = false;
    bool controlledInterfaceBoundBeyondBSDName = false;
    bool sameUSBAncestryObserved = false;
    bool selectedInterfaceNotUpstream = false;
    std::string nonceProvenanceSHA256;
    std::string privateReceiptSealSHA256;
    std::string collectorProvenanceSHA256;
    bool nonceQualityProven = false;
    bool nonceGeneratedByTrustedCollector = false;
    bool privateReceiptSealed = false;
    bool privateReceiptHeldLocallyOnly = false;
    bool collectorBoundaryProven = false;
    bool collectorLiveAuthorityAbsent = false;
    bool rawIdentifierExportAbsent = false;

    // True when the evidence was made with this attestation nonce and its
    // opaque interface reference names this interface: BSD name, port name,
    // MAC, registry path, link-layer kind and claim nonce (a new claim of the
    // same interface is another claim). Only the holder of the nonce, which
    // the private receipt keeps on the collecting Mac, can tell.
    bool namesInterface(std::string_view attestationNonce, const ControlledInterfaceIdentity& interface) const;

    bool operator==(const NonTargetInterfaceBindingAttestationEvidence&) const = default;
};
VESK_FIELDS(NonTargetInterfaceBindingAttestationEvidence, schemaVersion, receiptSHA256, sourceGateAAcceptanceSHA256,
            packetReference, attestationNonceSHA256, collectorCodeReferenceSHA256, deviceOpaqueReference,
            interfaceOpaqueReference, ancestryOpaqueReference, observedAt, expiresAt, deviceAvailabilityProven,
            deviceTrustProven, controlledInterfaceBoundBeyondBSDName, sameUSBAncestryObserved,
            selectedInterfaceNotUpstream, nonceProvenanceSHA256, privateReceiptSealSHA256, collectorProvenanceSHA256,
            nonceQualityProven, nonceGeneratedByTrustedCollector, privateReceiptSealed, privateReceiptHeldLocallyOnly,
            collectorBoundaryProven, collectorLiveAuthorityAbsent, rawIdentifierExportAbsent)
VESK_DECLARE_CODER(NonTargetInterfaceBindingAttestationEvidence)

struct NonTargetInterfaceBindingAttestationPacket {
    std::string schemaVersion;
    NonTargetInterfaceBindingAttestationEvidence evidence;
    NonTargetInterfaceBindingShareableEvidenceProof provenance;

    bool operator==(const NonTargetInterfaceBindingAttestationPacket&) const = default;
};
VESK_FIELDS(NonTargetInterfaceBindingAttestationPacket, schemaVersion, evidence, provenance)
VESK_DECLARE_CODER(NonTargetInterfaceBindingAttestationPacket)

}  // namespace vesk

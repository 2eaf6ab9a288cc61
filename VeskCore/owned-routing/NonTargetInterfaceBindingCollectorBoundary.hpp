#pragma once
// The gate between a raw collector observation and the attestation chain. An
// observation that passes every check becomes a private receipt, which keeps
// the observed references in clear and stays on this machine, and a collector
// provenance record. What may be shared is derived from the receipt later, as
// hashes and opaque references (NonTargetInterfaceBindingAttestationPacket.hpp).

#include <string>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/owned-routing/ControlledInterfaceIdentity.hpp"
#include "VeskCore/owned-routing/NonTargetInterfaceBindingObservation.hpp"
#include "VeskCore/owned-routing/NonTargetInterfaceBindingProvenance.hpp"

namespace vesk {

struct NonTargetInterfaceBindingAttestationEvidence;
struct NonTargetInterfaceBindingAttestationPacket;

// In the order of the checks that raise them.
enum class NonTargetInterfaceBindingObservationFailure {
    invalidReference,
    invalidSourceGateAHash,
    invalidCollectorCodeHash,
    invalidNonceProvenance,
    invalidObservationWindow,
    deviceAvailabilityUnproven,
    deviceTrustUnproven,
    interfaceIdentityNotCompound,
    usbAncestryMismatch,
    selectedInterfaceIsUpstream,
    rawExportAuthorityRequested,
};

// A receipt built by hand may hold any values; the store and the shareable
// evidence take it unchanged.
struct NonTargetInterfaceBindingPrivateReceipt {
    std::string schemaVersion;
    std::string macReference;
    std::string packetReference;
    std::string sourceGateAAcceptanceSHA256;
    std::string observedAt;
    std::string expiresAt;
    std::string attestationNonce;
    NonTargetUSBDeviceIdentity selectedDevice;
    ControlledInterfaceIdentity selectedInterface;
    std::string selectedInterfaceUSBParentPath;
    bool sameUSBAncestryObserved = false;
    bool selectedInterfaceNotUpstream = false;
    std::string collectorCodeReference;

    // The shareable form: hashes, opaque references salted with the nonce,
    // the copied window and the derived proofs. Fails only when hashing the
    // receipt or a provenance record fails.
    Result<NonTargetInterfaceBindingAttestationEvidence, json::EncodeError> makeShareableEvidence(
        const NonTargetInterfaceBindingShareableEvidenceProof& provenance) const;
    // The evidence packed with the proof it was derived from.
    Result<NonTargetInterfaceBindingAttestationPacket, json::EncodeError> makeAttestationPacket(
        const NonTargetInterfaceBindingShareableEvidenceProof& provenance) const;

    bool operator==(const NonTargetInterfaceBindingPrivateReceipt&) const = default;
};
VESK_FIELDS(NonTargetInterfaceBindingPrivateReceipt, schemaVersion, macReference, packetReference,
            sourceGateAAcceptanceSHA256, observedAt, expiresAt, attestationNonce, selectedDevice, selectedInterface,
            selectedInterfaceUSBParentPath, sameUSBAncestryObserved, selectedInterfaceNotUpstream,
            collectorCodeReference)
VESK_DECLARE_CODER(NonTargetInterfaceBindingPrivateReceipt)

struct NonTargetInterfaceBindingCollectorPreparedAttestation {
    NonTargetInterfaceBindingPrivateReceipt privateReceipt;
    NonTargetInterfaceBindingCollectorProvenance collectorProvenance;

    bool operator==(const NonTargetInterfaceBindingCollectorPreparedAttestation&) const = default;
};
VESK_FIELDS(NonTargetInterfaceBindingCollectorPreparedAttestation, privateReceipt, collectorProvenance)
VESK_DECLARE_CODER(NonTargetInterfaceBindingCollectorPreparedAttestation)

namespace NonTargetInterfaceBindingCollectorBoundary {

// Runs the eleven checks in order and reports the first that fails; reads no
// clock, so the window is only checked for order, never against now.
Result<NonTargetInterfaceBindingCollectorPreparedAttestation, NonTargetInterfaceBindingObservationFailure>
prepareAttestation(const NonTargetInterfaceBindingCollectorObservation& observation,
                   const NonTargetInterfaceBindingGeneratedNonce& generatedNonce);

}  // namespace NonTargetInterfaceBindingCollectorBoundary

}  // namespace vesk

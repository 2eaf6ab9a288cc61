#pragma once
// Judges interface binding attestation evidence, alone or packed with its
// provenance, into a report of ordered, duplicate-free blockers sealed with
// the stable hash of the judged input. The caller supplies the time; without
// one, expiry is not checked. A report authorises nothing by itself.

#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/owned-routing/NonTargetInterfaceBindingAttestationPacket.hpp"

namespace vesk {

VESK_ENUM_RAW(NonTargetInterfaceBindingAttestationBlocker,
              (unsupportedSchemaVersion, "unsupported_schema_version"),
              (invalidReceiptHash, "invalid_receipt_hash"),
              (invalidSourceGateAHash, "invalid_source_gate_a_hash"),
              (missingPacketBinding, "missing_packet_binding"),
              (missingDeviceOpaqueReference, "missing_device_opaque_reference"),
              (missingInterfaceOpaqueReference, "missing_interface_opaque_reference"),
              (missingAncestryOpaqueReference, "missing_ancestry_opaque_reference"),
              (missingObservationWindow, "missing_observation_window"),
              (deviceAvailabilityUnproven, "device_availability_unproven"),
              (deviceTrustUnproven, "device_trust_unproven"),
              (interfaceIdentityNotCompound, "interface_identity_not_compound"),
              (usbAncestryUnproven, "usb_ancestry_unproven"),
              (selectedInterfaceUpstreamUnproven, "selected_interface_upstream_unproven"),
              (invalidObservationWindow, "invalid_observation_window"),
              (expiredAttestation, "expired_attestation"),
              (weakAttestationNonce, "weak_attestation_nonce"),
              (nonceProvenanceMissing, "nonce_provenance_missing"),
              (nonceNotGeneratedByTrustedCollector, "nonce_not_generated_by_trusted_collector"),
              (privateReceiptNotSealed, "private_receipt_not_sealed"),
              (privateReceiptNotLocalOnly, "private_receipt_not_local_only"),
              (privateReceiptSealProvenanceMissing, "private_receipt_seal_provenance_missing"),
              (collectorProvenanceMissing, "collector_provenance_missing"),
              (collectorBoundaryUnproven, "collector_boundary_unproven"),
              (collectorLiveAuthorityPresent, "collector_live_authority_present"),
              (rawIdentifierExportUnproven, "raw_identifier_export_unproven"))

// JSON: "schemaVersion", "blockers", "decisionInputSHA256", then the computed
// "acceptedForInterfaceBinding" and "executionAuthorizedByModel" (always
// false), which decoding ignores; a missing "decisionInputSHA256" decodes as
// the empty text.
struct NonTargetInterfaceBindingAttestationReport {
    std::string schemaVersion;
    std::vector<NonTargetInterfaceBindingAttestationBlocker> blockers;
    std::string decisionInputSHA256;  // empty when the input could not be encoded

    // The attestation schema, no blockers and a digest as the seal.
    bool acceptedForInterfaceBinding() const;

    bool operator==(const NonTargetInterfaceBindingAttestationReport&) const = default;
};

namespace json {
template <>
struct Coder<NonTargetInterfaceBindingAttestationReport> {
    static Result<Value, EncodeError> encode(const NonTargetInterfaceBindingAttestationReport& report, const Form& form,
                                             const PathNode* path);
    static Result<NonTargetInterfaceBindingAttestationReport, DecodeError> decode(const Value& value, const Form& form,
                                                                                  const PathNode* path);
};
}  // namespace json

namespace NonTargetInterfaceBindingAttestationBoundary {

// The twenty-seven evidence checks, each blocker once at its first place.
NonTargetInterfaceBindingAttestationReport evaluate(const NonTargetInterfaceBindingAttestationEvidence& evidence,
                                                    std::optional<Date> now);

// The evidence checks, then the packet's claims recomputed from the
// provenance it carries, each provenance record bound to the evidence by its
// stable hash.
NonTargetInterfaceBindingAttestationReport evaluate(const NonTargetInterfaceBindingAttestationPacket& packet,
                                                    std::optional<Date> now);

}  // namespace NonTargetInterfaceBindingAttestationBoundary

}  // namespace vesk

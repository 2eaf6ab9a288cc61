#pragma once
// Where the parts of an interface binding attestation came from: how its nonce
// was drawn, how its private receipt was sealed on disk and which collector
// observed the binding. Each record has an acceptance rule against the value
// it must be bound to; the rules never fail, a mismatch is simply false.

#include <cstdint>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

struct NonTargetInterfaceBindingNonceProvenance {
    std::string schemaVersion;
    std::string nonceSHA256;  // of the nonce's hexadecimal text
    std::string generatedAt;  // internet date-time, as written by the generator
    std::string generatorReference;
    std::string secureRandomSource;
    std::int64_t entropyBits = 0;
    bool generatedByTrustedCollector = false;
    bool callerSupplied = false;

    // Current schema, `nonceSHA256` equal to the expected digest and itself a
    // digest, a usable and parseable time, usable references, at least 128
    // bits, drawn by the trusted collector and not supplied by the caller.
    bool accepted(std::string_view expectedNonceSHA256) const;

    bool operator==(const NonTargetInterfaceBindingNonceProvenance&) const = default;
};
VESK_FIELDS(NonTargetInterfaceBindingNonceProvenance, schemaVersion, nonceSHA256, generatedAt, generatorReference,
            secureRandomSource, entropyBits, generatedByTrustedCollector, callerSupplied)
VESK_DECLARE_CODER(NonTargetInterfaceBindingNonceProvenance)

struct NonTargetInterfaceBindingPrivateReceiptSealEvidence {
    std::string schemaVersion;
    std::string receiptSHA256;  // stable hash of the sealed receipt
    std::string privateReceiptRootReference;
    std::string privateReceiptFileReference;
    std::string privateReceiptRootMode;  // four octal digits
    std::string privateReceiptFileMode;  // four octal digits
    bool ownerUserOnly = false;
    bool symlinkFree = false;
    bool atomicWriteObserved = false;
    bool heldLocallyOnly = false;
    std::string sealManifestSHA256;

    // Current schema, the expected receipt digest, usable references, modes
    // exactly "0700" and "0600", the four flags true and a manifest digest.
    bool accepted(std::string_view expectedReceiptSHA256) const;

    bool operator==(const NonTargetInterfaceBindingPrivateReceiptSealEvidence&) const = default;
};
VESK_FIELDS(NonTargetInterfaceBindingPrivateReceiptSealEvidence, schemaVersion, receiptSHA256, privateReceiptRootReference,
            privateReceiptFileReference, privateReceiptRootMode, privateReceiptFileMode, ownerUserOnly, symlinkFree,
            atomicWriteObserved, heldLocallyOnly, sealManifestSHA256)
VESK_DECLARE_CODER(NonTargetInterfaceBindingPrivateReceiptSealEvidence)

struct NonTargetInterfaceBindingCollectorProvenance {
    std::string schemaVersion;
    std::string collectorCodeReference;
    std::string collectorCodeSHA256;
    std::string collectorBuildReference;
    std::string nativeBoundaryReference;
    std::string commandSetReference;
    bool nativeAppleBoundaryObserved = false;
    bool readOnlyObservationOnly = false;
    bool liveAuthorityRequested = false;
    bool rawIdentifiersExported = false;

    // Current schema, the hash of `collectorCodeReference` equal to the
    // expected value, usable references, a code digest, a native read-only
    // observation, and neither live authority nor raw export.
    bool accepted(std::string_view expectedCollectorCodeReferenceSHA256) const;

    bool operator==(const NonTargetInterfaceBindingCollectorProvenance&) const = default;
};
VESK_FIELDS(NonTargetInterfaceBindingCollectorProvenance, schemaVersion, collectorCodeReference, collectorCodeSHA256,
            collectorBuildReference, nativeBoundaryReference, commandSetReference, nativeAppleBoundaryObserved,
            readOnlyObservationOnly, liveAuthorityRequested, rawIdentifiersExported)
VESK_DECLARE_CODER(NonTargetInterfaceBindingCollectorProvenance)

// The seven derived proofs of an attestation; the evidence repeats them.
struct NonTargetInterfaceBindingProvenanceAcceptance {
    bool nonceQualityProven = false;
    bool nonceGeneratedByTrustedCollector = false;
    bool privateReceiptSealed = false;
    bool privateReceiptHeldLocallyOnly = false;
    bool collectorBoundaryProven = false;
    bool collectorLiveAuthorityAbsent = false;
    bool rawIdentifierExportAbsent = false;

    bool operator==(const NonTargetInterfaceBindingProvenanceAcceptance&) const = default;
};
VESK_FIELDS(NonTargetInterfaceBindingProvenanceAcceptance, nonceQualityProven, nonceGeneratedByTrustedCollector,
            privateReceiptSealed, privateReceiptHeldLocallyOnly, collectorBoundaryProven, collectorLiveAuthorityAbsent,
            rawIdentifierExportAbsent)
VESK_DECLARE_CODER(NonTargetInterfaceBindingProvenanceAcceptance)

struct NonTargetInterfaceBindingShareableEvidenceProof {
    NonTargetInterfaceBindingNonceProvenance nonceProvenance;
    NonTargetInterfaceBindingPrivateReceiptSealEvidence privateReceiptSeal;
    NonTargetInterfaceBindingCollectorProvenance collectorProvenance;

    // Stable hashes of the three records; each fails with the encoder's error.
    Result<std::string, json::EncodeError> nonceProvenanceSHA256() const;
    Result<std::string, json::EncodeError> privateReceiptSealSHA256() const;
    Result<std::string, json::EncodeError> collectorProvenanceSHA256() const;

    // The three rules against the expected nonce, receipt and collector
    // reference digests, and the four flags read straight from the records.
    NonTargetInterfaceBindingProvenanceAcceptance acceptance(std::string_view expectedNonceSHA256,
                                                             std::string_view expectedReceiptSHA256,
                                                             std::string_view expectedCollectorCodeReferenceSHA256) const;

    bool operator==(const NonTargetInterfaceBindingShareableEvidenceProof&) const = default;
};
VESK_FIELDS(NonTargetInterfaceBindingShareableEvidenceProof, nonceProvenance, privateReceiptSeal, collectorProvenance)
VESK_DECLARE_CODER(NonTargetInterfaceBindingShareableEvidenceProof)

// The project's two-step reading of an attestation time: with a fraction of a
// second or without, "Z" or a numeric offset.
std::optional<Date> parseAttestationTime(std::string_view text);

}  // namespace vesk

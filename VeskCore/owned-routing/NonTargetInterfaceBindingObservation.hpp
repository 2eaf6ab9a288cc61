#pragma once
// The inputs of an interface binding attestation: the selected non-target USB
// device with its trust state, one collector observation of the binding, and
// the nonce drawn for it. Every key is required when decoding.

#include <string>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/owned-routing/ControlledInterfaceIdentity.hpp"
#include "VeskCore/owned-routing/NonTargetInterfaceBindingProvenance.hpp"

namespace vesk {

VESK_ENUM_RAW(NonTargetDeviceTrustState, (trusted, "trusted"), (untrusted, "untrusted"), (unavailable, "unavailable"))

struct NonTargetUSBDeviceIdentity {
    std::string deviceReference;
    std::string modelIdentifier;
    std::string usbRegistryPath;  // IORegistry path of the device's USB node
    NonTargetDeviceTrustState trustState = NonTargetDeviceTrustState::unavailable;
    bool availabilityObserved = false;

    // Seen available with the three texts non-empty (blanks count).
    bool availabilityProven() const;
    // Available as above and trusted.
    bool availabilityAndTrustProven() const;

    bool operator==(const NonTargetUSBDeviceIdentity&) const = default;
};
VESK_FIELDS(NonTargetUSBDeviceIdentity, deviceReference, modelIdentifier, usbRegistryPath, trustState,
            availabilityObserved)
VESK_DECLARE_CODER(NonTargetUSBDeviceIdentity)

// One observation as the collector reports it; times stay texts until the
// collector boundary parses them.
struct NonTargetInterfaceBindingCollectorObservation {
    std::string macReference;
    std::string packetReference;
    std::string sourceGateAAcceptanceSHA256;
    std::string observedAt;
    std::string expiresAt;
    NonTargetUSBDeviceIdentity selectedDevice;
    ControlledInterfaceIdentity selectedInterface;
    std::string selectedInterfaceUSBParentPath;
    std::string upstreamBSDName;  // the Mac's upstream interface at observation time
    std::string collectorCodeReference;
    std::string collectorCodeSHA256;
    std::string collectorBuildReference;
    std::string commandSetReference;
    bool rawIdentifierExportRequested = false;

    bool operator==(const NonTargetInterfaceBindingCollectorObservation&) const = default;
};
VESK_FIELDS(NonTargetInterfaceBindingCollectorObservation, macReference, packetReference, sourceGateAAcceptanceSHA256,
            observedAt, expiresAt, selectedDevice, selectedInterface, selectedInterfaceUSBParentPath, upstreamBSDName,
            collectorCodeReference, collectorCodeSHA256, collectorBuildReference, commandSetReference,
            rawIdentifierExportRequested)
VESK_DECLARE_CODER(NonTargetInterfaceBindingCollectorObservation)

struct NonTargetInterfaceBindingGeneratedNonce {
    std::string nonce;  // lowercase hexadecimal text
    NonTargetInterfaceBindingNonceProvenance provenance;

    bool operator==(const NonTargetInterfaceBindingGeneratedNonce&) const = default;
};
VESK_FIELDS(NonTargetInterfaceBindingGeneratedNonce, nonce, provenance)
VESK_DECLARE_CODER(NonTargetInterfaceBindingGeneratedNonce)

}  // namespace vesk

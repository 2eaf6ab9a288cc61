/*
 * Decides whether a selected USB device counts as available and as trusted, and defines the coders
 * for the observation types.
 */
#include "VeskCore/owned-routing/NonTargetInterfaceBindingObservation.hpp"

namespace vesk {

bool NonTargetUSBDeviceIdentity::availabilityProven() const {
    return availabilityObserved && !deviceReference.empty() && !modelIdentifier.empty() && !usbRegistryPath.empty();
}

// A trusted state is not enough by itself; the availability evidence must hold too.
bool NonTargetUSBDeviceIdentity::availabilityAndTrustProven() const {
    return availabilityProven() && trustState == NonTargetDeviceTrustState::trusted;
}

}  // namespace vesk

namespace vesk {

VESK_DEFINE_CODER(NonTargetUSBDeviceIdentity)
VESK_DEFINE_CODER(NonTargetInterfaceBindingCollectorObservation)
VESK_DEFINE_CODER(NonTargetInterfaceBindingGeneratedNonce)

}  // namespace vesk

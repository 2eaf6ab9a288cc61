#include "VeskCore/owned-routing/NonTargetInterfaceBindingObservation.hpp"

namespace vesk {

bool NonTargetUSBDeviceIdentity::availabilityProven() const {
    return availabilityObserved && !deviceReference.empty() && !modelIdentifier.empty() && !usbRegistryPath.empty();
}

bool NonTargetUSBDeviceIdentity::availabilityAndTrustProven() const {
    return availabilityProven() && trustState == NonTargetDeviceTrustState::trusted;
}

}  // namespace vesk

/*
 * Normalises a USB device record when it is built and defines its coder.
 */
#include "VeskCore/contract/OperatorUSBDeviceIdentity.hpp"

#include <algorithm>

namespace vesk {

OperatorUSBDeviceIdentity::OperatorUSBDeviceIdentity(Fields fields) : f_(std::move(fields)) {
    // With both identifiers absent, the serial number stays absent.
    if (!f_.serialNumber) f_.serialNumber = f_.udid;
    std::sort(f_.networkInterfaces.begin(), f_.networkInterfaces.end());
    std::sort(f_.observationSources.begin(), f_.observationSources.end());
}

VESK_DEFINE_CODER(OperatorUSBDeviceIdentity::Fields)

}  // namespace vesk

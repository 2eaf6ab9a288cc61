#include "VeskCore/contract/OperatorUSBDeviceIdentity.hpp"

#include <algorithm>

namespace vesk {

inline auto jsonFields(json::Tag<OperatorUSBDeviceIdentity::Fields>) {
    using R = OperatorUSBDeviceIdentity::Fields;
    using json::field;
    const std::vector<std::string> none;
    return json::fields(field("udid", &R::udid), field("productName", &R::productName),
                        field("serialNumber", &R::serialNumber), field("usbLocationID", &R::usbLocationID),
                        field("usbPath", &R::usbPath), field("vendorID", &R::vendorID), field("productID", &R::productID),
                        field("networkInterfaces", &R::networkInterfaces).orDefault(none).sortedOnDecode(),
                        field("soc", &R::soc), field("hardwareReference", &R::hardwareReference),
                        field("hardwareReferenceStatus", &R::hardwareReferenceStatus),
                        field("productType", &R::productType), field("regulatoryModelNumber", &R::regulatoryModelNumber),
                        field("iosVersion", &R::iosVersion), field("iosBuild", &R::iosBuild),
                        field("deviceName", &R::deviceName), field("hardwareModel", &R::hardwareModel),
                        field("hardwareSerialNumber", &R::hardwareSerialNumber),
                        field("observationSources", &R::observationSources).orDefault(none).sortedOnDecode());
}

OperatorUSBDeviceIdentity::OperatorUSBDeviceIdentity(Fields fields) : f_(std::move(fields)) {
    if (!f_.serialNumber) f_.serialNumber = f_.udid;
    std::sort(f_.networkInterfaces.begin(), f_.networkInterfaces.end());
    std::sort(f_.observationSources.begin(), f_.observationSources.end());
}

}  // namespace vesk

namespace vesk::json {

Result<Value, EncodeError> Coder<OperatorUSBDeviceIdentity>::encode(const OperatorUSBDeviceIdentity& value,
                                                                    const Form& form, const PathNode* path) {
    return Coder<OperatorUSBDeviceIdentity::Fields>::encode(value.fields(), form, path);
}

Result<OperatorUSBDeviceIdentity, DecodeError> Coder<OperatorUSBDeviceIdentity>::decode(const Value& value,
                                                                                        const Form& form,
                                                                                        const PathNode* path) {
    VESK_TRY(OperatorUSBDeviceIdentity::Fields fields, Coder<OperatorUSBDeviceIdentity::Fields>::decode(value, form, path));
    // Decoding also fills the UDID from the serial number, which the
    // initializer does not; the initializer then fills the serial number.
    if (!fields.udid) fields.udid = fields.serialNumber;
    return OperatorUSBDeviceIdentity(std::move(fields));
}

}  // namespace vesk::json

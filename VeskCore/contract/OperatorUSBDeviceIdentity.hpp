#pragma once
// One iPhone, iPad or iPod touch found on the Mac's USB bus: its USB
// descriptor, its place in the USB tree, its network interfaces, what the
// device reports about itself, its verified hardware reference, and the
// sources each part came from.

#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

class OperatorUSBDeviceIdentity {
public:
    // The initializer's arguments, in declaration order (designated
    // initializers name them: `OperatorUSBDeviceIdentity({.udid = ..., .networkInterfaces = ...})`).
    struct Fields {
        std::optional<std::string> udid{};
        std::optional<std::string> productName{};
        std::optional<std::string> serialNumber{};
        std::optional<std::string> usbLocationID{};
        std::optional<std::string> usbPath{};
        std::optional<std::string> vendorID{};
        std::optional<std::string> productID{};
        std::vector<std::string> networkInterfaces{};
        std::optional<std::string> soc{};
        std::optional<std::string> hardwareReference{};
        std::optional<std::string> hardwareReferenceStatus{};
        std::optional<std::string> productType{};
        std::optional<std::string> regulatoryModelNumber{};
        std::optional<std::string> iosVersion{};
        std::optional<std::string> iosBuild{};
        std::optional<std::string> deviceName{};
        std::optional<std::string> hardwareModel{};
        std::optional<std::string> hardwareSerialNumber{};
        std::vector<std::string> observationSources{};
        bool operator==(const Fields&) const = default;
    };

    // Every field absent or empty.
    OperatorUSBDeviceIdentity() = default;
    // Stores the fields; an absent serial number takes the UDID, and both
    // lists are sorted ascending by byte order (duplicates kept).
    explicit OperatorUSBDeviceIdentity(Fields fields);

    const std::optional<std::string>& udid() const { return f_.udid; }
    const std::optional<std::string>& productName() const { return f_.productName; }
    const std::optional<std::string>& serialNumber() const { return f_.serialNumber; }
    const std::optional<std::string>& usbLocationID() const { return f_.usbLocationID; }
    const std::optional<std::string>& usbPath() const { return f_.usbPath; }
    const std::optional<std::string>& vendorID() const { return f_.vendorID; }
    const std::optional<std::string>& productID() const { return f_.productID; }
    const std::vector<std::string>& networkInterfaces() const { return f_.networkInterfaces; }
    const std::optional<std::string>& soc() const { return f_.soc; }
    const std::optional<std::string>& hardwareReference() const { return f_.hardwareReference; }
    const std::optional<std::string>& hardwareReferenceStatus() const { return f_.hardwareReferenceStatus; }
    const std::optional<std::string>& productType() const { return f_.productType; }
    const std::optional<std::string>& regulatoryModelNumber() const { return f_.regulatoryModelNumber; }
    const std::optional<std::string>& iosVersion() const { return f_.iosVersion; }
    const std::optional<std::string>& iosBuild() const { return f_.iosBuild; }
    const std::optional<std::string>& deviceName() const { return f_.deviceName; }
    const std::optional<std::string>& hardwareModel() const { return f_.hardwareModel; }
    const std::optional<std::string>& hardwareSerialNumber() const { return f_.hardwareSerialNumber; }
    const std::vector<std::string>& observationSources() const { return f_.observationSources; }

    // All fields at once, e.g. to build an enriched record from this one.
    const Fields& fields() const { return f_; }

    bool operator==(const OperatorUSBDeviceIdentity&) const = default;

    // Decoding also fills the UDID from the serial number, which the
    // initializer does not; the initializer then fills the serial number.
    friend OperatorUSBDeviceIdentity jsonFromFields(json::Tag<OperatorUSBDeviceIdentity>, Fields&& fields) {
        if (!fields.udid) fields.udid = fields.serialNumber;
        return OperatorUSBDeviceIdentity(std::move(fields));
    }

private:
    Fields f_;
};

// Every key may be absent or null; a missing UDID is read from the serial
// number and a missing serial number from the UDID; the lists are sorted.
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
VESK_CHECK_ALL_FIELDS(OperatorUSBDeviceIdentity::Fields)
VESK_DECLARE_CODER(OperatorUSBDeviceIdentity::Fields)

}  // namespace vesk

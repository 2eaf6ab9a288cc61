/*
 * Chooses which device record the passport card shows and lays out its fields as titled texts.
 * connectedDeviceIdentity picks the record from the session or the preflight, and
 * devicePassportCard turns a record into the card; the two do not call each other, so the caller
 * connects them. Optional values stay optional through the joining helpers until
 * devicePassportValue replaces a missing or empty one with a fallback text.
 */
#include "VeskDivezerava/presentation/DevicePassportPresentation.hpp"

#include <algorithm>

namespace vesk {

namespace {

bool lists(const OperatorUSBDeviceIdentity& device, const std::string& interfaceName) {
    const auto& names = device.networkInterfaces();
    return std::find(names.begin(), names.end(), interfaceName) != names.end();
}

// The present ones joined by `separator`; absent when neither is present.
std::optional<std::string> presentJoined(const std::optional<std::string>& first,
                                         const std::optional<std::string>& second, const std::string& separator) {
    // The separator is used only when both parts are there: "17.0" and "21A" joined by " / " give
    // "17.0 / 21A", while "17.0" alone is returned as it is.
    if (first && second) return *first + separator + *second;
    if (first) return first;
    return second;
}

std::optional<std::string> listJoined(const std::vector<std::string>& items) {
    // An empty list becomes an absent value, so the field falls back to its "Unavailable" text.
    if (items.empty()) return std::nullopt;
    return joinedTexts(items, ", ");
}

}  // namespace

std::optional<OperatorUSBDeviceIdentity> connectedDeviceIdentity(
    const std::optional<OperatorSessionSnapshot>& sessionSnapshot, const std::string& selectedInterface,
    const std::optional<OperatorPreflightSnapshot>& preflight) {
    // The session's device is returned without comparing it with the selected interface, so a
    // later change of selection does not alter the card.
    if (sessionSnapshot && sessionSnapshot->connectedDevice()) return sessionSnapshot->connectedDevice();
    if (selectedInterface.empty() || !preflight) return std::nullopt;
    const auto& candidates = preflight->phoneInterfaceCandidates();
    // This check comes before the device search, so a device that lists the interface is still not
    // returned when the preflight does not name that interface as a candidate.
    if (std::find(candidates.begin(), candidates.end(), selectedInterface) == candidates.end()) return std::nullopt;
    for (const auto& device : preflight->connectedDevices())
        if (lists(device, selectedInterface)) return device;
    if (preflight->connectedDevice() && lists(*preflight->connectedDevice(), selectedInterface))
        return preflight->connectedDevice();
    return std::nullopt;
}

std::string devicePassportValue(const std::optional<std::string>& value, const std::string& unavailable) {
    // Absent and empty values are treated alike here. An empty UDID therefore shows "Unavailable",
    // even when the device also has a serial number.
    return value && !value->empty() ? *value : unavailable;
}

DevicePassportCard devicePassportCard(const OperatorUSBDeviceIdentity& device) {
    // A present UDID wins even when it is empty: the serial number is only
    // the stand-in for a device that reported no UDID at all.
    const auto& usbIdentifier = device.udid() ? device.udid() : device.serialNumber();
    const auto field = [&](std::string title, const std::optional<std::string>& value,
                           const std::string& fallback = "Unavailable") {
        // Each field goes through the same fallback rule; only the hardware serial passes a text
        // of its own.
        return DevicePassportField{std::move(title), devicePassportValue(value, fallback)};
    };
    // The list order is the display order, filled row by row in two columns, so inserting a field
    // shifts each later one to the other column.
    return DevicePassportCard{
        {"Connected device", "iphone.and.arrow.forward", ColorRole::primary},
        {field("Product", device.productName()),
         field("Device name", device.deviceName()),
         field("Product type", device.productType()),
         field("Regulatory model", device.regulatoryModelNumber()),
         field("Hardware reference", device.hardwareReference()),
         field("Hardware reference status", device.hardwareReferenceStatus()),
         field("iOS", presentJoined(device.iosVersion(), device.iosBuild(), " \u00b7 ")),
         field("USB identifier (UDID)", usbIdentifier),
         field("Hardware serial", device.hardwareSerialNumber(), "Unavailable from the current device connection"),
         field("USB location", device.usbLocationID()),
         field("USB path", device.usbPath()),
         field("Vendor / Product", presentJoined(device.vendorID(), device.productID(), " / ")),
         field("Network interface", listJoined(device.networkInterfaces())),
         field("Observation source", listJoined(device.observationSources()))},
        "These helper-observed values are bound into the session status, profile receipt and Forensic Report "
        "included in the evidence archive."};
}

}  // namespace vesk

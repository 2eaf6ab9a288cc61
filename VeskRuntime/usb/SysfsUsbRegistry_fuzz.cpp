// Whatever a USB device says about itself (its strings are the device's to
// choose) and whatever names the kernel's directory holds, the registry dump
// is a property list the helper reads, with the device's strings as values
// and nothing more: one device gives at most one phone, with the serial
// number's UDID and only the interface names it was given.
//
// Input: NUL-separated fields: product, manufacturer, serial, vendor id,
// product id, device name, function name, interface name.
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract/IOSUSBDeviceInventory.hpp"
#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"
#include "VeskCore/plist/PropertyList.hpp"
#include "VeskRuntime/usb/SysfsUsbRegistry.hpp"

namespace {

// Names the line of the broken expectation before the fuzzer reports the crash.
void require(bool holds, std::source_location at = std::source_location::current()) {
    if (holds) return;
    std::fprintf(stderr, "%s:%u: expectation broken\n", at.file_name(), static_cast<unsigned>(at.line()));
    std::abort();
}

std::vector<std::string_view> fields(std::string_view input) {
    std::vector<std::string_view> out;
    while (out.size() < 8) {
        const std::size_t end = input.find('\0');
        out.push_back(input.substr(0, end));
        if (end == std::string_view::npos) {
            input = {};
        } else {
            input.remove_prefix(end + 1);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    using namespace vesk::linux_runtime;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto f = fields(input);

    SysfsUsbDevice device;
    device.name = isUsbDeviceName(f[5]) ? std::string(f[5]) : std::string("1-1");
    device.product = usbText(f[0]);
    device.manufacturer = usbText(f[1]);
    device.serial = usbText(f[2]);
    device.vendorID = f[3].empty() ? std::optional<std::uint16_t>(appleVendorID) : usbIdentifier(f[3]);
    device.productID = usbIdentifier(f[4]);
    const std::string interface = usbText(f[7]);
    if (!interface.empty()) device.functions.push_back({device.name + std::string(":4.2"), {interface}});
    const std::string* texts[] = {&*device.product, &*device.manufacturer, &*device.serial, &interface};
    for (const std::string* text : texts) {
        require(unicode::isValidUtf8(*text));
        require(text->size() <= 1024);
    }

    const std::string plane = ioServicePlane({device});
    require(PropertyList::readXML(plane).ok());
    const auto phones = IOSUSBDeviceInventory::parseIORegistryXML(byteSpan(plane));
    require(phones.size() <= 1);
    if (!phones.empty()) {
        require(device.vendorID == appleVendorID);
        require(phones[0].productName() == std::string(unicode::trimWhitespaceAndNewlines(*device.product)));
        require(phones[0].udid() == IOSUSBDeviceInventory::normalizeUDID(*device.serial));
        for (const std::string& name : phones[0].networkInterfaces()) require(name == unicode::trimWhitespaceAndNewlines(interface));
    }
    for (const std::string& name : IOSUSBDeviceInventory::publicTetheringInterfaces(byteSpan(plane)))
        require(name == unicode::trimWhitespaceAndNewlines(interface));

    // The name parsers on every field.
    for (std::string_view field : f) {
        if (isUsbFunctionName(field)) require(isUsbDeviceName(usbDeviceOfFunction(field)));
        if (const auto location = usbLocationID(field)) require(isUsbDeviceName(field) && (*location >> 24) != 0);
    }
    return 0;
}

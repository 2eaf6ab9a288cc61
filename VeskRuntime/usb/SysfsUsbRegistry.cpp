/*
 * Reads the USB devices and their network functions from sysfs and prints them in the form of
 * ioreg's XML output. readSysfsUsbDevices tells devices from functions by their directory names,
 * cleans the attributes, and hangs each function on its device. ioServicePlane then turns that
 * list into nested dictionaries and hands them to the XML writer. Device text goes through usbText
 * while it is read, because the writer escapes markup but does not remove control characters.
 * Nothing is kept between calls, so each run reads the tree afresh.
 */
#include "VeskRuntime/usb/SysfsUsbRegistry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/FileCalls.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"
#include "VeskCore/plist/PropertyList.hpp"
#include "VeskRuntime/usb/PropertyListXML.hpp"

namespace vesk::linux_runtime {

namespace {

// A kernel attribute is one page at most.
constexpr std::size_t maximumAttributeBytes = 4096;
// Bounds what usbText returns, counted in bytes of UTF-8 after replacement.
constexpr std::size_t maximumTextBytes = 1024;

// Decimal digits without a leading zero, at most three: a bus, port,
// configuration or interface number.
std::optional<unsigned> smallNumber(std::string_view text, bool zeroAllowed) {
    // Three digits at most also keep the sum below from overflowing.
    if (text.empty() || text.size() > 3) return std::nullopt;
    if (text.size() > 1 && text[0] == '0') return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 && !zeroAllowed) return std::nullopt;
    return value;
}

// The bus and port numbers of a device name; none for another name.
std::optional<std::vector<unsigned>> busAndPorts(std::string_view name) {
    // A root hub has a bus and no ports: usb2 gives {2}, while 1-4.2 gives {1, 4, 2}.
    if (name.starts_with("usb")) {
        const auto bus = smallNumber(name.substr(3), false);
        if (!bus) return std::nullopt;
        return std::vector<unsigned>{*bus};
    }
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto bus = smallNumber(name.substr(0, dash), false);
    if (!bus) return std::nullopt;
    std::vector<unsigned> numbers{*bus};
    std::string_view ports = name.substr(dash + 1);
    while (true) {
        const std::size_t dot = ports.find('.');
        // Without a dot, substr takes the whole rest. In the function name 1-1:4.2 the first piece
        // is "1:4", which is no number, so functions are never taken for devices. A trailing dot
        // leaves an empty piece and fails as well.
        const auto port = smallNumber(ports.substr(0, dot), false);
        if (!port) return std::nullopt;
        numbers.push_back(*port);
        if (dot == std::string_view::npos) break;
        ports.remove_prefix(dot + 1);
    }
    return numbers;
}

// The newline that ends a sysfs attribute is still there; usbIdentifier and usbText take it off.
std::optional<std::string> attribute(const std::string& directory, const char* name) {
    auto bytes = BoundedFileReader::read(AT_FDCWD, directory + "/" + name, maximumAttributeBytes);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// The entry names of a directory, ascending; none when it cannot be read.
std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    const int listing = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return names;
    // A listing that fails part way counts as unreadable, so no partial list gets out.
    if (systemFileCalls().listDirectory(listing, names) != 0) names.clear();
    ::close(listing);
    std::sort(names.begin(), names.end());
    return names;
}

PropertyList text(std::string value) { return PropertyList(std::move(value)); }
PropertyList integer(std::uint64_t value) { return PropertyList(PropertyList::Integer{false, value}); }

// A dictionary of the entries, sorted by key as a property list keeps them.
PropertyList dictionary(std::vector<PropertyList::Entry> entries) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return PropertyList(PropertyList::Dictionary{std::move(entries)});
}

PropertyList tetheringFunction(const SysfsUsbFunction& function) {
    PropertyList::Array interfaces;
    for (const std::string& name : function.networkInterfaces)
        interfaces.push_back(dictionary({{"BSD Name", text(name)}, {"IOClass", text("AppleUSBDeviceNCMPrivateEthernetInterface")}}));
    return dictionary({{"IORegistryEntryName", text("AppleUSBNCMData")},
                       {"USBDeviceFunction", text("AppleUSBNCMData")},
                       {"IORegistryEntryLocation", text(function.name)},
                       {"IORegistryEntryChildren", PropertyList(std::move(interfaces))}});
}

// An attribute the device lacks leaves its key out instead of giving an empty value. The entry's
// name falls back to the bus name, such as 1-1, when there is no product.
PropertyList deviceEntry(const SysfsUsbDevice& device) {
    std::vector<PropertyList::Entry> entries{{"IOObjectClass", text("IOUSBHostDevice")},
                                             {"IORegistryEntryName", text(device.product.value_or(device.name))},
                                             {"IORegistryEntryLocation", text(device.name)}};
    if (device.product) entries.push_back({"USB Product Name", text(*device.product)});
    if (device.manufacturer) entries.push_back({"USB Vendor Name", text(*device.manufacturer)});
    if (device.serial) entries.push_back({"USB Serial Number", text(*device.serial)});
    if (device.vendorID) entries.push_back({"idVendor", integer(*device.vendorID)});
    if (device.productID) entries.push_back({"idProduct", integer(*device.productID)});
    if (const auto location = usbLocationID(device.name)) entries.push_back({"locationID", integer(*location)});
    PropertyList::Array children;
    // Only an Apple device's network functions are tethering: a USB
    // Ethernet adapter's interface is no phone's.
    if (device.vendorID == appleVendorID)
        for (const SysfsUsbFunction& function : device.functions) children.push_back(tetheringFunction(function));
    // The children key is written even when the array is empty.
    entries.push_back({"IORegistryEntryChildren", PropertyList(std::move(children))});
    return dictionary(std::move(entries));
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool isUsbDeviceName(std::string_view name) { return busAndPorts(name).has_value(); }

// Splits 1-1:4.2 into device 1-1, configuration 4 and interface 2, and returns the device.
// Interface 0 is allowed but configuration 0 is not. A root hub's own 1-0:1.0 gives an empty
// result, since port 0 makes 1-0 no device name. The result points into the argument and lives no
// longer than its text.
std::string_view usbDeviceOfFunction(std::string_view name) {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) return {};
    const std::string_view device = name.substr(0, colon);
    const std::string_view function = name.substr(colon + 1);
    const std::size_t dot = function.find('.');
    if (!isUsbDeviceName(device) || device.starts_with("usb") || dot == std::string_view::npos) return {};
    if (!smallNumber(function.substr(0, dot), false) || !smallNumber(function.substr(dot + 1), true)) return {};
    return device;
}

bool isUsbFunctionName(std::string_view name) { return !usbDeviceOfFunction(name).empty(); }

std::optional<std::uint16_t> usbIdentifier(std::string_view attribute) {
    if (attribute.ends_with('\n')) attribute.remove_suffix(1);
    // stoul alone would also take a sign, leading spaces or "0x", and would throw on text without
    // digits. Exactly four hex digits rule that out and always fit sixteen bits: "05ac" and a
    // newline give 0x05ac.
    if (attribute.size() != 4 || !std::all_of(attribute.begin(), attribute.end(), isHexDigit)) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoul(std::string(attribute), nullptr, 16));
}

std::string usbText(std::string_view attribute) {
    if (attribute.ends_with('\n')) attribute.remove_suffix(1);
    const std::string decoded = unicode::decodeReplacingInvalid(attribute);
    std::string out;
    std::size_t position = 0;
    while (position < decoded.size()) {
        char32_t c = unicode::nextCodePoint(decoded, position);
        // XML 1.0 cannot carry U+0001 or U+FFFE even when escaped. These and the other control
        // characters, tab and newline included, become U+FFFD.
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xfffe || c == 0xffff) c = 0xfffd;
        std::string encoded;
        unicode::appendUtf8(encoded, c);
        // Stops before a character that would not fit whole, so the cut never splits a UTF-8
        // sequence: after 1023 bytes a two-byte character ends the text.
        if (out.size() + encoded.size() > maximumTextBytes) break;
        out += encoded;
    }
    return out;
}

// The bus fills the top byte and each port takes the next four bits down: 1-4.2 is 0x01000000,
// 0x00400000 and 0x00020000 together, 0x01420000.
std::optional<std::uint32_t> usbLocationID(std::string_view deviceName) {
    const auto numbers = busAndPorts(deviceName);
    // Seven numbers are the bus and six ports, which use up all 32 bits; an eighth would make the
    // shift below wrap around. A port above 15 would spill into its neighbour's bits, so it gives
    // no location either.
    if (!numbers || (*numbers)[0] > 255 || numbers->size() > 7) return std::nullopt;
    std::uint32_t location = (*numbers)[0] << 24;
    for (std::size_t i = 1; i < numbers->size(); ++i) {
        if ((*numbers)[i] > 15) return std::nullopt;
        location |= (*numbers)[i] << (24 - 4 * i);
    }
    return location;
}

// Goes over the names twice, because a function can only be attached once its device is in the
// map. An unreadable root gives an empty list.
std::vector<SysfsUsbDevice> readSysfsUsbDevices(const std::string& root) {
    const std::vector<std::string> names = entriesOf(root);
    // Ordered by name as text, which is also the order of the result: 1-10 comes before 1-2.
    std::map<std::string, SysfsUsbDevice> devices;
    for (const std::string& name : names) {
        if (!isUsbDeviceName(name)) continue;
        const std::string directory = root + "/" + name;
        SysfsUsbDevice device;
        device.name = name;
        if (auto id = attribute(directory, "idVendor")) device.vendorID = usbIdentifier(*id);
        if (auto id = attribute(directory, "idProduct")) device.productID = usbIdentifier(*id);
        if (auto value = attribute(directory, "product")) device.product = usbText(*value);
        if (auto value = attribute(directory, "manufacturer")) device.manufacturer = usbText(*value);
        if (auto value = attribute(directory, "serial")) device.serial = usbText(*value);
        devices.emplace(name, std::move(device));
    }
    for (const std::string& name : names) {
        // A name that is no function gives an empty owner, which the map never holds, so devices
        // and other entries are passed over here.
        const auto owner = devices.find(std::string(usbDeviceOfFunction(name)));
        if (owner == devices.end()) continue;
        SysfsUsbFunction function{name, {}};
        for (const std::string& interface : entriesOf(root + "/" + name + "/net")) {
            std::string shown = usbText(interface);
            if (!shown.empty()) function.networkInterfaces.push_back(std::move(shown));
        }
        // A function without a net directory, or with nothing in it, is dropped, so the functions
        // that remain each have an interface.
        if (!function.networkInterfaces.empty()) owner->second.functions.push_back(std::move(function));
    }
    std::vector<SysfsUsbDevice> listed;
    for (auto& [name, device] : devices) listed.push_back(std::move(device));
    return listed;
}

// The devices all sit directly below one Root entry, also those plugged in behind a hub.
std::string ioServicePlane(const std::vector<SysfsUsbDevice>& devices) {
    PropertyList::Array entries;
    for (const SysfsUsbDevice& device : devices) entries.push_back(deviceEntry(device));
    return xmlPropertyListDocument(
        dictionary({{"IORegistryEntryName", text("Root")}, {"IORegistryEntryChildren", PropertyList(std::move(entries))}}));
}

// Takes exactly these arguments in this order; the same flags in another order get the usage text
// and status 1.
ProgramRun ioreg(const std::vector<std::string>& arguments) {
    if (arguments != std::vector<std::string>{"-a", "-l", "-w0", "-p", "IOService"})
        return {1, {}, "usage: ioreg -a -l -w0 -p IOService\n"};
    return {0, ioServicePlane(readSysfsUsbDevices(std::string(sysfsUsbDevices))), {}};
}

}  // namespace vesk::linux_runtime

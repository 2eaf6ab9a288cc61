/*
 * Finds attached iPhones, iPads and iPods, and their tethering interfaces, in an XML property list
 * dump of the I/O registry. Walk parses the dump and lists its entries parent first; identity then
 * decides for each entry whether it is a device and collects its fields. One public function
 * groups repeated records of a device and returns them sorted, while the other searches below each
 * device for visible data interfaces. Damaged or unexpected input gives empty results instead of
 * errors. The dictionaries are passed as pointers into the parsed document, so the Walk must
 * outlive their use.
 */
#include "VeskCore/contract/IOSUSBDeviceInventory.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <system_error>

#include "VeskCore/foundations/UnicodeText.hpp"
#include "VeskCore/plist/PropertyList.hpp"

namespace vesk {
namespace {

using Dictionary = PropertyList::Dictionary;

// Printed with four hexadecimal digits in the device record, 1452 reads 0x05ac.
constexpr std::int64_t appleVendorID = 1452;
// The prefix recognises the whole family of functions, but only the exact data function below lets
// an interface be reported.
constexpr std::string_view ncmFunctionPrefix = "AppleUSBNCM";
constexpr std::string_view ncmDataFunction = "AppleUSBNCMData";

// A text value with white space and line breaks trimmed; none for any other
// kind of value. A blank text is still a text.
std::optional<std::string> textOf(const Dictionary& entry, std::string_view key) {
    const PropertyList* value = entry.find(key);
    if (value == nullptr) return std::nullopt;
    const std::string* text = value->asString();
    if (text == nullptr) return std::nullopt;
    return std::string(unicode::trimWhitespaceAndNewlines(*text));
}

// The whole text must be a number: "0x05ac" gives 1452 and "+12" gives 12, while "12a", " 12" and
// "-0x10" give none. A value outside the signed 64-bit range also gives none.
std::optional<std::int64_t> integerOfText(std::string_view text) {
    std::int64_t value = 0;
    int base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
        if (text.starts_with('-')) return std::nullopt;  // hexadecimal takes no sign
    } else if (text.starts_with('+')) {
        text.remove_prefix(1);
        // from_chars accepts a minus but no plus, so the plus is removed by hand; without this
        // check "+-5" would read as -5.
        if (text.starts_with('-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    const char* end = text.data() + text.size();
    const auto [stop, status] = std::from_chars(text.data(), end, value, base);
    if (status != std::errc() || stop != end) return std::nullopt;
    return value;
}

// An integer from a number (a real truncated toward zero, a Boolean as 0 or
// 1) or from decimal or "0x" hexadecimal text read untrimmed.
std::optional<std::int64_t> integerOf(const Dictionary& entry, std::string_view key) {
    const PropertyList* value = entry.find(key);
    if (value == nullptr) return std::nullopt;
    if (const auto* integer = value->asInteger()) return integer->int64();
    if (const double* real = value->asReal()) {
        // The upper bound is exclusive because 2^63 is one more than an int64 can hold, and
        // converting it would be undefined. The negated form also turns away NaN, for which both
        // comparisons are false.
        if (!(*real >= -9223372036854775808.0 && *real < 9223372036854775808.0)) return std::nullopt;
        return static_cast<std::int64_t>(*real);
    }
    if (const bool* boolean = value->asBoolean()) return *boolean ? 1 : 0;
    if (const std::string* text = value->asString()) return integerOfText(*text);
    return std::nullopt;
}

// The entry's children: an array of dictionaries, or none at all.
std::vector<const Dictionary*> childrenOf(const Dictionary& entry) {
    std::vector<const Dictionary*> children;
    const PropertyList* value = entry.find("IORegistryEntryChildren");
    const PropertyList::Array* array = value ? value->asArray() : nullptr;
    if (array == nullptr) return children;
    for (const PropertyList& child : *array) {
        const Dictionary* dictionary = child.asDictionary();
        // One child of another kind discards the children already gathered, so a list is used
        // whole or not at all.
        if (dictionary == nullptr) return {};
        children.push_back(dictionary);
    }
    return children;
}

// Depth-first pre-order: each entry, then its subtree.
void walk(const Dictionary& entry, std::vector<const Dictionary*>& out) {
    out.push_back(&entry);
    for (const Dictionary* child : childrenOf(entry)) walk(*child, out);
}

// Every entry of the dump; none for a dump that is no property list or whose
// root is neither a dictionary nor an array of dictionaries. The walk points
// into the document it holds, so it is neither copied nor moved.
class Walk {
public:
    explicit Walk(std::span<const std::uint8_t> data) {
        auto parsed = PropertyList::readXML(data);
        if (!parsed) return;
        // The document must be in its final place before pointers into it are taken.
        document_ = std::move(parsed).value();
        std::vector<const Dictionary*> roots;
        if (const Dictionary* dictionary = document_.asDictionary()) {
            roots.push_back(dictionary);
        } else if (const PropertyList::Array* array = document_.asArray()) {
            for (const PropertyList& element : *array) {
                const Dictionary* root = element.asDictionary();
                // Returns before any walk has started, so one bad root leaves no entries instead
                // of those of the earlier roots.
                if (root == nullptr) return;
                roots.push_back(root);
            }
        }
        for (const Dictionary* root : roots) walk(*root, entries_);
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    const std::vector<const Dictionary*>& entries() const { return entries_; }

private:
    PropertyList document_;
    std::vector<const Dictionary*> entries_;
};

std::string hexFormat(const char* format, std::int64_t value) {
    // The formats print a 32-bit unsigned value, as USB locations and IDs are.
    char buffer[16];
    // The cast keeps the low 32 bits. With "0x%08x", 336592896 prints as 0x14100000 and -1 as
    // 0xffffffff; ten characters and the terminator fit the buffer.
    std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(static_cast<std::uint32_t>(value)));
    return buffer;
}

std::vector<std::string> sortedUnique(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    // unique removes only neighbouring repeats, so the sort must come first.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Searches the entry itself and everything below it, without regard to function or hidden flags.
// The list may therefore hold more names than publicTetheringInterfaces returns.
std::vector<std::string> bsdInterfaces(const Dictionary& entry) {
    std::vector<const Dictionary*> subtree;
    walk(entry, subtree);
    std::vector<std::string> names;
    for (const Dictionary* node : subtree) {
        auto name = textOf(*node, "BSD Name");
        if (name && (name->starts_with("en") || name->starts_with("anpi"))) names.push_back(std::move(*name));
    }
    return sortedUnique(std::move(names));
}

// An entry is a device only if the vendor, a well-formed UDID and the start of the product name
// all fit. The serial number serves as the UDID, so both fields hold the same normalised text.
std::optional<OperatorUSBDeviceIdentity::Fields> identity(const Dictionary& entry) {
    const auto vendor = integerOf(entry, "idVendor");
    // An absent vendor compares unequal to the number and is turned away here too, which makes the
    // later dereference valid.
    if (vendor != appleVendorID) return std::nullopt;
    auto serial = textOf(entry, "USB Serial Number");
    // The second key is tried only when the first gives no text at all. A blank serial is still a
    // text, so it stops the search and then fails normalisation.
    if (!serial) serial = textOf(entry, "kUSBSerialNumberString");
    const auto udid = IOSUSBDeviceInventory::normalizeUDID(serial);
    if (!udid) return std::nullopt;
    auto product = textOf(entry, "USB Product Name");
    if (!product) product = textOf(entry, "kUSBProductString");
    if (!product) product = textOf(entry, "IORegistryEntryName");
    const std::string productName = product.value_or("");
    if (!productName.starts_with("iPhone") && !productName.starts_with("iPad") && !productName.starts_with("iPod"))
        return std::nullopt;

    OperatorUSBDeviceIdentity::Fields fields;
    fields.udid = udid;
    fields.serialNumber = udid;
    fields.productName = productName;
    if (const auto location = integerOf(entry, "locationID")) {
        fields.usbLocationID = hexFormat("0x%08x", *location);
        // Gives, for example, "iPhone@0x14100000". Without a location there is no path either.
        fields.usbPath = textOf(entry, "IORegistryEntryName").value_or(productName) + "@" + *fields.usbLocationID;
    }
    fields.vendorID = hexFormat("0x%04x", *vendor);
    if (const auto product = integerOf(entry, "idProduct")) fields.productID = hexFormat("0x%04x", *product);
    fields.networkInterfaces = bsdInterfaces(entry);
    fields.observationSources = {std::string(IOSUSBDeviceInventory::observationSource)};
    return fields;
}

// Two records of one device: the first one's values win, lists are united.
void merge(OperatorUSBDeviceIdentity::Fields& into, const OperatorUSBDeviceIdentity::Fields& later) {
    for (auto member : {&OperatorUSBDeviceIdentity::Fields::udid, &OperatorUSBDeviceIdentity::Fields::productName,
                        &OperatorUSBDeviceIdentity::Fields::serialNumber, &OperatorUSBDeviceIdentity::Fields::usbLocationID,
                        &OperatorUSBDeviceIdentity::Fields::usbPath, &OperatorUSBDeviceIdentity::Fields::vendorID,
                        &OperatorUSBDeviceIdentity::Fields::productID})
        if (!(into.*member)) into.*member = later.*member;
    for (auto member : {&OperatorUSBDeviceIdentity::Fields::networkInterfaces,
                        &OperatorUSBDeviceIdentity::Fields::observationSources}) {
        std::vector<std::string> united = into.*member;
        united.insert(united.end(), (later.*member).begin(), (later.*member).end());
        into.*member = sortedUnique(std::move(united));
    }
}

// Collects the visible "en" interfaces below a data function. The context and the hidden flag are
// passed by value, so what one branch sets reaches its own subtree but not its siblings.
void descend(const Dictionary& entry, std::optional<std::string> context, bool hidden, std::vector<std::string>& out) {
    if (auto function = textOf(entry, "USBDeviceFunction")) {
        // A function outside the family leaves the inherited context as it is. Its presence also
        // keeps IOClass from being looked at, since that is consulted only when there is no
        // function text.
        if (function->starts_with(ncmFunctionPrefix)) context = std::move(function);
    } else if (auto ioClass = textOf(entry, "IOClass"); ioClass && ioClass->starts_with(ncmFunctionPrefix)) {
        context = std::move(ioClass);
    }
    // Hiding is inherited: a false flag further down does not make an interface visible again.
    if (const PropertyList* flag = entry.find("HiddenInterface"); flag && flag->asBoolean() && *flag->asBoolean())
        hidden = true;
    if (auto name = textOf(entry, "BSD Name"); name && context == ncmDataFunction && !hidden && name->starts_with("en"))
        out.push_back(std::move(*name));
    for (const Dictionary* child : childrenOf(entry)) descend(*child, context, hidden, out);
}

// Empty text passes, so callers must check the length themselves, as normalizeUDID does.
bool isHexDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::string asciiCase(std::string text, bool upper) {
    for (char& c : text) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

// Accepts two lengths after trimming and removing every hyphen. 24 digits become upper case with a
// hyphen after the eighth, so "00008030001a2b3c4d5e6f70" gives "00008030-001A2B3C4D5E6F70"; 40
// digits become lower case without one. Any other length or character gives none.
std::optional<std::string> IOSUSBDeviceInventory::normalizeUDID(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string compact(unicode::trimWhitespaceAndNewlines(*text));
    std::erase(compact, '-');
    if (!isHexDigits(compact)) return std::nullopt;
    if (compact.size() == 24) return asciiCase(compact.substr(0, 8), true) + "-" + asciiCase(compact.substr(8), true);
    if (compact.size() == 40) return asciiCase(compact, false);
    return std::nullopt;
}

// Makes spellings that differ in hyphens or letter case compare equal. It checks nothing, and an
// absent UDID gives the empty text.
std::string IOSUSBDeviceInventory::matchingKey(std::optional<std::string_view> udid) {
    std::string key(udid.value_or(""));
    std::erase(key, '-');
    return unicode::uppercased(key);
}

std::vector<OperatorUSBDeviceIdentity> IOSUSBDeviceInventory::parseIORegistryXML(std::span<const std::uint8_t> data) {
    const Walk dump(data);
    std::vector<OperatorUSBDeviceIdentity::Fields> groups;
    std::map<std::string, std::size_t> groupOfKey;
    for (const Dictionary* entry : dump.entries()) {
        auto device = identity(*entry);
        if (!device) continue;
        // The location is part of the key, so one UDID seen at two locations stays two devices.
        // Records without a location share the "unknown" group of their UDID.
        const std::string key = matchingKey(device->udid) + "@" + device->usbLocationID.value_or("unknown");
        // The map stores an index because pointers into groups could dangle as the vector grows.
        // The size is read before the push, so it is the index the new group will get.
        const auto [it, opened] = groupOfKey.try_emplace(key, groups.size());
        if (opened) groups.push_back(std::move(*device));
        else merge(groups[it->second], *device);
    }
    // An absent location or UDID sorts as the empty text.
    const auto text = [](const std::optional<std::string>& value) { return value ? std::string_view(*value) : std::string_view(); };
    // Locations are printed with a fixed eight digits in lower case, so comparing them as text
    // gives their numeric order.
    std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
        if (text(a.usbLocationID) != text(b.usbLocationID)) return text(a.usbLocationID) < text(b.usbLocationID);
        return text(a.udid) < text(b.udid);
    });
    std::vector<OperatorUSBDeviceIdentity> devices;
    devices.reserve(groups.size());
    for (auto& fields : groups) devices.emplace_back(std::move(fields));
    return devices;
}

std::vector<std::string> IOSUSBDeviceInventory::publicTetheringInterfaces(std::span<const std::uint8_t> data) {
    const Walk dump(data);
    std::vector<std::string> names;
    for (const Dictionary* entry : dump.entries())
        if (identity(*entry)) descend(*entry, std::nullopt, false, names);
    return sortedUnique(std::move(names));
}

}  // namespace vesk

#pragma once
// The connected iPhones, iPads and iPod touches, and their public tethering
// interfaces, read from one IORegistry dump ("ioreg -a -l -w0 -p IOService",
// an XML property list). Pure functions of the dump: an unreadable dump gives
// empty lists, never an error.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract/OperatorUSBDeviceIdentity.hpp"

namespace vesk {

struct IOSUSBDeviceInventory {
    // The observation source of every record the inventory produces.
    static constexpr std::string_view observationSource = "IORegistry USB descriptor";

    // One record per Apple mobile device in the dump, entries of one device
    // (same UDID and USB location) merged; ascending by USB location, then UDID.
    static std::vector<OperatorUSBDeviceIdentity> parseIORegistryXML(std::span<const std::uint8_t> data);

    // The "en" BSD names under the devices' non-hidden NCM data functions,
    // without duplicates, ascending.
    static std::vector<std::string> publicTetheringInterfaces(std::span<const std::uint8_t> data);

    // The canonical UDID of a serial number: 24 hexadecimal digits as
    // "XXXXXXXX-XXXXXXXXXXXXXXXX" upper-case, or 40 as lower-case; else none.
    static std::optional<std::string> normalizeUDID(std::optional<std::string_view> text);

    // The key under which two UDIDs name one device: dashes removed,
    // upper-cased; the empty text for none.
    static std::string matchingKey(std::optional<std::string_view> udid);
};

}  // namespace vesk

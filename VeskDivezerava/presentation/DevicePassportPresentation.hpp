#pragma once
// The device passport of the Session details tab: which device record the
// card shows, and its fourteen fields exactly as the helper reported them
// (no trimming, no reformatting, serials in full).

#include <optional>
#include <string>
#include <vector>

#include "VeskCore/contract/OperatorPreflightSnapshot.hpp"
#include "VeskCore/contract/OperatorSessionSnapshot.hpp"
#include "VeskCore/contract/OperatorUSBDeviceIdentity.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskDivezerava/presentation/ConsoleViewParts.hpp"

namespace vesk {

// The device the passport shows: the session's bound device when the
// snapshot has one; otherwise, for a selected interface that the preflight
// lists as a phone interface candidate, the first of `connectedDevices`
// listing it, then `connectedDevice` when it lists it; otherwise none.
// Interface names compare as exact texts.
std::optional<OperatorUSBDeviceIdentity> connectedDeviceIdentity(
    const std::optional<OperatorSessionSnapshot>& sessionSnapshot, const std::string& selectedInterface,
    const std::optional<OperatorPreflightSnapshot>& preflight);

struct DevicePassportField {
    std::string title;
    std::string value;
    bool operator==(const DevicePassportField&) const = default;
};
VESK_FIELDS(DevicePassportField, title, value)

struct DevicePassportCard {
    LabelView heading;
    // Two columns, row by row.
    std::vector<DevicePassportField> fields;
    std::string footnote;
    bool operator==(const DevicePassportCard&) const = default;
};
VESK_FIELDS(DevicePassportCard, heading, fields, footnote)

// `value` when present and not empty (spaces only count as content),
// otherwise `unavailable`.
std::string devicePassportValue(const std::optional<std::string>& value, const std::string& unavailable);

DevicePassportCard devicePassportCard(const OperatorUSBDeviceIdentity& device);

}  // namespace vesk

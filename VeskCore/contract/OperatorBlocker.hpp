#pragma once
// One reason why a session cannot start, with the time the machine observed it.

#include <cstddef>
#include <functional>
#include <string>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Date.hpp"

namespace vesk {

VESK_ENUM_RAW(OperatorBlockerKind,
              (helperUnavailable, "helper_unavailable"),
              (helperIncompatible, "helper_incompatible"),
              (systemInternetSharingActive, "system_internet_sharing_active"),
              (systemInternetSharingUnknown, "system_internet_sharing_unknown"),
              (noVerifiedDevice, "no_verified_device"),
              (noUsableUpstream, "no_usable_upstream"),
              (recoveryRequired, "recovery_required"),
              (capabilityMissing, "capability_missing"))

struct OperatorBlocker {
    OperatorBlockerKind kind = OperatorBlockerKind::helperUnavailable;
    Date machineObservedAt{};
    std::string detail{};

    bool operator==(const OperatorBlocker&) const = default;
};
VESK_FIELDS(OperatorBlocker, kind, machineObservedAt, detail)
VESK_DECLARE_CODER(OperatorBlocker)

}  // namespace vesk

// Feeds the kind's raw value, the date and the detail, in this order.
template <>
struct std::hash<vesk::OperatorBlocker> {
    std::size_t operator()(const vesk::OperatorBlocker& blocker) const noexcept;
};

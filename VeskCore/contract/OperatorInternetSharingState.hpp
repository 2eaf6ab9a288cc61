#pragma once
// The three-valued reading of macOS Internet Sharing.

#include "VeskCore/foundations/Enum.hpp"

namespace vesk {

// inactive: read and off; active: read and on; unknown: could not be read or understood.
VESK_ENUM_RAW(OperatorInternetSharingState, (inactive, "inactive"), (active, "active"), (unknown, "unknown"))

}  // namespace vesk

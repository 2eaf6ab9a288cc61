#pragma once
// A session whose teardown the console could not see verified. Stored as the
// JSON of both keys in the user defaults; data lacking either key is no marker.

#include <string>

#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

struct UnresolvedSessionMarker {
    std::string sessionID;
    std::string detail;
    bool operator==(const UnresolvedSessionMarker&) const = default;
};
VESK_FIELDS(UnresolvedSessionMarker, sessionID, detail)

}  // namespace vesk

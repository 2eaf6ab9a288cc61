#include "VeskCore/contract/BoundedSessionCapturePlan.hpp"

#include <algorithm>

namespace vesk {
namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isCaptureSessionID(std::string_view id) {
    return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
        return isAsciiLetter(c) || isAsciiDigit(c) || c == '.' || c == '_' || c == '-';
    });
}

// Only the device's Ethernet-family interface: "en" followed by digits.
bool isDownstreamInterface(std::string_view name) {
    return name.size() >= 3 && name.substr(0, 2) == "en" && std::all_of(name.begin() + 2, name.end(), isAsciiDigit);
}

}  // namespace

Result<BoundedSessionCapturePlan, OperatorForensicToolError> BoundedSessionCapturePlan::make(
    std::string sessionID, std::string downstreamInterface, std::int64_t maximumPacketCount, std::int64_t maximumDuration,
    bool includesMacControlPlane) {
    const bool valid = isCaptureSessionID(sessionID) && isDownstreamInterface(downstreamInterface) &&
                       maximumPacketCount >= 1 && maximumPacketCount <= maximumPackets && maximumDuration >= 1 &&
                       maximumDuration <= maximumDurationSeconds && !includesMacControlPlane;
    if (!valid) return fail(OperatorForensicToolError::invalidCapturePlan);
    return BoundedSessionCapturePlan{std::move(sessionID), std::move(downstreamInterface), maximumPacketCount,
                                     maximumDuration, includesMacControlPlane};
}

}  // namespace vesk

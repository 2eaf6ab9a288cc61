#pragma once
// The validated plan of one bounded packet capture on the device's USB
// network interface: which session, which interface, how many packets and
// seconds at most, and never the Mac's own control-plane traffic.

#include <cstdint>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Result.hpp"

namespace vesk {

// Callers show the case name; there is no message of its own.
VESK_ENUM(OperatorForensicToolError, invalidCapturePlan)

struct BoundedSessionCapturePlan {
    static constexpr std::int64_t maximumPackets = 256;
    static constexpr std::int64_t maximumDurationSeconds = 60;
    static constexpr std::string_view packetScope = "downstream DNS and DHCP only";
    // The capture tool's filter: the device's DNS and DHCP traffic only (the
    // same for every plan; `plan.captureFilterDescription` reads it too).
    static constexpr std::string_view captureFilterDescription = "udp port 53 or udp port 67 or udp port 68";

    std::string sessionID;
    std::string downstreamInterface;  // BSD name of the device's interface, "en" + digits
    std::int64_t maximumPacketCount = 0;
    std::int64_t maximumDuration = 0;  // seconds
    bool includesMacControlPlane = false;

    // The validating initializer. One failure for every broken rule, so the
    // caller cannot tell which one failed. Decoding does not apply it: a
    // decoded plan may break the rules.
    static Result<BoundedSessionCapturePlan, OperatorForensicToolError> make(std::string sessionID,
                                                                            std::string downstreamInterface,
                                                                            std::int64_t maximumPacketCount,
                                                                            std::int64_t maximumDuration,
                                                                            bool includesMacControlPlane);

    bool operator==(const BoundedSessionCapturePlan&) const = default;
};
VESK_FIELDS(BoundedSessionCapturePlan, sessionID, downstreamInterface, maximumPacketCount, maximumDuration,
            includesMacControlPlane)
VESK_DECLARE_CODER(BoundedSessionCapturePlan)

}  // namespace vesk

#pragma once
// The record of one finished bounded capture: written beside the capture file
// as "capture-metadata.json", carried in the session snapshot and the
// evidence summary.

#include <cstdint>
#include <optional>
#include <string>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Date.hpp"

namespace vesk {

// Stored as given; nothing is validated.
struct SessionCaptureMetadata {
    std::string sessionID;
    std::string downstreamInterfaceIdentity;  // the interface the capture ran on
    std::string packetScope;                  // what was captured
    Date startedAt;
    std::optional<Date> stoppedAt;
    std::int64_t packetCount = 0;        // packets counted in the file
    std::optional<std::string> sha256;   // of the capture file, 64 lowercase hex digits

    bool operator==(const SessionCaptureMetadata&) const = default;
};
VESK_FIELDS(SessionCaptureMetadata, sessionID, downstreamInterfaceIdentity, packetScope, startedAt, stoppedAt, packetCount,
            sha256)
VESK_DECLARE_CODER(SessionCaptureMetadata)

}  // namespace vesk

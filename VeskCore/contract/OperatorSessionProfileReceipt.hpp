#pragma once
// Which profile a controlled session was launched under (mode, version, hash,
// trust tier, acceptance time), the device that was connected, and when the
// helper saw that device relative to the controller's first contact.
// Written into the session directory as "profile-receipt.json".

#include <cstdint>
#include <optional>
#include <string>

#include "VeskCore/contract/OperatorProfileEffect.hpp"
#include "VeskCore/contract/OperatorUSBDeviceIdentity.hpp"
#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

VESK_ENUM_RAW(OperatorDeviceConnectionTiming,
              (presentAtFirstObservation, "PRESENT_AT_FIRST_OBSERVATION"),
              (connectedAfterFirstObservation, "CONNECTED_AFTER_FIRST_OBSERVATION"),
              (unavailable, "UNAVAILABLE"))

// Times are ISO-8601 internet date-time texts in UTC, e.g. 2026-01-31T09:15:00Z.
struct OperatorDeviceConnectionObservation {
    OperatorDeviceConnectionTiming timing = OperatorDeviceConnectionTiming::unavailable;
    std::optional<std::string> firstObservedAt{};
    std::optional<std::string> connectedObservedAt{};

    bool operator==(const OperatorDeviceConnectionObservation&) const = default;
};
VESK_FIELDS(OperatorDeviceConnectionObservation, timing, firstObservedAt, connectedObservedAt)
VESK_DECLARE_CODER(OperatorDeviceConnectionObservation)

// Stored as given: no defaults and no range checks when decoded.
struct OperatorSessionProfileReceipt {
    // The schema version of every receipt built from a launch plan.
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    std::string sessionID{};
    std::string profileID{};
    ProfileEffectMode profileMode = ProfileEffectMode::appleActivation;
    std::int64_t profileVersion = 0;
    std::optional<std::string> profileHash{};  // 64 lowercase hexadecimal digits
    OperatorTrustTier trustTier = OperatorTrustTier::builtIn;
    std::string verifiedAt{};  // ISO-8601 UTC, "Z", no fractional seconds
    std::optional<OperatorUSBDeviceIdentity> connectedDevice{};
    std::optional<OperatorDeviceConnectionObservation> deviceConnectionObservation{};

    bool operator==(const OperatorSessionProfileReceipt&) const = default;
};
VESK_FIELDS(OperatorSessionProfileReceipt, schemaVersion, sessionID, profileID, profileMode, profileVersion, profileHash,
            trustTier, verifiedAt, connectedDevice, deviceConnectionObservation)
VESK_DECLARE_CODER(OperatorSessionProfileReceipt)

}  // namespace vesk

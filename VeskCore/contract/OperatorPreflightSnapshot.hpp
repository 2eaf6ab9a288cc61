#pragma once
// The helper's answer to whether a controlled session could start now:
// upstream route, candidate phone interfaces, the connected device, Internet
// Sharing, and the sentences that still block Start.

#include <optional>
#include <string>
#include <vector>

#include "VeskCore/contract/OperatorInternetSharingState.hpp"
#include "VeskCore/contract/OperatorUSBDeviceIdentity.hpp"
#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

class OperatorPreflightSnapshot {
public:
    // The initializer's arguments, in declaration order. An Internet Sharing
    // state left out is `unknown`.
    struct Fields {
        bool macReady = false;
        std::optional<std::string> defaultRouteInterface{};
        std::vector<std::string> phoneInterfaceCandidates{};
        bool connectedIPhoneDetected = false;
        std::optional<OperatorUSBDeviceIdentity> connectedDevice{};
        std::vector<OperatorUSBDeviceIdentity> connectedDevices{};
        bool internetSharingActive = false;
        OperatorInternetSharingState internetSharingState = OperatorInternetSharingState::unknown;
        std::vector<std::string> blockingReasons{};
        bool operator==(const Fields&) const = default;
    };

    OperatorPreflightSnapshot() = default;
    // Stores the fields; the candidate interfaces sorted ascending by byte
    // order (duplicates kept). Nothing else is sorted, checked or reconciled.
    explicit OperatorPreflightSnapshot(Fields fields);

    bool macReady() const { return f_.macReady; }
    const std::optional<std::string>& defaultRouteInterface() const { return f_.defaultRouteInterface; }
    const std::vector<std::string>& phoneInterfaceCandidates() const { return f_.phoneInterfaceCandidates; }
    bool connectedIPhoneDetected() const { return f_.connectedIPhoneDetected; }
    const std::optional<OperatorUSBDeviceIdentity>& connectedDevice() const { return f_.connectedDevice; }
    const std::vector<OperatorUSBDeviceIdentity>& connectedDevices() const { return f_.connectedDevices; }
    bool internetSharingActive() const { return f_.internetSharingActive; }
    OperatorInternetSharingState internetSharingState() const { return f_.internetSharingState; }
    const std::vector<std::string>& blockingReasons() const { return f_.blockingReasons; }

    const Fields& fields() const { return f_; }

    bool operator==(const OperatorPreflightSnapshot&) const = default;

private:
    Fields f_;
};

// Required: macReady, phoneInterfaceCandidates (sorted after decoding),
// connectedIPhoneDetected, internetSharingActive, blockingReasons. Absent
// connectedDevices is empty, absent internetSharingState is unknown.
inline auto jsonFields(json::Tag<OperatorPreflightSnapshot::Fields>) {
    using R = OperatorPreflightSnapshot::Fields;
    using json::field;
    return json::fields(field("macReady", &R::macReady), field("defaultRouteInterface", &R::defaultRouteInterface),
                        field("phoneInterfaceCandidates", &R::phoneInterfaceCandidates).sortedOnDecode(),
                        field("connectedIPhoneDetected", &R::connectedIPhoneDetected),
                        field("connectedDevice", &R::connectedDevice),
                        field("connectedDevices", &R::connectedDevices).orDefault({}),
                        field("internetSharingActive", &R::internetSharingActive),
                        field("internetSharingState", &R::internetSharingState).orDefault(OperatorInternetSharingState::unknown),
                        field("blockingReasons", &R::blockingReasons));
}
VESK_CHECK_ALL_FIELDS(OperatorPreflightSnapshot::Fields)
VESK_DECLARE_CODER(OperatorPreflightSnapshot::Fields)

}  // namespace vesk

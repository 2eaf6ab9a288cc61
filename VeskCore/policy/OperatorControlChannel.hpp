#pragma once
// A temporary, audited allowance for the operator's own control traffic from
// the Mac, while the examined device stays cut off from the same
// destinations. Its addresses go into the PF table "vesk_operator_control_v4".

#include <cstdint>
#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/policy/PolicyValueTypes.hpp"

namespace vesk {

struct OperatorControlDestination {
    std::string label;
    IPAddress address;
    std::int64_t port = 0;
    std::string reason;

    bool operator==(const OperatorControlDestination&) const = default;
};
VESK_FIELDS(OperatorControlDestination, label, address, port, reason)
VESK_DECLARE_CODER(OperatorControlDestination)

struct OperatorControlChannel {
    std::string id;
    std::string purpose;
    bool temporary = false;
    bool auditRequired = false;
    std::string operatorEgressInterface;                   // BSD name the control traffic leaves through
    std::vector<std::string> blockedDownstreamInterfaces;  // device-side interfaces kept blocked
    std::vector<OperatorControlDestination> allowedDestinations;
    Date expiresAt;
    bool removalEventRequired = false;
    bool appliesToForensicDevice = false;

    bool operator==(const OperatorControlChannel&) const = default;
};
VESK_FIELDS(OperatorControlChannel, id, purpose, temporary, auditRequired, operatorEgressInterface,
            blockedDownstreamInterfaces, allowedDestinations, expiresAt, removalEventRequired, appliesToForensicDevice)
VESK_DECLARE_CODER(OperatorControlChannel)

}  // namespace vesk

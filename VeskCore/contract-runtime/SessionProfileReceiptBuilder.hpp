#pragma once
// The profile receipt of a session, made from its launch plan right after the
// plan is built: which profile, in which mode, with which version, hash and
// trust tier, accepted when, with which device connected.

#include <optional>

#include "VeskCore/contract/OperatorSessionProfileReceipt.hpp"
#include "VeskCore/contract/OperatorUSBDeviceIdentity.hpp"
#include "VeskCore/contract-runtime/OperatorRuntimeLaunchPlan.hpp"
#include "VeskCore/foundations/Date.hpp"

namespace vesk {

// Never fails. Version, hash and tier come from the local-network policy,
// else from the service-allowlist policy, else version 1, no hash and
// builtIn; `verifiedAt` is written as UTC internet date-time to the second.
OperatorSessionProfileReceipt makeSessionProfileReceipt(
    const OperatorRuntimeLaunchPlan& plan, std::optional<OperatorUSBDeviceIdentity> connectedDevice,
    std::optional<OperatorDeviceConnectionObservation> deviceConnectionObservation, Date verifiedAt);

}  // namespace vesk

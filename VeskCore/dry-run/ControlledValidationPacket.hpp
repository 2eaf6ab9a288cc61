#pragma once
// The go/no-go record of one planned validation run, in the lab or against a
// live device: bound by hash to the dashboard, the helper readiness and the
// live-test reopen bundle it rests on, and sealed by its own hash. It
// authorizes nothing unless every input agrees.

#include <string>
#include <string_view>

#include "VeskCore/acceptance-gates/LiveTestReopenBundle.hpp"
#include "VeskCore/dry-run/HelperIntegrationReadiness.hpp"
#include "VeskCore/dry-run/OperatorDashboard.hpp"

namespace vesk {

namespace ControlledValidationPacketSchema {
inline constexpr std::string_view packetVersion = "vesk.controlled-validation.packet.v1";
}  // namespace ControlledValidationPacketSchema

VESK_ENUM_RAW(ControlledValidationScope, (labFirst, "lab_first"), (liveUDPDevice, "live_udp_device"))

struct ControlledValidationPacket {
    std::string schemaVersion;
    std::string packetID;
    ControlledValidationScope scope = ControlledValidationScope::labFirst;
    std::string dashboardHash;        // as stored in the dashboard
    std::string helperReadinessHash;  // as stored in the readiness record
    std::string bundleHash;           // as stored in the reopen bundle
    LiveTestApprovalState ownerApprovalState = LiveTestApprovalState::notRequested;
    bool liveMutationAuthorized = false;
    bool deviceImpactAuthorized = false;
    bool labReadinessRequiredFirst = false;
    std::string recoveryCardPath;
    TransitionDecisionKind goNoGo = TransitionDecisionKind::rejectBeforeMutation;
    std::string packetHash;  // stable hash of every other field, written without this key

    Result<std::string, json::EncodeError> recomputedPacketHash() const;
    bool packetHashValid() const;

    bool operator==(const ControlledValidationPacket&) const = default;
};
VESK_FIELDS(ControlledValidationPacket, schemaVersion, packetID, scope, dashboardHash, helperReadinessHash, bundleHash,
            ownerApprovalState, liveMutationAuthorized, deviceImpactAuthorized, labReadinessRequiredFirst,
            recoveryCardPath, goNoGo, packetHash)

namespace ControlledValidationPacketBuilder {

// Authorized only with the owner's approval, both helper authorizations, a
// bundle whose verification continues and a normal dashboard. The three
// bound hashes are copied, not re-checked. Fails only when hashing fails.
Result<ControlledValidationPacket, json::EncodeError> makePacket(std::string packetID, ControlledValidationScope scope,
                                                                 const OperatorDashboardState& dashboard,
                                                                 const HelperIntegrationReadiness& helperReadiness,
                                                                 const LiveTestReopenBundle& bundle,
                                                                 LiveTestApprovalState ownerApprovalState);

}  // namespace ControlledValidationPacketBuilder

}  // namespace vesk

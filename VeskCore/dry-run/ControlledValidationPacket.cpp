/*
 * Builds and seals the go/no-go packet for a validation run. The builder reduces the approval,
 * helper, bundle and dashboard inputs to one authorization flag, derives the packet's decisions
 * from it and the scope, then seals the result. The validity check repeats the same hash
 * computation and compares it with the stored seal.
 */
#include "VeskCore/dry-run/ControlledValidationPacket.hpp"

#include "VeskCore/network-state/SealHash.hpp"

namespace vesk {

// Leaving out the seal's own key gives the same hash before and after packetHash is filled, so
// sealing and checking can share this method.
Result<std::string, json::EncodeError> ControlledValidationPacket::recomputedPacketHash() const {
    return hashWithoutSeal(*this, "packetHash");
}

bool ControlledValidationPacket::packetHashValid() const { return sealMatches(recomputedPacketHash(), packetHash); }

namespace ControlledValidationPacketBuilder {

Result<ControlledValidationPacket, json::EncodeError> makePacket(std::string packetID, ControlledValidationScope scope,
                                                                 const OperatorDashboardState& dashboard,
                                                                 const HelperIntegrationReadiness& helperReadiness,
                                                                 const LiveTestReopenBundle& bundle,
                                                                 LiveTestApprovalState ownerApprovalState) {
    // One failing condition refuses the packet: with every approval given but a dashboard that is
    // not normal, goNoGo becomes rejectBeforeMutation.
    const bool authorized = ownerApprovalState == LiveTestApprovalState::ownerApproved &&
                            helperReadiness.helperInstallAuthorized && helperReadiness.rootOperationAuthorized &&
                            bundle.verification.goNoGo == TransitionDecisionKind::continue_ &&
                            dashboard.severity == OperatorDashboardSeverity::normal;
    const bool live = scope == ControlledValidationScope::liveUDPDevice;
    ControlledValidationPacket packet;
    packet.schemaVersion = std::string(ControlledValidationPacketSchema::packetVersion);
    packet.packetID = std::move(packetID);
    packet.scope = scope;
    packet.dashboardHash = dashboard.dashboardHash;
    packet.helperReadinessHash = helperReadiness.readinessHash;
    packet.bundleHash = bundle.bundleHash;
    packet.ownerApprovalState = ownerApprovalState;
    packet.liveMutationAuthorized = authorized;
    // An authorized labFirst packet gets liveMutationAuthorized but not this flag. The next one
    // follows the scope alone, so it is set even on a refused live packet.
    packet.deviceImpactAuthorized = authorized && live;
    packet.labReadinessRequiredFirst = live;
    packet.recoveryCardPath = bundle.recoveryCardPath;
    packet.goNoGo = authorized ? TransitionDecisionKind::continue_ : TransitionDecisionKind::rejectBeforeMutation;
    // Sealing comes last because the hash covers the other fields; changing one afterwards would
    // make packetHashValid fail.
    VESK_TRY(packet.packetHash, packet.recomputedPacketHash());
    return packet;
}

}  // namespace ControlledValidationPacketBuilder

}  // namespace vesk

#pragma once
// One event of a session's audit trail. Each event carries the hash of its
// predecessor and a hash of itself, so removing, reordering or editing any
// event breaks the chain (AuditChain.hpp).

#include <cstdint>
#include <optional>
#include <string>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/foundations/Enum.hpp"

namespace vesk {

VESK_ENUM(AuditEventType, sessionStarted, profileSelected, resolverObservation, enforcementPlanGenerated,
          operatorControlChannelAdded, operatorControlChannelRemoved, helperTransitionRequested, helperTransitionResult,
          routingLifecycleRequested, routingLifecycleResult, pfRuntimeInventoryCaptured, pfReadOnlyCollectorRejectedMutation,
          pfDynamicAnchorFidelityProven, pfAnchorFidelityChecked, pfAnchorResidualDifference,
          pfRuntimeRestorationBoundaryDefined, verificationResult, stateDrift, emergencyIsolation, rollbackStep,
          operatorConfirmation, error, sessionFinalized)

struct AuditEvent {
    std::string schemaVersion;
    std::string sessionID;
    std::int64_t eventIndex = 0;
    Date timestamp;
    AuditEventType type = AuditEventType::sessionStarted;
    std::string actor;
    std::optional<std::string> requestID;
    std::optional<std::string> policyHash;
    std::optional<std::string> snapshotHash;
    std::string payloadHash;  // hash of the event's payload text; the text itself is not kept
    std::string previousEventHash;  // the preceding event's eventHash, or "GENESIS"
    std::string eventHash;  // hash of eventHashInput()

    // The first event of a chain links to this text.
    static constexpr std::string_view genesisHash = "GENESIS";

    // A copy with an empty eventHash: what eventHash is computed over.
    AuditEvent eventHashInput() const;

    bool operator==(const AuditEvent&) const = default;
};
VESK_FIELDS(AuditEvent, schemaVersion, sessionID, eventIndex, timestamp, type, actor, requestID, policyHash, snapshotHash,
            payloadHash, previousEventHash, eventHash)
VESK_DECLARE_CODER(AuditEvent)

}  // namespace vesk

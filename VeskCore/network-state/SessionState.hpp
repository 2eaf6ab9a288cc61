#pragma once
// One session as the state machine sees it: its lifecycle state, the hashes
// that bind it to a policy, a network snapshot and a service allowlist, and
// its heartbeat lease. The state manager compares these hashes with the ones
// a transition request expects.

#include <cstdint>
#include <optional>
#include <string>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/foundations/Enum.hpp"

namespace vesk {

// Raw values are the case names.
VESK_ENUM(SessionLifecycleState, idle, preflight, resolvingPolicy, snapshotTaken, emergencyDenyArmed,
          waitingForOwnedRouting, downstreamVerified, serviceAllowlistApplied, nonTargetValidated, targetReady, active,
          failClosed, rollback, manualRecoveryRequired, stopped)

// The heartbeat contract. Stored as given: nothing checks the fields against
// each other or against the defaults, and no expiry rule lives here.
struct SessionLease {
    static constexpr std::int64_t mvpDefaultHeartbeatIntervalSeconds = 2;
    static constexpr std::int64_t mvpDefaultMissedHeartbeatThreshold = 3;

    std::int64_t heartbeatIntervalSeconds = 0;
    std::int64_t missedHeartbeatThreshold = 0;
    std::optional<Date> lastHeartbeatAt;  // absent until the first heartbeat
    bool failClosedOnExpiry = false;

    bool operator==(const SessionLease&) const = default;
};
VESK_FIELDS(SessionLease, heartbeatIntervalSeconds, missedHeartbeatThreshold, lastHeartbeatAt, failClosedOnExpiry)
VESK_DECLARE_CODER(SessionLease)

struct SessionState {
    std::string sessionID;
    SessionLifecycleState lifecycle = SessionLifecycleState::idle;
    std::string policyHash;
    std::optional<std::string> snapshotHash;   // absent when no snapshot is bound
    std::optional<std::string> allowlistHash;  // absent when no allowlist is bound
    SessionLease lease;

    bool operator==(const SessionState&) const = default;
};
VESK_FIELDS(SessionState, sessionID, lifecycle, policyHash, snapshotHash, allowlistHash, lease)
VESK_DECLARE_CODER(SessionState)

}  // namespace vesk

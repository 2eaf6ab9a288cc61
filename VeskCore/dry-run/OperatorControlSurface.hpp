#pragma once
// What the operator may do next, without touching anything: the dashboard it
// rests on, the offered actions, the lifecycle prompts, the recovery card and
// four fixed safety facts, sealed by its own hash.

#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/dry-run/OperatorDashboard.hpp"
#include "VeskCore/network-state/PostRollbackRouteSafety.hpp"

namespace vesk {

namespace OperatorControlSurfaceSchema {
inline constexpr std::string_view stateVersion = "vesk.operator-control-surface.state.v1";
}  // namespace OperatorControlSurfaceSchema

VESK_ENUM_RAW(OperatorSurfaceAction,
              (startOwnedRouting, "start_owned_routing"),
              (approveTakeover, "approve_takeover"),
              (stopOwnedRouting, "stop_owned_routing"),
              (emergencyBlock, "emergency_block"),
              (rearmNewSession, "rearm_new_session"),
              (viewRecoveryCard, "view_recovery_card"))

struct OperatorControlSurfaceState {
    std::string schemaVersion;
    OperatorDashboardState dashboard;
    std::vector<OperatorSurfaceAction> availableActions;  // unique, ascending by raw value
    std::vector<OperatorPromptRequirement> prompts;
    std::vector<std::string> recoveryCardLines;
    bool systemSettingsIsNormalWorkflow = false;
    bool silentRouteOpenAllowed = false;
    bool automaticResumeAllowed = false;
    bool rearmStartsNewSession = false;
    std::string surfaceHash;  // stable hash of every other field, written without this key

    Result<std::string, json::EncodeError> recomputedSurfaceHash() const;
    bool surfaceHashValid() const;

    bool operator==(const OperatorControlSurfaceState&) const = default;
};
VESK_FIELDS(OperatorControlSurfaceState, schemaVersion, dashboard, availableActions, prompts, recoveryCardLines,
            systemSettingsIsNormalWorkflow, silentRouteOpenAllowed, automaticResumeAllowed, rearmStartsNewSession,
            surfaceHash)

namespace OperatorControlSurfaceBuilder {

// The recovery card always; one action per prompt's lifecycle action; the
// emergency block and a re-arm when the dashboard is blocked or fails closed.
// Fails only when the stable hash fails.
Result<OperatorControlSurfaceState, json::EncodeError> makeState(const OperatorDashboardState& dashboard,
                                                                 const std::vector<OperatorPromptRequirement>& prompts,
                                                                 const std::vector<std::string>& recoveryCardLines);

}  // namespace OperatorControlSurfaceBuilder

}  // namespace vesk

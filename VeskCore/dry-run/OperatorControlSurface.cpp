/*
 * Works out which actions an operator may be offered and seals them with the dashboard, prompts
 * and recovery lines in one state. Actions come from the prompts and from the dashboard's
 * severity, and are then put into a fixed order without repeats. The seal is computed over the
 * finished state and can be checked again later.
 */
#include "VeskCore/dry-run/OperatorControlSurface.hpp"

#include <algorithm>

#include "VeskCore/network-state/SealHash.hpp"

namespace vesk {

Result<std::string, json::EncodeError> OperatorControlSurfaceState::recomputedSurfaceHash() const {
    return hashWithoutSeal(*this, "surfaceHash");
}

bool OperatorControlSurfaceState::surfaceHashValid() const { return sealMatches(recomputedSurfaceHash(), surfaceHash); }

namespace OperatorControlSurfaceBuilder {

namespace {

OperatorSurfaceAction surfaceActionFor(OwnedRoutingLifecycleAction action) {
    using L = OwnedRoutingLifecycleAction;
    using A = OperatorSurfaceAction;
    switch (action) {
        case L::startSession: return A::startOwnedRouting;
        case L::approveTakeover: return A::approveTakeover;
        case L::stopSession: return A::stopOwnedRouting;
        case L::rearm: return A::rearmNewSession;
        case L::emergencyBlock: return A::emergencyBlock;
    }
    // Reached only by a value outside the listed actions, which then maps to the emergency block
    // and not to an action that opens a route.
    return A::emergencyBlock;
}

}  // namespace

Result<OperatorControlSurfaceState, json::EncodeError> makeState(const OperatorDashboardState& dashboard,
                                                                 const std::vector<OperatorPromptRequirement>& prompts,
                                                                 const std::vector<std::string>& recoveryCardLines) {
    using A = OperatorSurfaceAction;
    // Viewing the recovery card is offered whatever the prompts and severity are, so the list is
    // not empty.
    std::vector<A> actions = {A::viewRecoveryCard};
    for (const auto& prompt : prompts) actions.push_back(surfaceActionFor(prompt.lifecycleAction));
    if (dashboard.severity == OperatorDashboardSeverity::blocked ||
        dashboard.severity == OperatorDashboardSeverity::failClosed) {
        actions.push_back(A::emergencyBlock);
        actions.push_back(A::rearmNewSession);
    }
    // Sorting by raw value makes the list, and so the hash, independent of prompt order. It must
    // come before unique, which drops only neighbouring repeats. A blocked dashboard with
    // startSession and emergencyBlock prompts collects five actions and keeps four, as
    // emergencyBlock came in twice.
    const auto byRaw = [](A a, A b) { return rawValue(a) < rawValue(b); };
    std::sort(actions.begin(), actions.end(), byRaw);
    actions.erase(std::unique(actions.begin(), actions.end()), actions.end());

    OperatorControlSurfaceState state;
    state.schemaVersion = std::string(OperatorControlSurfaceSchema::stateVersion);
    state.dashboard = dashboard;
    state.availableActions = std::move(actions);
    state.prompts = prompts;
    state.recoveryCardLines = recoveryCardLines;
    state.systemSettingsIsNormalWorkflow = false;
    state.silentRouteOpenAllowed = false;
    state.automaticResumeAllowed = false;
    state.rearmStartsNewSession = true;
    // Comes after all other fields are set, since a later change would no longer match the seal.
    VESK_TRY(state.surfaceHash, state.recomputedSurfaceHash());
    return state;
}

}  // namespace OperatorControlSurfaceBuilder

}  // namespace vesk

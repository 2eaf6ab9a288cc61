#pragma once
// The non-live preview of a session for a named observed-state fixture: one
// record that shows the operator the dashboard, control surface, helper
// readiness, the two validation packets and the reopen bundle verification,
// with every mutation shown as blocked or simulated, sealed by its own hash;
// and its plain-text rendering. Nothing reads a clock, file or network.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VeskCore/acceptance-gates/LiveTestReopenBundle.hpp"
#include "VeskCore/dry-run/ControlledValidationPacket.hpp"
#include "VeskCore/dry-run/HelperIntegrationReadiness.hpp"
#include "VeskCore/dry-run/OperatorControlSurface.hpp"
#include "VeskCore/dry-run/OperatorDashboard.hpp"
#include "VeskCore/network-state/ObservedStateAdapter.hpp"
#include "VeskCore/network-state/RuntimeCollection.hpp"

namespace vesk {

namespace PreviewShellSchema {
inline constexpr std::string_view stateVersion = "vesk.preview-shell.state.v2";
}  // namespace PreviewShellSchema

VESK_ENUM_RAW(PreviewShellMode, (previewNonLive, "preview_non_live"))
VESK_ENUM_RAW(PreviewShellActionState, (enabled, "enabled"), (simulated, "simulated"), (disabled, "disabled"))
VESK_ENUM_RAW(PreviewShellActionID,
              (viewRecoveryCard, "view_recovery_card"),
              (startOwnedRoutingSession, "start_owned_routing_session"),
              (approveOwnedRouteTakeover, "approve_owned_route_takeover"),
              (stopOwnedRoutingSession, "stop_owned_routing_session"),
              (emergencyBlock, "emergency_block"),
              (rearmNewSession, "rearm_new_session"),
              (installHelper, "install_helper"),
              (applyPFRules, "apply_pf_rules"),
              (configureOwnedRouteResolver, "configure_owned_route_resolver"),
              (approveLiveTest, "approve_live_test"))

struct PreviewShellAction {
    PreviewShellActionID id = PreviewShellActionID::viewRecoveryCard;
    std::string title;
    PreviewShellActionState state = PreviewShellActionState::disabled;
    std::string operatorMessage;

    bool operator==(const PreviewShellAction&) const = default;
};
VESK_FIELDS(PreviewShellAction, id, title, state, operatorMessage)

// Whether the preview may make each class of change; never, in a preview.
struct PreviewShellMutationGuards {
    bool livePFMutationAuthorized = false;
    bool externalSharingMutationAuthorized = false;
    bool helperInstallAuthorized = false;
    bool ownedRouteResolverMutationAuthorized = false;
    bool deviceImpactAuthorized = false;

    static const PreviewShellMutationGuards previewNonLive;

    bool operator==(const PreviewShellMutationGuards&) const = default;
};
inline constexpr PreviewShellMutationGuards PreviewShellMutationGuards::previewNonLive{};
VESK_FIELDS(PreviewShellMutationGuards, livePFMutationAuthorized, externalSharingMutationAuthorized,
            helperInstallAuthorized, ownedRouteResolverMutationAuthorized, deviceImpactAuthorized)

struct PreviewShellState {
    std::string schemaVersion;
    PreviewShellMode mode = PreviewShellMode::previewNonLive;
    std::string source;  // "fixture:" and the fixture's raw value
    std::vector<std::string> modeBannerLines;
    PreviewShellMutationGuards mutationGuards;
    OperatorDashboardState dashboard;
    OperatorControlSurfaceState controlSurface;
    HelperIntegrationReadiness helperReadiness;
    ControlledValidationPacket labValidationPacket;
    ControlledValidationPacket liveDeviceValidationPacket;
    LiveTestReopenBundleVerification reopenBundleVerification;
    std::vector<PreviewShellAction> actions;
    std::vector<std::string> views;
    std::string shellHash;  // stable hash of every other field, written without this key

    Result<std::string, json::EncodeError> recomputedShellHash() const;
    bool shellHashValid() const;

    bool operator==(const PreviewShellState&) const = default;
};
VESK_FIELDS(PreviewShellState, schemaVersion, mode, source, modeBannerLines, mutationGuards, dashboard, controlSurface,
            helperReadiness, labValidationPacket, liveDeviceValidationPacket, reopenBundleVerification, actions, views,
            shellHash)
VESK_DECLARE_CODER(PreviewShellState)

// The first failing step's error, unchanged: the collector contract, the
// fixture adapter, or a stable hash.
using PreviewShellFailure = std::variant<RuntimeCollectionError, ObservedStateAdapterError, json::EncodeError>;

namespace PreviewShellBuilder {

// The sealed preview of a `liveTestReopen` evaluation of the fixture. The
// session and request ids are passed on unchecked.
Result<PreviewShellState, PreviewShellFailure> makeState(ObservedStateFixtureID fixture, std::string sessionID,
                                                         std::string requestID);

}  // namespace PreviewShellBuilder

namespace PreviewShellRenderer {

// The operator's text of the state; the two hash seals it shows are
// recomputed here. No line feed after the last line; never fails.
std::string render(const PreviewShellState& state);

}  // namespace PreviewShellRenderer

}  // namespace vesk

#pragma once
// The Session details tab: the stack of panels that belong to one controlled
// session, its header card and the recovery card with its two actions.

#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskDivezerava/presentation/ConsoleState.hpp"
#include "VeskDivezerava/presentation/ConsoleViewParts.hpp"
#include "VeskDivezerava/presentation/DNSActivityList.hpp"
#include "VeskDivezerava/presentation/DevicePassportPresentation.hpp"
#include "VeskDivezerava/presentation/ProfileEffectCard.hpp"

namespace vesk {

struct SessionDetailsHeaderView {
    LabelView title;
    std::string detail;
    // The "Session ID" header detail, shown in monospaced type; absent without a snapshot.
    std::optional<StatusLineView> sessionIDDetail;
    bool operator==(const SessionDetailsHeaderView&) const = default;
};
VESK_FIELDS(SessionDetailsHeaderView, title, detail, sessionIDDetail)

struct RecoveryCardView {
    LabelView title;
    std::string message;
    ColorRole messageColor = ColorRole::secondary;
    // In the callout size.
    std::string instruction;
    ColorRole instructionColor = ColorRole::orange;
    // The outcome of the last verification or recovery, while one is recorded.
    std::optional<LabelView> result;
    ButtonView verify;
    ButtonView recover;
    bool operator==(const RecoveryCardView&) const = default;
};
VESK_FIELDS(RecoveryCardView, title, message, messageColor, instruction, instructionColor, result, verify, recover)

// The tab's panels, top to bottom.
VESK_ENUM_RAW(SessionDetailsPanel,
              (header, "header"), (recoveryCard, "recoveryCard"), (profileEffectCard, "profileEffectCard"),
              (devicePassport, "devicePassport"), (sessionStatusColumn, "sessionStatusColumn"),
              (liveDiagnostics, "liveDiagnostics"))

struct LiveDiagnosticsGroupView {
    LabelView title;
    std::string caption;
    bool expanded = false;
    // The DNS activity panel inside the group.
    DNSActivityPanelView evidenceColumn;
    bool operator==(const LiveDiagnosticsGroupView&) const = default;
};
VESK_FIELDS(LiveDiagnosticsGroupView, title, caption, expanded, evidenceColumn)

struct SessionDetailsWorkspaceView {
    std::vector<SessionDetailsPanel> panels;
    SessionDetailsHeaderView header;
    std::optional<RecoveryCardView> recoveryCard;
    std::optional<ProfileEffectCardView> profileEffectCard;
    std::optional<DevicePassportCard> devicePassport;
    LiveDiagnosticsGroupView liveDiagnostics;
    bool operator==(const SessionDetailsWorkspaceView&) const = default;
};
VESK_FIELDS(SessionDetailsWorkspaceView, panels, header, recoveryCard, profileEffectCard, devicePassport,
            liveDiagnostics)

// "VESK start attempt <id> has no verified teardown. Start remains blocked until recovery is independently verified."
std::string recoveryMessage(const std::string& markerSessionID);

SessionDetailsHeaderView sessionDetailsHeader(const std::optional<OperatorSessionSnapshot>& sessionSnapshot);

// Absent while no unresolved-session marker is held.
std::optional<RecoveryCardView> recoveryCard(const ConsoleState& inputs);

SessionDetailsWorkspaceView sessionDetailsWorkspace(const ConsoleState& state);

}  // namespace vesk

#pragma once
// The Overview tab: the session header, the next session's profile badge,
// the connection strip, the helper-unavailable card, the readiness cards and
// the status column, and the session status column beside it.

#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskDivezerava/presentation/ConsoleState.hpp"
#include "VeskDivezerava/presentation/ConsoleViewParts.hpp"

namespace vesk {

struct SessionHeaderView {
    std::string title;
    std::optional<BadgeView> badge;
    bool spinner = false;
    std::string spinnerLabel;
    std::string detail;
    double padding = 0;
    Tint tint;
    bool operator==(const SessionHeaderView&) const = default;
};

struct ProfileBadgeView {
    LabelView nextSession;
    std::string displayName;
    std::string modeLabel;
    ColorRole modeColor = ColorRole::green;
    ColorRole chipTextColor = ColorRole::white;
    std::string accessibilityLabel;
    bool operator==(const ProfileBadgeView&) const = default;
};

struct ConnectionNodeView {
    std::string title;
    std::string symbol;
    std::string value;
    bool operator==(const ConnectionNodeView&) const = default;
};

struct ConnectionStripView {
    std::optional<LabelView> activeBadge;
    bool compact = false;
    std::vector<ConnectionNodeView> nodes;
    // Between nodes in the wide row only.
    std::string arrowSymbol;
    Tint fill;
    Tint outline;
    bool operator==(const ConnectionStripView&) const = default;
};

struct HelperUnavailableCardView {
    LabelView title;
    std::string body;
    ButtonView button;
    std::string message;
    ColorRole messageColor = ColorRole::secondary;
    bool operator==(const HelperUnavailableCardView&) const = default;
};

struct ReadinessCardView {
    std::string title;
    std::string symbol;
    std::string detail;
    bool operator==(const ReadinessCardView&) const = default;
};

struct ReadinessRowsView {
    // Mac and Upstream, then Internet Sharing, DNS gate and PF table.
    std::vector<ReadinessCardView> firstRow;
    std::vector<ReadinessCardView> secondRow;
    std::optional<LabelView> installationNote;
    bool operator==(const ReadinessRowsView&) const = default;
};

struct OverviewStatusColumnView {
    std::string title;
    std::string text;
    std::vector<LabelView> blockingReasons;
    bool operator==(const OverviewStatusColumnView&) const = default;
};

struct SessionStatusColumnView {
    std::string title;
    std::string text;
    std::optional<StatusLineView> phoneAddress;
    std::optional<StatusLineView> capture;
    std::optional<LabelView> captureFailure;
    bool operator==(const SessionStatusColumnView&) const = default;
};

// What the window says of the last emergency isolation until the next
// session's start is asked for: that it was asked for, for which session, how
// it ended in the helper's words, and that session's record as last received.
struct EmergencyIsolationNoticeView {
    LabelView heading;
    std::string text;
    Tint tint;
    bool operator==(const EmergencyIsolationNoticeView&) const = default;
};
VESK_FIELDS(EmergencyIsolationNoticeView, heading, text, tint)

struct OverviewView {
    SessionHeaderView header;
    ProfileBadgeView selectedProfileBadge;
    ConnectionStripView connectionStrip;
    std::optional<HelperUnavailableCardView> helperUnavailableCard;
    ReadinessRowsView readinessRows;
    OverviewStatusColumnView statusColumn;
    bool operator==(const OverviewView&) const = default;
};

VESK_FIELDS(SessionHeaderView, title, badge, spinner, spinnerLabel, detail, padding, tint)
VESK_FIELDS(ProfileBadgeView, nextSession, displayName, modeLabel, modeColor, chipTextColor, accessibilityLabel)
VESK_FIELDS(ConnectionNodeView, title, symbol, value)
VESK_FIELDS(ConnectionStripView, activeBadge, compact, nodes, arrowSymbol, fill, outline)
VESK_FIELDS(HelperUnavailableCardView, title, body, button, message, messageColor)
VESK_FIELDS(ReadinessCardView, title, symbol, detail)
VESK_FIELDS(ReadinessRowsView, firstRow, secondRow, installationNote)
VESK_FIELDS(OverviewStatusColumnView, title, text, blockingReasons)
VESK_FIELDS(SessionStatusColumnView, title, text, phoneAddress, capture, captureFailure)
VESK_FIELDS(OverviewView, header, selectedProfileBadge, connectionStrip, helperUnavailableCard, readinessRows,
            statusColumn)

// The detail area is compact below 680 points.
bool isCompactDetailWidth(double width);
OverviewView overviewWorkspace(const ConsoleState& state, bool compact);
ConnectionStripView connectionStrip(const ConsoleState& state, bool compact);
ReadinessRowsView readinessRows(const ConsoleState& state);
SessionStatusColumnView sessionStatusColumn(const ConsoleState& state);
std::optional<EmergencyIsolationNoticeView> emergencyIsolationNotice(const ConsoleState& state);

}  // namespace vesk

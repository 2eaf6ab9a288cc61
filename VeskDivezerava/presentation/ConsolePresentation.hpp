#pragma once
// The operator console's presentation: every text, enable and visibility
// rule, symbol name and colour role of the window, its sidebar, the Overview
// tab, the confirmation alert, the three sheets and the start-up guide, as
// plain records computed from a `ConsoleState`. The window binds these
// records (as their JSON) and draws them; it decides nothing itself.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract/OperatorProfileEffect.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskDivezerava/core/ProfileEffect.hpp"
#include "VeskDivezerava/presentation/ConsoleState.hpp"

namespace vesk {

// Colour roles; `colorOf` maps each to one colour.
VESK_ENUM_RAW(ColorRole,
              (primary, "primary"), (secondary, "secondary"), (accent, "accent"), (orange, "orange"), (red, "red"),
              (green, "green"), (blue, "blue"), (amber, "amber"), (white, "white"), (black, "black"),
              (clear, "clear"), (controlBackground, "controlBackground"), (windowBackground, "windowBackground"))

struct Rgb {
    double red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};
// sRGB components of each role (the platform-named ones given fixed shades).
Rgb colorOf(ColorRole role);

// What a control does when clicked; the argument, where one is needed, is a text.
VESK_ENUM_RAW(ConsoleIntent,
              (raiseStart, "raiseStart"), (raiseStop, "raiseStop"), (emergencyIsolation, "emergencyIsolation"),
              (showSessionLog, "showSessionLog"), (raiseClearSessionLog, "raiseClearSessionLog"),
              (raiseDeleteQuarantinedProfile, "raiseDeleteQuarantinedProfile"),
              (raiseRemoveHelper, "raiseRemoveHelper"), (raiseRecoverControlledPath, "raiseRecoverControlledPath"),
              (installHelper, "installHelper"), (confirmAlert, "confirmAlert"), (cancelAlert, "cancelAlert"),
              (selectProfile, "selectProfile"), (selectInterface, "selectInterface"), (selectTab, "selectTab"),
              (closeSessionLog, "closeSessionLog"), (setIncludeSupportDiagnostics, "setIncludeSupportDiagnostics"),
              (cancelEvidenceReview, "cancelEvidenceReview"), (saveEvidence, "saveEvidence"),
              (beginEvidenceSave, "beginEvidenceSave"), (showClearSessionData, "showClearSessionData"),
              (cancelClearSessionData, "cancelClearSessionData"), (confirmClearSessionData, "confirmClearSessionData"),
              (closeGuide, "closeGuide"), (guideReady, "guideReady"), (setDontShowGuide, "setDontShowGuide"),
              (showGuide, "showGuide"), (openInternetSharingSettings, "openInternetSharingSettings"),
              (importProfile, "importProfile"), (dismissError, "dismissError"), (closeAbout, "closeAbout"),
              // The Session details tab's controls.
              (verifyRecovery, "verifyRecovery"), (setDiagnosticsExpanded, "setDiagnosticsExpanded"),
              (setDNSSearch, "setDNSSearch"), (setDNSFilter, "setDNSFilter"), (setDNSSort, "setDNSSort"),
              (setDNSLiveFollow, "setDNSLiveFollow"), (selectDNSEvent, "selectDNSEvent"),
              (copyDNSEvent, "copyDNSEvent"))

struct Tint {
    ColorRole color = ColorRole::clear;
    double opacity = 0;
    bool operator==(const Tint&) const = default;
};

struct LabelView {
    std::string text;
    std::string symbol;
    ColorRole color = ColorRole::primary;
    bool operator==(const LabelView&) const = default;
};

struct ButtonView {
    std::string title;
    bool enabled = true;
    ColorRole textColor = ColorRole::primary;
    ConsoleIntent intent = ConsoleIntent::cancelAlert;
    std::string argument;
    std::string help;
    bool operator==(const ButtonView&) const = default;
};

struct PickerChoice {
    std::string key;
    std::string label;
    bool operator==(const PickerChoice&) const = default;
};

struct PickerView {
    std::string label;
    std::vector<PickerChoice> choices;
    std::string selected;
    bool enabled = true;
    ConsoleIntent intent = ConsoleIntent::selectProfile;
    bool operator==(const PickerView&) const = default;
};

struct ReviewRowView {
    std::string id;
    LabelView heading;
    std::vector<std::string> lines;
    std::optional<ButtonView> deleteButton;
    bool operator==(const ReviewRowView&) const = default;
};

struct ReconciliationWarningView {
    LabelView heading;
    std::string text;
    bool operator==(const ReconciliationWarningView&) const = default;
};

struct SidebarView {
    std::string windowTitle;
    LabelView sessionRow;
    LabelView helperRow;
    PickerView profilePicker;
    PickerView interfacePicker;
    std::optional<std::string> profileImportStatus;
    std::vector<ReviewRowView> reviewRows;
    std::optional<ReconciliationWarningView> reconciliationWarning;
    std::vector<ButtonView> sessionControls;
    // Present only while the persistent session log is enabled.
    std::optional<std::vector<ButtonView>> diagnostics;
    bool operator==(const SidebarView&) const = default;
};

struct BadgeView {
    std::string title;
    std::string symbol;
    ColorRole color = ColorRole::blue;
    bool operator==(const BadgeView&) const = default;
};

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

struct StatusLineView {
    std::string title;
    std::string value;
    bool monospaced = false;
    bool operator==(const StatusLineView&) const = default;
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

struct OverviewView {
    SessionHeaderView header;
    ProfileBadgeView selectedProfileBadge;
    ConnectionStripView connectionStrip;
    std::optional<HelperUnavailableCardView> helperUnavailableCard;
    ReadinessRowsView readinessRows;
    OverviewStatusColumnView statusColumn;
    bool operator==(const OverviewView&) const = default;
};

VESK_ENUM_RAW(AlertButtonRole, (defaultAction, "default"), (destructive, "destructive"), (cancel, "cancel"))

struct AlertButtonView {
    std::string title;
    AlertButtonRole role = AlertButtonRole::cancel;
    bool operator==(const AlertButtonView&) const = default;
};

struct ConfirmationAlertView {
    std::string id;
    std::string title;
    std::optional<std::string> message;
    AlertButtonView primary;
    AlertButtonView cancel;
    // Return confirms only the start alert; the destructive ones confirm by click alone.
    bool returnConfirms = false;
    bool operator==(const ConfirmationAlertView&) const = default;
};

// The log itself is not part of the view: the window shows
// `sessionLogSheetText` line by line, creating only the rows on screen.
struct SessionLogSheetView {
    std::string title;
    std::string subtitle;
    std::string footer;
    ButtonView close;
    bool operator==(const SessionLogSheetView&) const = default;
};

struct EvidenceReviewSheetView {
    std::string title;
    std::string intro;
    std::string alwaysIncludedTitle;
    std::vector<LabelView> alwaysIncluded;
    std::string optionalTitle;
    std::string toggleLabel;
    bool includeSupportDiagnostics = false;
    std::string optionalNote;
    ButtonView cancel;
    ButtonView save;
    bool operator==(const EvidenceReviewSheetView&) const = default;
};

struct ClearSessionDataSheetView {
    std::string title;
    std::string message;
    ButtonView cancel;
    ButtonView clear;
    bool operator==(const ClearSessionDataSheetView&) const = default;
};

// An error the application presents: a window-modal dialog with its
// description and one button.
struct ErrorDialogView {
    std::string title;
    std::string message;
    ButtonView ok;
    bool operator==(const ErrorDialogView&) const = default;
};

// The about panel: the name, the version text from the bundle and the credits.
struct AboutPanelView {
    std::string title;
    std::string version;
    std::string credits;
    ButtonView ok;
    bool operator==(const AboutPanelView&) const = default;
};

struct GuideStepView {
    int number = 0;
    std::string symbol;
    std::string title;
    std::string detail;
    ColorRole color = ColorRole::accent;
    std::optional<LabelView> emphasis;
    Tint fill;
    Tint border;
    bool operator==(const GuideStepView&) const = default;
};

struct StartupGuideView {
    std::string iconSymbol;
    std::string title;
    std::string subtitle;
    std::string closeSymbol;
    std::string closeAccessibilityLabel;
    std::vector<GuideStepView> steps;
    std::string connectorSymbol;
    ButtonView openSettings;
    std::string dontShowLabel;
    bool dontShowChecked = false;
    ButtonView ready;
    bool operator==(const StartupGuideView&) const = default;
};

struct TabView {
    OperatorConsoleTab tab = OperatorConsoleTab::overview;
    std::string label;
    std::string symbol;
    bool operator==(const TabView&) const = default;
};

struct ConsolePresentation {
    SidebarView sidebar;
    std::vector<TabView> tabs;
    OperatorConsoleTab selectedTab = OperatorConsoleTab::overview;
    OverviewView overview;
    SessionStatusColumnView sessionStatusColumn;
    std::optional<ConfirmationAlertView> alert;
    std::optional<SessionLogSheetView> sessionLogSheet;
    std::optional<EvidenceReviewSheetView> evidenceReviewSheet;
    std::optional<ClearSessionDataSheetView> clearSessionDataSheet;
    std::optional<StartupGuideView> startupGuide;
    std::optional<AboutPanelView> aboutPanel;
    std::optional<ErrorDialogView> errorDialog;
    bool operator==(const ConsolePresentation&) const = default;
};

VESK_FIELDS(Rgb, red, green, blue)
VESK_FIELDS(Tint, color, opacity)
VESK_FIELDS(LabelView, text, symbol, color)
VESK_FIELDS(ButtonView, title, enabled, textColor, intent, argument, help)
VESK_FIELDS(PickerChoice, key, label)
VESK_FIELDS(PickerView, label, choices, selected, enabled, intent)
VESK_FIELDS(ReviewRowView, id, heading, lines, deleteButton)
VESK_FIELDS(ReconciliationWarningView, heading, text)
VESK_FIELDS(SidebarView, windowTitle, sessionRow, helperRow, profilePicker, interfacePicker, profileImportStatus,
            reviewRows, reconciliationWarning, sessionControls, diagnostics)
VESK_FIELDS(BadgeView, title, symbol, color)
VESK_FIELDS(SessionHeaderView, title, badge, spinner, spinnerLabel, detail, padding, tint)
VESK_FIELDS(ProfileBadgeView, nextSession, displayName, modeLabel, modeColor, chipTextColor, accessibilityLabel)
VESK_FIELDS(ConnectionNodeView, title, symbol, value)
VESK_FIELDS(ConnectionStripView, activeBadge, compact, nodes, arrowSymbol, fill, outline)
VESK_FIELDS(HelperUnavailableCardView, title, body, button, message, messageColor)
VESK_FIELDS(ReadinessCardView, title, symbol, detail)
VESK_FIELDS(ReadinessRowsView, firstRow, secondRow, installationNote)
VESK_FIELDS(StatusLineView, title, value, monospaced)
VESK_FIELDS(OverviewStatusColumnView, title, text, blockingReasons)
VESK_FIELDS(SessionStatusColumnView, title, text, phoneAddress, capture, captureFailure)
VESK_FIELDS(OverviewView, header, selectedProfileBadge, connectionStrip, helperUnavailableCard, readinessRows,
            statusColumn)
VESK_FIELDS(AlertButtonView, title, role)
VESK_FIELDS(ConfirmationAlertView, id, title, message, primary, cancel, returnConfirms)
VESK_FIELDS(SessionLogSheetView, title, subtitle, footer, close)
VESK_FIELDS(EvidenceReviewSheetView, title, intro, alwaysIncludedTitle, alwaysIncluded, optionalTitle, toggleLabel,
            includeSupportDiagnostics, optionalNote, cancel, save)
VESK_FIELDS(ClearSessionDataSheetView, title, message, cancel, clear)
VESK_FIELDS(GuideStepView, number, symbol, title, detail, color, emphasis, fill, border)
VESK_FIELDS(StartupGuideView, iconSymbol, title, subtitle, closeSymbol, closeAccessibilityLabel, steps,
            connectorSymbol, openSettings, dontShowLabel, dontShowChecked, ready)
VESK_FIELDS(TabView, tab, label, symbol)
VESK_FIELDS(ErrorDialogView, title, message, ok)
VESK_FIELDS(AboutPanelView, title, version, credits, ok)
VESK_FIELDS(ConsolePresentation, sidebar, tabs, selectedTab, overview, sessionStatusColumn, alert, sessionLogSheet,
            evidenceReviewSheet, clearSessionDataSheet, startupGuide, aboutPanel, errorDialog)

// What the log sheet's text area shows: the log, or the empty-log sentence.
std::string_view sessionLogSheetText(std::string_view sessionLogText);

// The items joined by `separator`; the empty list gives the empty text.
std::string joinedTexts(const std::vector<std::string>& items, std::string_view separator);

// ---- The view model's presentation values ----
std::string sessionLabel(const ConsoleState& state);
bool startAvailable(const ConsoleState& state);
const std::vector<DNSActivityEvent>& dnsActivityEvents(const ConsoleState& state);
bool profileSelectionLocked(const ConsoleState& state);
std::string helperStatusText(const ConsoleState& state);
// The device interface picker's label of candidate `name`.
std::string interfaceLabel(const OperatorPreflightSnapshot& preflight, const std::string& name);

bool isSessionStartInProgress(const ConsoleState& state);
bool isControlledPathActive(const ConsoleState& state);
std::optional<BadgeView> sessionPresentationBadge(const ConsoleState& state);
// The next session's policy, from the selected profile key.
OperatorProfileEffect profileEffect(const ConsoleState& state);
// The retained session's effect when one is retained, otherwise `profileEffect`.
OperatorProfileEffect displayedProfileEffect(const ConsoleState& state);
std::string sessionHeaderDetail(const ConsoleState& state);
Tint sessionHeaderTint(const ConsoleState& state);

std::string modeLabel(ProfileEffectMode mode);
ColorRole modeColor(ProfileEffectMode mode);
ColorRole modeChipTextColor(ProfileEffectMode mode);

std::string connectionDeviceValue(const ConsoleState& state);
std::string connectionInterfaceValue(const ConsoleState& state);
std::string operatorLifecycleLabel(const ConsoleState& state);
std::string lifecycleSymbol(OperatorLifecycleState lifecycle);

std::string macReadiness(const ConsoleState& state);
std::string upstreamReadiness(const ConsoleState& state);
std::string sharingReadiness(const ConsoleState& state);
std::string dnsReadiness(const ConsoleState& state);
std::string pfReadiness(const ConsoleState& state);
std::optional<SessionCaptureMetadata> captureMetadata(const ConsoleState& state);
std::string overviewStatusText(const ConsoleState& state);

// ---- Layout rules ----
// The detail area is compact below 680 points.
bool isCompactDetailWidth(double width);
// The guide card: the covered width less 40, at most 760.
double startupGuideCardWidth(double coveredWidth);
// The guide's checklist: at most the covered height less 270, never below 180.
double startupGuideChecklistMaxHeight(double coveredHeight);

// ---- Panels ----
ReviewRowView quarantineReviewRow(const QuarantinedLocalProfileInspection& inspection, std::int64_t manifestVersion);
ConfirmationAlertView confirmationAlert(const PendingOperatorAction& action, const ConsoleState& state);
SidebarView sidebar(const ConsoleState& state);
OverviewView overviewWorkspace(const ConsoleState& state, bool compact);
ConnectionStripView connectionStrip(const ConsoleState& state, bool compact);
ReadinessRowsView readinessRows(const ConsoleState& state);
SessionStatusColumnView sessionStatusColumn(const ConsoleState& state);
StartupGuideView startupGuide(const ConsoleState& state);

// The whole window; `detailWidth` decides the compact layout.
ConsolePresentation consolePresentation(const ConsoleState& state, double detailWidth);

}  // namespace vesk

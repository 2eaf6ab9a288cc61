#pragma once
// The operator console's presentation: every text, enable and visibility
// rule, symbol name and colour role of the window, its sidebar, the Overview
// tab, the confirmation alert, the three sheets and the start-up guide, as
// plain records computed from a `ConsoleState`. The window binds these
// records (as their JSON) and draws them; it decides nothing itself.
//
// Each part of the window has its own file; this one puts them together.

#include <optional>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskDivezerava/presentation/ConsoleSheets.hpp"
#include "VeskDivezerava/presentation/ConsoleState.hpp"
#include "VeskDivezerava/presentation/ConsoleStatusValues.hpp"
#include "VeskDivezerava/presentation/ConsoleViewParts.hpp"
#include "VeskDivezerava/presentation/OverviewPresentation.hpp"
#include "VeskDivezerava/presentation/SidebarPresentation.hpp"
#include "VeskDivezerava/presentation/StartupGuidePresentation.hpp"

namespace vesk {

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
    std::optional<ThirdPartyNoticesSheetView> thirdPartyNoticesSheet;
    std::optional<ErrorDialogView> errorDialog;
    // Shown on both tabs.
    std::optional<EmergencyIsolationNoticeView> emergencyIsolationNotice;
    bool operator==(const ConsolePresentation&) const = default;
};

VESK_FIELDS(TabView, tab, label, symbol)
VESK_FIELDS(ConsolePresentation, sidebar, tabs, selectedTab, overview, sessionStatusColumn, alert, sessionLogSheet,
            evidenceReviewSheet, clearSessionDataSheet, startupGuide, aboutPanel, thirdPartyNoticesSheet, errorDialog,
            emergencyIsolationNotice)

// The whole window; `detailWidth` decides the compact layout.
ConsolePresentation consolePresentation(const ConsoleState& state, double detailWidth);

}  // namespace vesk

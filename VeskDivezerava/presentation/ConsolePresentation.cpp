/*
 * Builds one complete record of the window from a ConsoleState and a detail width, calling a
 * builder for each part and storing its result. The state is passed by const reference and the
 * record is returned by value. The optional parts set behind an if stay empty unless their own
 * condition holds, and several can be present at once, because the conditions are independent of
 * each other.
 */
#include "VeskDivezerava/presentation/ConsolePresentation.hpp"

namespace vesk {

ConsolePresentation consolePresentation(const ConsoleState& state, double detailWidth) {
    ConsolePresentation view;
    view.sidebar = sidebar(state);
    view.tabs = {{OperatorConsoleTab::overview, "Overview", "rectangle.3.group"},
                 {OperatorConsoleTab::sessionDetails, "Session details", "doc.text.magnifyingglass"}};
    view.selectedTab = state.local.selectedConsoleTab;
    view.overview = overviewWorkspace(state, isCompactDetailWidth(detailWidth));
    view.sessionStatusColumn = sessionStatusColumn(state);
    // The alert builder takes the state as well as the action, because the start alert's title and
    // message depend on the profile chosen for the next session.
    if (state.pendingConfirmation) view.alert = confirmationAlert(*state.pendingConfirmation, state);
    if (state.showingSessionLog) view.sessionLogSheet = sessionLogSheet();
    if (state.showingEvidenceReview) view.evidenceReviewSheet = evidenceReviewSheet(state);
    if (state.showingClearSessionDataConfirmation) view.clearSessionDataSheet = clearSessionDataSheet();
    if (state.guide.showingStartupGuide) view.startupGuide = startupGuide(state);
    if (state.aboutVersionText) view.aboutPanel = aboutPanel(*state.aboutVersionText);
    if (state.thirdPartyNotices) view.thirdPartyNoticesSheet = thirdPartyNoticesSheet(*state.thirdPartyNotices);
    view.emergencyIsolationNotice = emergencyIsolationNotice(state);
    if (state.presentedError) view.errorDialog = errorDialog(state.presentedError->localizedDescription);
    return view;
}

}  // namespace vesk

/*
 * Turns menu commands and named intents into calls on the session view model and the application
 * model, and gathers what both hold into one plain ConsoleState for display. Control enters by
 * name, is parsed to an enum and dispatched; data leaves through state(), which builds a new
 * snapshot on each call from the model, the local view state, the guide flags and the controller's
 * own dialogs. Actions that need consent take two steps: a raise intent stores a pending
 * confirmation in the model, and confirmAlert takes it out and runs it. The DNS list either
 * follows the live window or shows a frozen copy kept in the local state.
 */
#include "VeskDivezerava/presentation/ConsoleController.hpp"

#include <algorithm>

#include "VeskDivezerava/core/OperatorHelperTransportError.hpp"

namespace vesk {

// ---- State ----

void ConsoleLocalState::resumeDNSLiveFollow() {
    // Dropping the frozen copy together with the flag means a later pause starts from nothing old.
    // Search, filter, sort and the selected event are left as they are.
    dnsLiveFollow = true;
    pausedDNSSessionID.reset();
    pausedDNSActivityEvents.clear();
    pausedDNSDecisions.clear();
}

// Switching on needs nothing from `live`; switching off copies it, so the list holds still while
// new events keep arriving in the model.
void ConsoleLocalState::setDNSLiveFollow(bool follow, const DNSActivityLiveWindow& live) {
    if (follow) {
        resumeDNSLiveFollow();
        return;
    }
    // Only the change from following freezes: a repeated "off" keeps the
    // window the operator paused on.
    if (!dnsLiveFollow) return;
    dnsLiveFollow = false;
    // Session, events and lines all come from the same window, so the frozen events stay matched
    // with the session they belong to.
    pausedDNSSessionID = live.sessionID;
    pausedDNSActivityEvents = live.events;
    pausedDNSDecisions = live.lines;
}

// A pause belongs to one session. Paused on "vesk-a", a call with "vesk-a" changes nothing, while
// "vesk-b" or no session at all drops the frozen window and follows live again. Two absent IDs
// compare equal, so an idle console keeps its pause too.
void ConsoleLocalState::observeSessionID(const std::optional<std::string>& sessionID) {
    if (sessionID == followedSessionID) return;
    followedSessionID = sessionID;
    resumeDNSLiveFollow();
}

// Only reads the model, so it can run at any time without side effects there. `local` arrives by
// value because it is moved into the result at the end; a caller that passes its own state keeps
// it.
ConsoleState consoleStateOf(const OperatorSessionViewModel& model, ConsoleLocalState local, StartupGuideFlags guide) {
    ConsoleState state;
    state.sessionID = model.sessionID();
    state.sessionSnapshot = model.sessionSnapshot();
    state.preflight = model.preflight();
    state.unresolvedSessionMarker = model.unresolvedSessionMarker();
    state.recoveryResultMessage = model.recoveryResultMessage();
    state.recoveryResultSucceeded = model.recoveryResultSucceeded();
    state.emergencyIsolation = model.emergencyIsolationRecord();
    state.evidenceLocation = model.evidenceLocation();
    state.helperConnectionFailureMessage = model.helperConnectionFailureMessage();
    state.helperCompatibilityMessage = model.helperCompatibilityMessage();
    state.isWorking = model.isWorking();
    state.isStartingControlledSession = model.isStartingControlledSession();
    state.profileID = model.profileID();
    state.selectedInterface = model.selectedInterface();
    state.importedProfiles = model.importedProfiles();
    state.profileImportStatus = model.profileImportStatus();
    state.quarantinedLocalProfileInspections = model.quarantinedLocalProfileInspections();
    state.quarantinedLocalProfileRecoveryRequired = model.quarantinedLocalProfileRecoveryRequired();
    state.persistentSessionLogEnabled = model.persistentSessionLogEnabled();
    state.sessionLogText = model.sessionLogText();
    state.showingEvidenceReview = model.showingEvidenceReview();
    state.showingClearSessionDataConfirmation = model.showingClearSessionDataConfirmation();
    state.showingSessionLog = model.showingSessionLog();
    state.includeEvidenceSupportDiagnostics = model.includeEvidenceSupportDiagnostics();
    state.pendingConfirmation = model.pendingConfirmation();
    state.operatorMessage = model.operatorMessage();
    state.sessionStatus = model.sessionStatus();
    state.retainedSessionProfilePresentation = model.retainedSessionProfilePresentation();
    state.lastSessionID = model.lastSessionID();
    // Has to be copied before the check below, which may overrule it.
    state.isConnectingToHelper = model.isConnectingToHelper();
    // With the subscription stopped and every helper fact cleared (as a
    // removal leaves them) nothing is on its way: the helper reads as
    // unreachable, as the next request would find it, not as still connecting.
    if (model.isStateSubscriptionStopped() && state.isConnectingToHelper) {
        // Corrects the snapshot only; the model goes on reporting what it did. The message
        // assigned here replaces the one copied from the model earlier, so this step must stay
        // after that copy.
        state.isConnectingToHelper = false;
        state.helperConnectionFailureMessage = HelperFailure::connectionUnavailable().localizedDescription;
    }
    state.needsManualRecovery = model.needsManualRecovery();
    state.profileLaunchSupported = model.profileLaunchSupported();
    state.operatorLifecycle = model.operatorLifecycle();
    state.dnsGatePublishedAddresses = model.dnsGatePublishedAddresses();
    state.trustManifestVersion = model.profileTrustContext().manifestVersion;
    // Read once, so the flag and the message next to it describe the same readiness.
    const auto readiness = model.helperInstallationReadiness();
    state.helperInstallationReadiness = {readiness.canRequestInstallation(), readiness.operatorMessage()};
    state.local = std::move(local);
    state.guide = guide;
    return state;
}

// ---- Actions ----

void openInternetSharingSettings(Workspace& workspace) {
    openFirstOf(workspace,
                {"x-apple.systempreferences:com.apple.preferences.sharing?InternetSharing",
                 "x-apple.systempreferences:com.apple.Sharing-Settings.extension?InternetSharing",
                 "file:///System/Library/PreferencePanes/SharingPref.prefPane"},
                {"VeskDivezerava", 1,
                 "macOS Sharing settings could not be opened. Open System Settings and choose General \u2192 Sharing."});
}

// ---- Menu ----

std::string menuKeySequence(std::string_view shortcut) {
    // Splits at the dashes and joins the parts with plus signs, renaming only the exact part
    // "Command". "Command-Shift-L" gives "Command", "Shift" and "L", hence "Ctrl+Shift+L". An
    // empty shortcut gives an empty sequence.
    std::string sequence;
    std::size_t start = 0;
    while (start <= shortcut.size() && !shortcut.empty()) {
        const std::size_t dash = shortcut.find('-', start);
        const std::string_view part = shortcut.substr(start, dash == std::string_view::npos ? dash : dash - start);
        if (!sequence.empty()) sequence += '+';
        sequence += part == "Command" ? std::string_view("Ctrl") : part;
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    return sequence;
}

// Keyed by the command's raw value, the form performMenu parses back. The map sorts by that key
// and not by menu order. Without an application model the menu is empty.
std::map<std::string, MenuEntryView> ConsoleController::menu() const {
    std::map<std::string, MenuEntryView> entries;
    if (!env_.application) return entries;
    for (const MenuItem& item : DivezeravaApplicationModel::menuItems())
        entries[std::string(rawValue(item.command))] = {std::string(item.placement), std::string(item.title),
                                                       menuKeySequence(item.shortcut),
                                                       env_.application->isEnabled(item.command), item.isToggle,
                                                       env_.application->isChecked(item.command)};
    return entries;
}

// True says that the command was known and handed on, not that it succeeded: notices that cannot
// be loaded still return true and show up as a presented error.
bool ConsoleController::performMenu(std::string_view commandName) {
    const auto command = enumFromRaw<MenuCommand>(commandName);
    if (!command || !env_.application) return false;
    // The guide, the about panel, the notices and the error dialog are the window's; the rest is the application model's.
    switch (*command) {
        case MenuCommand::gettingStarted: perform(ConsoleIntent::showGuide); break;
        case MenuCommand::about: showingAbout_ = true; break;
        case MenuCommand::thirdPartyNotices:
            if (auto notices = env_.application->thirdPartyNotices()) thirdPartyNotices_ = std::move(notices).value();
            else presentError(notices.error());
            break;
        // Goes through the controller's own importProfile because the file picker must run after
        // the application model has taken the command; the default branch would stop at the
        // command itself.
        case MenuCommand::importProfile: importProfile(); break;
        default: env_.application->perform(*command); break;
    }
    return true;
}

// ---- Controller ----

ConsoleController::ConsoleController(Environment environment, StartupGuideFlags guide)
    : env_(std::move(environment)), guide_(guide) {
    // Starting from the model's current session keeps the first observeSessionID call for that
    // same session from counting as a change, which would lift a pause already made.
    local_.followedSessionID = env_.model.sessionID();
}

ConsoleState ConsoleController::state() const {
    ConsoleState state = consoleStateOf(env_.model, local_, guide_);
    // With the panel open but no application model, the text is set to an empty string; with the
    // panel closed it is not set at all.
    if (showingAbout_) state.aboutVersionText = env_.application ? env_.application->aboutVersionText() : std::string();
    state.thirdPartyNotices = thirdPartyNotices_;
    state.presentedError = presentedError_;
    return state;
}

void ConsoleController::windowShown() {
    guide_.windowShown();
    env_.model.startStateSubscription();
}

void ConsoleController::importProfile() {
    auto* application = env_.application;
    if (!application) return;
    // The application model decides whether an import may begin. Only if its importer flag is up
    // after the command does the picker open.
    application->perform(MenuCommand::importProfile);
    if (!application->showingProfileImporter() || !env_.filePicker) return;
    auto picked = env_.filePicker->pick({"Import Profile", {"veskprofile"}});
    // Lowered before the outcome is delivered, so the flag is down whether the pick succeeded or
    // failed, and the handlers below already find the importer closed.
    application->setShowingProfileImporter(false);
    if (picked) application->profileImporterFinished(*picked);
    else application->profileImporterFailed(picked.error());
}

void ConsoleController::confirmPending() {
    auto& model = env_.model;
    // Copied out and cleared before anything runs. A second confirmAlert then finds nothing and
    // does nothing, and a confirmation that the action itself might raise is not wiped afterwards.
    const auto pending = model.pendingConfirmation();
    model.setPendingConfirmation(std::nullopt);
    if (!pending) return;
    using K = PendingOperatorAction::Kind;
    switch (pending->kind()) {
        case K::start: model.startSession(); break;
        case K::stop: model.stopSession(); break;
        case K::recoverControlledPath: model.recoverControlledPath(); break;
        case K::removeHelper:
            // The helper's next reply replaces the operator message: the failure stays in view here.
            if (auto failure = model.removeHelper()) presentError({"VeskDivezerava", 1, *failure});
            break;
        // Uses the review captured when the alert was raised, not the list as it stands now. The
        // dereference relies on this kind carrying a deletion.
        case K::deleteQuarantinedProfile: model.deleteQuarantinedLocalProfile(pending->deletion()->review); break;
        case K::clearSessionLog:
            // The displayed text is emptied only once the store reports success. On failure it
            // stays, and the failure itself goes to the session log as well as to the operator
            // message.
            if (model.persistentSessionLogStore().clear()) {
                model.setSessionLogText("");
                model.setOperatorMessage("Persistent session log was cleared.");
            } else {
                model.appendSessionLog("FAILURE", "Persistent session log could not be cleared.");
                model.setOperatorMessage("Persistent session log could not be cleared.");
            }
            break;
    }
}

// What `argument` means depends on the intent: a switch value, an identifier, a raw enum value or
// search text; many intents ignore it. It is only a view, so whatever outlives the call is copied
// into a string.
void ConsoleController::perform(ConsoleIntent intent, std::string_view argument) {
    auto& model = env_.model;
    // Only the exact text "true" switches on; "True", "1" and an empty argument all count as off.
    const bool on = argument == "true";
    switch (intent) {
        case ConsoleIntent::raiseStart: model.setPendingConfirmation(PendingOperatorAction::start()); break;
        case ConsoleIntent::raiseStop: model.setPendingConfirmation(PendingOperatorAction::stop()); break;
        // Runs at once, unlike start and stop above, which wait for confirmAlert.
        case ConsoleIntent::emergencyIsolation: model.emergencyIsolation(); break;
        case ConsoleIntent::showSessionLog: model.setShowingSessionLog(true); break;
        case ConsoleIntent::raiseClearSessionLog: model.setPendingConfirmation(PendingOperatorAction::clearSessionLog()); break;
        // The argument is the content hash of the row. A hash that is no longer listed, or an
        // inspection without a review, raises no alert.
        case ConsoleIntent::raiseDeleteQuarantinedProfile: {
            // A copy of the review as listed now, so the alert deletes the row that was clicked.
            for (const auto& inspection : model.quarantinedLocalProfileInspections())
                if (inspection.contentHash == argument && inspection.result.review())
                    model.setPendingConfirmation(
                        PendingOperatorAction::deleteQuarantinedProfile({*inspection.result.review()}));
            break;
        }
        case ConsoleIntent::raiseRemoveHelper: model.setPendingConfirmation(PendingOperatorAction::removeHelper()); break;
        case ConsoleIntent::raiseRecoverControlledPath:
            model.setPendingConfirmation(PendingOperatorAction::recoverControlledPath());
            break;
        case ConsoleIntent::installHelper: model.installHelper(); break;
        case ConsoleIntent::confirmAlert: confirmPending(); break;
        case ConsoleIntent::cancelAlert: model.setPendingConfirmation(std::nullopt); break;
        // The lock is judged on a state built at this moment, not on what the window last drew, so
        // a choice that arrives after locking is dropped silently. The interface choice below
        // follows the same rule.
        case ConsoleIntent::selectProfile:
            if (!profileSelectionLocked(state())) model.setProfileID(std::string(argument));
            break;
        case ConsoleIntent::selectInterface:
            if (!profileSelectionLocked(state())) model.setSelectedInterface(std::string(argument));
            break;
        // A name that matches no tab leaves the current one selected; the DNS filter and sort
        // treat unknown names the same way.
        case ConsoleIntent::selectTab:
            if (auto tab = enumFromRaw<OperatorConsoleTab>(argument)) local_.selectedConsoleTab = *tab;
            break;
        case ConsoleIntent::closeSessionLog: model.setShowingSessionLog(false); break;
        case ConsoleIntent::setIncludeSupportDiagnostics: model.setIncludeEvidenceSupportDiagnostics(on); break;
        case ConsoleIntent::cancelEvidenceReview: model.cancelEvidenceReview(); break;
        case ConsoleIntent::saveEvidence: model.saveSelectedEvidence(); break;
        case ConsoleIntent::beginEvidenceSave: model.beginEvidenceSave(); break;
        // Checked again here, so a request from an outdated view cannot open the confirmation when
        // there is nothing to clear.
        case ConsoleIntent::showClearSessionData:
            if (model.canClearDisplayedSessionData()) model.setShowingClearSessionDataConfirmation(true);
            break;
        case ConsoleIntent::cancelClearSessionData: model.setShowingClearSessionDataConfirmation(false); break;
        case ConsoleIntent::confirmClearSessionData:
            model.setShowingClearSessionDataConfirmation(false);
            model.clearDisplayedSessionData();
            break;
        case ConsoleIntent::closeGuide:
        // Hides the guide for now only; whether it appears at the next launch is left to
        // setDontShowGuide.
        case ConsoleIntent::guideReady: guide_.showingStartupGuide = false; break;
        case ConsoleIntent::setDontShowGuide:
            // The argument says "don't show" while the flag says "show", hence the inversion:
            // "true" stores false. An open guide stays open, and without a store callback the
            // choice lives only in this controller.
            guide_.showStartupGuideOnLaunch = !on;
            if (env_.storeShowStartupGuideOnLaunch) env_.storeShowStartupGuideOnLaunch(!on);
            break;
        case ConsoleIntent::showGuide: guide_.showingStartupGuide = true; break;
        case ConsoleIntent::openInternetSharingSettings: openInternetSharingSettings(env_.workspace); break;
        case ConsoleIntent::dismissError: presentedError_.reset(); break;
        case ConsoleIntent::closeAbout: showingAbout_ = false; break;
        case ConsoleIntent::closeThirdPartyNotices: thirdPartyNotices_.reset(); break;
        case ConsoleIntent::importProfile: importProfile(); break;
        // Ignored while other work is running, not queued for later.
        case ConsoleIntent::verifyRecovery:
            if (!model.isWorking()) model.verifyRecovery();
            break;
        case ConsoleIntent::setDiagnosticsExpanded: local_.diagnosticsExpanded = on; break;
        case ConsoleIntent::setDNSSearch: local_.dnsSearch = std::string(argument); break;
        case ConsoleIntent::setDNSFilter:
            if (auto filter = enumFromRaw<DNSDecisionFilter>(argument)) local_.dnsDecisionFilter = *filter;
            break;
        case ConsoleIntent::setDNSSort:
            if (auto sort = enumFromRaw<DNSActivitySort>(argument)) local_.dnsSort = *sort;
            break;
        // The window is taken from a fresh state before the call, so pausing freezes the events as
        // they are when the intent arrives.
        case ConsoleIntent::setDNSLiveFollow: local_.setDNSLiveFollow(on, dnsActivityLiveWindow(state())); break;
        case ConsoleIntent::selectDNSEvent: local_.selectedDNSDecision = std::string(argument); break;
        case ConsoleIntent::copyDNSEvent: {
            // The event as the list displays it now, looked up by its identity.
            if (!env_.clipboard) break;
            // The displayed list may be the live window itself, so the window is kept here.
            const auto live = dnsActivityLiveWindow(state());
            // Searches what the operator sees, which is the frozen window while paused, with the
            // local search and filter state passed along. An identity that is not displayed copies
            // nothing.
            for (const auto& event : displayedDNSActivityEvents(local_, live))
                if (dnsEventID(event) == argument) {
                    copyDNSEvent(local_, event, *env_.clipboard);
                    // Leaves only the loop, so the first match alone is copied; the break after it
                    // ends the case.
                    break;
                }
            break;
        }
    }
}

// False means the name is unknown. A known intent returns true even when it had no effect, such as
// selecting a profile while the selection is locked.
bool ConsoleController::perform(std::string_view intentName, std::string_view argument) {
    auto intent = enumFromRaw<ConsoleIntent>(intentName);
    if (!intent) return false;
    perform(*intent, argument);
    return true;
}

}  // namespace vesk

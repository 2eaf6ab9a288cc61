/*
 * Turns menu commands into calls on the session view model, and answers what the window needs from
 * the stored defaults and the application bundle. A command enters through perform(), which
 * consults isEnabled() and then either calls the view model or raises a flag kept here. Enabling
 * and checked states are computed from the view model at each call and not cached, so a caller has
 * to ask again after the model changes. The bundle may be null, in which case the texts that
 * depend on it take their fallback.
 */
#include "VeskDivezerava/core/ApplicationModel.hpp"

#include <fcntl.h>

#include "VeskCore/foundations/BoundedFileReader.hpp"

namespace vesk {

// Nothing is owned: the view model, the defaults and a non-null bundle must all outlive this
// object.
DivezeravaApplicationModel::DivezeravaApplicationModel(OperatorSessionViewModel& model, UserDefaults& defaults,
                                                       const ApplicationBundle* bundle)
    : model_(model), defaults_(defaults), bundle_(bundle) {}

const std::vector<MenuItem>& DivezeravaApplicationModel::menuItems() {
    using C = MenuCommand;
    // Built once, on the first call, so the returned reference stays valid afterwards. The tests
    // index this list by position, so inserting an item in the middle shifts their expectations.
    static const std::vector<MenuItem> items{
        {C::about, "application-info", "About VESK Davurero", ""},
        {C::thirdPartyNotices, "application-info", "Third-Party Notices\u2026", ""},
        {C::removePrivilegedHelper, "application-info", "Remove Privileged Helper\u2026", ""},
        {C::enablePersistentSessionLog, "application-info/Diagnostic", "Enable Persistent Session Log", "", true},
        {C::savePersistentSessionLog, "application-info/Diagnostic", "Save Persistent Session Log\u2026", "Shift-Command-L"},
        {C::quit, "application-termination", "Quit VESK Davurero", "Command-Q"},
        {C::importProfile, "after-new-item", "Import Profile\u2026", "Shift-Command-I"},
        {C::gettingStarted, "after-help", "Getting started\u2026", "F1"},
        {C::saveSessionEvidenceLog, "after-save-item", "Save Session Evidence Log\u2026", "Shift-Command-S"},
        {C::clearSessionData, "after-save-item", "Clear Session Data\u2026", "Shift-Command-K"},
    };
    return items;
}

bool DivezeravaApplicationModel::profileSelectionLocked() const {
    // A finished session can still have an evidenceSessionID() while sessionID() is empty, which
    // is how its evidence stays savable after profile import is unlocked again.
    return model_.sessionID() || model_.needsManualRecovery() || model_.isWorking();
}

bool DivezeravaApplicationModel::isEnabled(MenuCommand command) const {
    switch (command) {
        case MenuCommand::removePrivilegedHelper: return model_.canRemoveHelper();
        case MenuCommand::savePersistentSessionLog: return !model_.sessionLogText().empty();
        case MenuCommand::importProfile: return !profileSelectionLocked();
        case MenuCommand::saveSessionEvidenceLog: return model_.evidenceSessionID() && !model_.isWorking();
        case MenuCommand::clearSessionData: return model_.canClearDisplayedSessionData() && !model_.isWorking();
        case MenuCommand::about:
        case MenuCommand::thirdPartyNotices:
        case MenuCommand::enablePersistentSessionLog:
        case MenuCommand::quit:
        case MenuCommand::gettingStarted: return true;
    }
    // Reached only by a value outside the cases above; reading it as disabled makes perform() drop
    // it.
    return false;
}

bool DivezeravaApplicationModel::isChecked(MenuCommand command) const {
    // Goes with isToggle in menuItems(): a second toggle would need its own condition here as well
    // as the flag there.
    return command == MenuCommand::enablePersistentSessionLog && model_.persistentSessionLogEnabled();
}

void DivezeravaApplicationModel::perform(MenuCommand command) {
    // Checked again at the moment of running, so a command chosen from a menu drawn before the
    // model changed is silently dropped.
    if (!isEnabled(command)) return;
    switch (command) {
        case MenuCommand::about: return;
        case MenuCommand::thirdPartyNotices: return;
        // This only records the action as pending confirmation; the helper is not removed here.
        case MenuCommand::removePrivilegedHelper: model_.setPendingConfirmation(PendingOperatorAction::removeHelper()); return;
        case MenuCommand::enablePersistentSessionLog:
            model_.setPersistentSessionLogEnabled(!model_.persistentSessionLogEnabled());
            return;
        case MenuCommand::savePersistentSessionLog: model_.savePersistentSessionLog(); return;
        // Nothing in this class clears this flag, unlike the importer's, which has a setter.
        case MenuCommand::quit: quitRequested_ = true; return;
        case MenuCommand::importProfile: showingProfileImporter_ = true; return;
        case MenuCommand::gettingStarted: return;  // the console's controller shows the guide
        case MenuCommand::saveSessionEvidenceLog: model_.beginEvidenceSave(); return;
        case MenuCommand::clearSessionData:
            if (model_.canClearDisplayedSessionData()) model_.setShowingClearSessionDataConfirmation(true);
            return;
    }
}

bool DivezeravaApplicationModel::showStartupGuideOnLaunch() const {
    // With nothing stored, as before the first choice, the guide shows; only a stored false turns
    // it off.
    return defaults_.boolValue(showStartupGuideKey).value_or(true);
}

void DivezeravaApplicationModel::setShowStartupGuideOnLaunch(bool value) { defaults_.setBool(showStartupGuideKey, value); }

void DivezeravaApplicationModel::profileImporterFinished(const std::vector<std::string>& paths) {
    // An empty list means nothing was picked and leaves the earlier import status standing. The
    // importer flag is not touched here; lowering it is left to its setter.
    if (!paths.empty()) model_.importSignedProfile(paths.front());
}

void DivezeravaApplicationModel::profileImporterFailed(std::string_view description) {
    model_.setProfileImportStatus("Profile import was cancelled or unavailable: " + std::string(description));
}

std::string DivezeravaApplicationModel::aboutVersionText() const {
    // A null bundle and an absent key end in the same fallback, and each key falls back alone:
    // with only the short version 1.2 readable, the text is "Version 1.2 (build unknown) ·
    // unknown".
    auto value = [&](std::string_view key) {
        auto text = bundle_ ? bundle_->infoString(key) : std::nullopt;
        return text ? *text : std::string("unknown");
    };
    return "Version " + value("CFBundleShortVersionString") + " (build " + value("CFBundleVersion") + ") \u00b7 " +
           value("VeskBuildDate");
}

Result<std::string, ApplicationError> DivezeravaApplicationModel::thirdPartyNotices() const {
    // One error serves both exits below, so the caller cannot tell a missing bundle, a missing
    // resource and a refused read apart.
    const ApplicationError unavailable{"VeskDivezerava", 1,
                                       "Third-party notices are unavailable in this copy of VESK Davurero."};
    const auto path = bundle_ ? bundle_->resourcePath("THIRD_PARTY_NOTICES", "md") : std::nullopt;
    if (!path) return fail(unavailable);
    // Read as any file of the bundle is: never through a final link, never past a bound.
    auto bytes = BoundedFileReader::read(AT_FDCWD, *path, thirdPartyNoticesLimit);
    if (!bytes) return fail(unavailable);
    // The bytes are copied as they are, with no check of their encoding.
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace vesk

#pragma once
// The application shell without its toolkit: the menu commands with their
// titles, placement, shortcuts and enabling rules, what each does to the view
// model, the start-up guide's stored switch, the importer's failure
// text, the about panel's texts and the notices document (or its error).
// The Qt window binds this to its menus and dialogs.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskDivezerava/core/OperatorSessionViewModel.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "platform/bundle/ApplicationBundle.hpp"
#include "platform/defaults/UserDefaults.hpp"

namespace vesk {

VESK_ENUM(MenuCommand, about, thirdPartyNotices, removePrivilegedHelper, enablePersistentSessionLog,
          savePersistentSessionLog, quit, importProfile, gettingStarted, saveSessionEvidenceLog, clearSessionData)

struct MenuItem {
    MenuCommand command;
    // Where the toolkit puts it: "application-info" (replacing the standard
    // group; a divider before the remove item), "application-info/Diagnostic"
    // (the submenu), "application-termination" (replacing it), "after-new-item",
    // "after-help", "after-save-item".
    std::string_view placement;
    std::string_view title;
    // "Command-Q", "Shift-Command-I", "Shift-Command-S", "Shift-Command-L",
    // "Shift-Command-K", "F1", or empty: the commands an operator reaches for
    // during and right after a session have a key of their own.
    std::string_view shortcut;
    bool isToggle = false;
};

// An error the application presents, in the desktop OS's error shape.
struct ApplicationError {
    std::string domain;
    int code = 0;
    std::string localizedDescription;
    bool operator==(const ApplicationError&) const = default;
};

class DivezeravaApplicationModel {
public:
    static constexpr const char* showStartupGuideKey = "VESK.showStartupGuide";
    static constexpr std::string_view credits =
        "This copy includes third-party components.\nChoose VESK Davurero \u2192 Third-Party Notices\u2026 to view their "
        "licenses and source-code information.";

    // The notices document is shown as read, up to this size.
    static constexpr std::size_t thirdPartyNoticesLimit = 1024 * 1024;

    DivezeravaApplicationModel(OperatorSessionViewModel& model, UserDefaults& defaults, const ApplicationBundle* bundle);

    // Every item, in menu order ("…" is U+2026).
    static const std::vector<MenuItem>& menuItems();
    bool isEnabled(MenuCommand command) const;
    // The toggle's state (the persistent log switch).
    bool isChecked(MenuCommand command) const;
    // Runs the command when enabled. About, notices and quit are the
    // console's to show.
    void perform(MenuCommand command);

    // The view model's derived lock on profile selection.
    bool profileSelectionLocked() const;

    // The start-up guide's stored launch switch. Whether the guide shows, and
    // the once-per-launch decision, belong to the console's controller, which
    // also runs "Getting started…".
    bool showStartupGuideOnLaunch() const;
    void setShowStartupGuideOnLaunch(bool value);

    bool showingProfileImporter() const { return showingProfileImporter_; }
    void setShowingProfileImporter(bool value) { showingProfileImporter_ = value; }
    // The picker's outcome: the first picked file is imported; a failure is
    // shown with the system's description.
    void profileImporterFinished(const std::vector<std::string>& paths);
    void profileImporterFailed(std::string_view description);

    // "Version 1.2 (build 45) · 2025-01-31"; a missing or non-text key reads "unknown".
    std::string aboutVersionText() const;
    // The text of the bundle's "THIRD_PARTY_NOTICES.md", which the console
    // shows itself, or the error to present when it is missing or unreadable.
    Result<std::string, ApplicationError> thirdPartyNotices() const;
    bool quitRequested() const { return quitRequested_; }

private:
    OperatorSessionViewModel& model_;
    UserDefaults& defaults_;
    const ApplicationBundle* bundle_;
    bool showingProfileImporter_ = false;
    bool quitRequested_ = false;
};

}  // namespace vesk

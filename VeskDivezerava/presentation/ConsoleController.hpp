#pragma once
// Turns the console's clicks into their intents: raising a pending
// confirmation, calling a view-model action, or setting a flag. The window
// calls `perform` with the intent a control names and nothing else.
//
// Every operator action is the view model's own; the application model
// holds the importer flag that "Import Profile…" raises.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "VeskDivezerava/core/ApplicationModel.hpp"
#include "VeskDivezerava/core/OperatorSessionViewModel.hpp"
#include "VeskDivezerava/presentation/ConsolePresentation.hpp"
#include "VeskDivezerava/presentation/SessionDetailsPresentation.hpp"
#include "platform/clipboard/PlainTextClipboard.hpp"
#include "platform/workspace/Workspace.hpp"

namespace vesk {

// Opens the macOS Sharing settings: the three locations in order, the first
// that opens ends the tries; when none opens, one error is presented.
void openInternetSharingSettings(Workspace& workspace);

// One menu command as the window shows it: the application model's title,
// shortcut and enabling rule, with the toggle's state.
struct MenuEntryView {
    std::string placement;
    std::string title;
    // The toolkit's key sequence ("Ctrl+Q", "Shift+Ctrl+I"), or empty.
    std::string shortcut;
    bool enabled = true;
    bool isToggle = false;
    bool checked = false;
    bool operator==(const MenuEntryView&) const = default;
};
VESK_FIELDS(MenuEntryView, placement, title, shortcut, enabled, isToggle, checked)

// "Shift-Command-I" as a key sequence: Command is the control key here.
std::string menuKeySequence(std::string_view shortcut);

class ConsoleController {
public:
    struct Environment {
        OperatorSessionViewModel& model;
        Workspace& workspace;
        // Writes the stored launch switch of the start-up guide.
        std::function<void(bool)> storeShowStartupGuideOnLaunch;
        // The menu commands and the profile importer; without one the
        // import intent does nothing.
        DivezeravaApplicationModel* application = nullptr;
        // The signed-profile picker "Import Profile…" runs; without one the
        // application model's importer flag stays raised for the window.
        FilePicker* filePicker = nullptr;
        // Where "Copy event" writes; without one the copy does nothing.
        PlainTextClipboard* clipboard = nullptr;
    };

    ConsoleController(Environment environment, StartupGuideFlags guide);

    // The state the presentation is computed from now.
    ConsoleState state() const;
    ConsolePresentation presentation(double detailWidth) const { return consolePresentation(state(), detailWidth); }
    // The Session details tab.
    SessionDetailsWorkspaceView sessionDetails() const { return sessionDetailsWorkspace(state()); }

    // One click. Intents that take an argument read it as text ("true"/"false" for switches).
    void perform(ConsoleIntent intent, std::string_view argument = {});
    // Intent by its name, as the window names it; unknown names do nothing and return false.
    bool perform(std::string_view intentName, std::string_view argument);

    // The console window was shown: the guide's first-show rule, then the state subscription.
    void windowShown();
    // After every published change: resets live follow when the session identifier changed.
    void modelChanged() { local_.observeSessionID(env_.model.sessionID()); }

    // The menu commands by name, empty without an application model.
    std::map<std::string, MenuEntryView> menu() const;
    // A menu command by name, when enabled; unknown names do nothing and return false.
    bool performMenu(std::string_view commandName);
    bool quitRequested() const { return env_.application && env_.application->quitRequested(); }

    // Where "Copy event" writes from now on.
    void setClipboard(PlainTextClipboard* clipboard) { env_.clipboard = clipboard; }
    // Shows `error` in the window's error dialog until the operator dismisses it.
    void presentError(ApplicationError error) { presentedError_ = std::move(error); }
    const std::optional<ApplicationError>& presentedError() const { return presentedError_; }
    bool showingAbout() const { return showingAbout_; }
    bool showingThirdPartyNotices() const { return thirdPartyNotices_.has_value(); }

    const ConsoleLocalState& local() const { return local_; }
    const StartupGuideFlags& guide() const { return guide_; }

private:
    void confirmPending();
    void importProfile();
    Environment env_;
    ConsoleLocalState local_;
    StartupGuideFlags guide_;
    bool showingAbout_ = false;
    // The notices document while its sheet is open.
    std::optional<std::string> thirdPartyNotices_;
    std::optional<ApplicationError> presentedError_;
};

}  // namespace vesk

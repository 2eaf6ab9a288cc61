#pragma once
// Turns the console's clicks into their intents: raising a pending
// confirmation, calling a view-model action, or setting a flag. The window
// calls `perform` with the intent a control names and nothing else.
//
// The operator actions that talk to the helper go through `ConsoleActions`;
// `ViewModelConsoleActions` binds them to the view model's request path.

#include <functional>
#include <string_view>

#include "VeskDivezerava/core/OperatorSessionViewModel.hpp"
#include "VeskDivezerava/presentation/ConsolePresentation.hpp"
#include "platform/workspace/Workspace.hpp"

namespace vesk {

class ConsoleActions {
public:
    virtual ~ConsoleActions() = default;
    virtual void startSession() = 0;
    virtual void stopSession() = 0;
    virtual void emergencyIsolation() = 0;
    virtual void recoverControlledPath() = 0;
    virtual void removeHelper() = 0;
    virtual void installHelper() = 0;
    virtual void deleteQuarantinedLocalProfile(const QuarantinedLocalProfileReview& review) = 0;
    virtual void beginEvidenceSave() = 0;
    virtual void saveSelectedEvidence() = 0;
    virtual void importProfile() = 0;
};

// The actions over the view model's one request path. Helper installation and
// removal, the quarantine deletion, the evidence save and the profile import
// are the view model's own actions; until it has them these intents record a
// line in the session log and send nothing.
class ViewModelConsoleActions final : public ConsoleActions {
public:
    ViewModelConsoleActions(OperatorSessionViewModel& model, std::function<std::string()> makeUuid)
        : model_(model), makeUuid_(std::move(makeUuid)) {}
    void startSession() override;
    void stopSession() override;
    void emergencyIsolation() override;
    void recoverControlledPath() override;
    void removeHelper() override;
    void installHelper() override;
    void deleteQuarantinedLocalProfile(const QuarantinedLocalProfileReview& review) override;
    void beginEvidenceSave() override;
    void saveSelectedEvidence() override;
    void importProfile() override;

private:
    void notYetAvailable(std::string_view action);
    OperatorSessionViewModel& model_;
    std::function<std::string()> makeUuid_;
};

// Opens the macOS Sharing settings: the three locations in order, the first
// that opens ends the tries; when none opens, one error is presented.
void openInternetSharingSettings(Workspace& workspace);

class ConsoleController {
public:
    struct Environment {
        OperatorSessionViewModel& model;
        ConsoleActions& actions;
        Workspace& workspace;
        // Writes the stored launch switch of the start-up guide.
        std::function<void(bool)> storeShowStartupGuideOnLaunch;
        std::int64_t trustManifestVersion = 1;
        HelperInstallationReadinessView installationReadiness{};
    };

    ConsoleController(Environment environment, StartupGuideFlags guide);

    // The state the presentation is computed from now.
    ConsoleState state() const;
    ConsolePresentation presentation(double detailWidth) const { return consolePresentation(state(), detailWidth); }

    // One click. Intents that take an argument read it as text ("true"/"false" for switches).
    void perform(ConsoleIntent intent, std::string_view argument = {});
    // Intent by its name, as the window names it; unknown names do nothing and return false.
    bool perform(std::string_view intentName, std::string_view argument);

    // The console window was shown: the guide's first-show rule, then the state subscription.
    void windowShown();
    // After every published change: resets live follow when the session identifier changed.
    void modelChanged() { local_.observeSessionID(env_.model.sessionID()); }

    const ConsoleLocalState& local() const { return local_; }
    const StartupGuideFlags& guide() const { return guide_; }

private:
    void confirmPending();
    Environment env_;
    ConsoleLocalState local_;
    StartupGuideFlags guide_;
};

}  // namespace vesk

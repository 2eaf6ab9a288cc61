/*
 * Builds the console's objects in dependency order and shows them in one QML window. The view
 * model comes first, then the application model, the controller over both, and the adapter that
 * QML talks to. Workspace errors raised by the controller pass through PresentingWorkspace and
 * come back to the controller for the window's dialog. Construction loads no QML; show does that,
 * and teardown starts from the QML side.
 */
#include "VeskDivezerava/window/ConsoleApplication.hpp"

#include <QQmlContext>
#include <QUrl>

#include "platform/clipboard/qt/QtPlainTextClipboard.hpp"
#include "platform/workspace/qt/QtDesktopWorkspace.hpp"

namespace vesk {

namespace {

// The workspace's errors are the application's to present: each goes to the
// desktop's workspace as well, and into the window's error dialog. The
// operator message stays the helper's: the header shows readiness, not them.
class PresentingWorkspace final : public Workspace {
public:
    PresentingWorkspace(Workspace& desktop, std::function<void(const WorkspaceError&)> present)
        : desktop_(desktop), present_(std::move(present)) {}
    bool openURL(const std::string& url) override { return desktop_.openURL(url); }
    void presentError(const WorkspaceError& error) override {
        desktop_.presentError(error);
        present_(error);
    }

private:
    Workspace& desktop_;
    std::function<void(const WorkspaceError&)> present_;
};

}  // namespace

ConsoleApplication::ConsoleApplication(HelperConnector& helper, UserDefaults& defaults, std::string applicationSupport,
                                       Workspace* workspace, SavePanel* savePanel, ConsoleDesktop desktop) {
    // The file dialogs stand in for a save panel that was not given. They have no window until
    // show attaches them, so none should be asked for before that.
    OperatorSessionEnvironment environment{queue_, helper, defaults, std::move(applicationSupport),
                                           savePanel ? savePanel : &fileDialogs_};
    environment.bundle = desktop.bundle;
    environment.helperInstaller = desktop.helperInstaller;
    model_ = std::make_unique<OperatorSessionViewModel>(environment);
    application_ = std::make_unique<DivezeravaApplicationModel>(*model_, defaults, desktop.bundle);
    if (!workspace) {
        ownWorkspace_ = std::make_unique<QtDesktopWorkspace>(nullptr);
        workspace = ownWorkspace_.get();
    }
    // controller_ is still null here and is read only when an error is presented, so nothing may
    // present one through this workspace before the controller is built below.
    presentingWorkspace_ = std::make_unique<PresentingWorkspace>(*workspace, [this](const WorkspaceError& error) {
        controller_->presentError({error.domain, error.code, error.description});
    });
    workspace = presentingWorkspace_.get();
    StartupGuideFlags guide;
    // The controller owns the guide's flags; the application model keeps the stored switch.
    guide.showStartupGuideOnLaunch = application_->showStartupGuideOnLaunch();
    controller_ = std::make_unique<ConsoleController>(
        ConsoleController::Environment{*model_, *workspace,
                                       [this](bool on) { application_->setShowStartupGuideOnLaunch(on); },
                                       application_.get(), desktop.filePicker ? desktop.filePicker : &fileDialogs_},
        guide);
    clipboard_ = std::make_unique<QtPlainTextClipboard>();
    controller_->setClipboard(clipboard_.get());
    adapter_ = std::make_unique<ConsoleAdapter>(*model_, *controller_);
}

ConsoleApplication::~ConsoleApplication() {
    // The QML objects hold the adapter as a raw pointer, so the engine goes first. The adapter
    // goes next, while the model whose hook it clears is still alive.
    engine_.reset();
    adapter_.reset();
}

bool ConsoleApplication::show() {
    engine_ = std::make_unique<QQmlApplicationEngine>();
    // Set before loading, because the bindings in Main.qml are evaluated as its objects are
    // created.
    engine_->rootContext()->setContextProperty("adapter", adapter_.get());
    engine_->load(QUrl(QStringLiteral("qrc:/vesk/console/Main.qml")));
    // A QML file that fails to load leaves no root object. Returning false here or below means
    // windowShown is never reached.
    if (engine_->rootObjects().isEmpty()) return false;
    window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
    if (!window_) return false;
    fileDialogs_.attach(engine_.get(), window_);
    window_->show();
    adapter_->windowShown();
    return true;
}

}  // namespace vesk

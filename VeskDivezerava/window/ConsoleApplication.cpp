#include "VeskDivezerava/window/ConsoleApplication.hpp"

#include <QQmlContext>
#include <QUrl>

#include "platform/clipboard/qt/QtPlainTextClipboard.hpp"
#include "platform/workspace/qt/QtDesktopWorkspace.hpp"

namespace vesk {

ConsoleApplication::ConsoleApplication(HelperConnector& helper, UserDefaults& defaults, std::string applicationSupport,
                                       Workspace* workspace, SavePanel* savePanel)
    : defaults_(defaults) {
    model_ = std::make_unique<OperatorSessionViewModel>(
        OperatorSessionEnvironment{queue_, helper, defaults, std::move(applicationSupport), savePanel});
    application_ = std::make_unique<DivezeravaApplicationModel>(*model_, defaults, nullptr, nullptr);
    if (!workspace) {
        ownWorkspace_ = std::make_unique<QtDesktopWorkspace>([this](const WorkspaceError& error) {
            model_->setOperatorMessage(error.description);
        });
        workspace = ownWorkspace_.get();
    }
    StartupGuideFlags guide;
    guide.showStartupGuideOnLaunch = defaults.boolValue(showStartupGuideKey).value_or(true);
    controller_ = std::make_unique<ConsoleController>(
        ConsoleController::Environment{*model_, *workspace,
                                       [this](bool on) { defaults_.setBool(showStartupGuideKey, on); },
                                       application_.get()},
        guide);
    clipboard_ = std::make_unique<QtPlainTextClipboard>();
    controller_->setClipboard(clipboard_.get());
    adapter_ = std::make_unique<ConsoleAdapter>(*model_, *controller_);
}

ConsoleApplication::~ConsoleApplication() {
    engine_.reset();
    adapter_.reset();
}

bool ConsoleApplication::show() {
    engine_ = std::make_unique<QQmlApplicationEngine>();
    engine_->rootContext()->setContextProperty("adapter", adapter_.get());
    engine_->load(QUrl(QStringLiteral("qrc:/vesk/console/Main.qml")));
    if (engine_->rootObjects().isEmpty()) return false;
    window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
    if (!window_) return false;
    window_->show();
    adapter_->windowShown();
    return true;
}

}  // namespace vesk

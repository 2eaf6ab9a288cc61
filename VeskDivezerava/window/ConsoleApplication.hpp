#pragma once
// The application entry: the view model on the GUI thread's queue, the
// console's controller and adapter, and the QML engine with its one window
// (title "VESK Davurero", at least 760 × 560). The program's main builds it
// over the real helper channel and files; the window tests over fakes.

#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <memory>

#include "VeskDivezerava/window/ConsoleAdapter.hpp"
#include "VeskDivezerava/presentation/ConsoleController.hpp"
#include "VeskDivezerava/window/QtFileDialogs.hpp"
#include "VeskDivezerava/window/QtMainQueue.hpp"
#include "platform/bundle/ApplicationBundle.hpp"
#include "platform/filepicker/FileAccess.hpp"

namespace vesk {

// What the application takes from the desktop at start-up. Without a bundle
// the about panel reads "unknown" and the notices are unavailable; without a
// picker (or save panel), Qt's file dialogs over the window; without an
// installer, installing and removing the helper are refused.
struct ConsoleDesktop {
    const ApplicationBundle* bundle = nullptr;
    FilePicker* filePicker = nullptr;
    HelperInstaller* helperInstaller = nullptr;
};

class ConsoleApplication {
public:
    static constexpr const char* showStartupGuideKey = "VESK.showStartupGuide";

    ConsoleApplication(HelperConnector& helper, UserDefaults& defaults, std::string applicationSupport,
                       Workspace* workspace = nullptr, SavePanel* savePanel = nullptr, ConsoleDesktop desktop = {});
    ~ConsoleApplication();

    // Loads the window and shows it (which opens the state subscription).
    bool show();

    OperatorSessionViewModel& model() { return *model_; }
    ConsoleController& controller() { return *controller_; }
    DivezeravaApplicationModel& application() { return *application_; }
    ConsoleAdapter& adapter() { return *adapter_; }
    QQuickWindow* window() const { return window_; }
    QQmlApplicationEngine& engine() { return *engine_; }

private:
    QObject context_;
    QtMainQueue queue_{&context_};
    std::unique_ptr<Workspace> ownWorkspace_;
    std::unique_ptr<PlainTextClipboard> clipboard_;
    std::unique_ptr<Workspace> presentingWorkspace_;
    QtFileDialogs fileDialogs_;
    std::unique_ptr<OperatorSessionViewModel> model_;
    std::unique_ptr<DivezeravaApplicationModel> application_;
    std::unique_ptr<ConsoleController> controller_;
    std::unique_ptr<ConsoleAdapter> adapter_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QQuickWindow* window_ = nullptr;
};

}  // namespace vesk

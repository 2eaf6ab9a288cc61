// The log sheet's first frame with a 10 MiB log, beside a bare Qt Quick
// TextArea window holding the same text; one run of each. The sheet creates
// only the rows on screen, so it should take no longer than the bare area
// (ratio at most 1.0).
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCHMARKS=ON
//   ninja -C build/bench LogSheetFirstFrame_bench
//   QT_QPA_PLATFORM=offscreen build/bench/VeskDivezerava/window/LogSheetFirstFrame_bench

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickWindow>

#include <cstdio>
#include <memory>
#include <string>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "VeskDivezerava/window/ConsoleApplication.hpp"
#include "platform/defaults/testing/InMemoryUserDefaults.hpp"
#include "platform/helperchannel/testing/FakeHelperConnector.hpp"
#include "platform/savepanel/testing/FakeSavePanel.hpp"
#include "platform/workspace/testing/ScriptedWorkspace.hpp"

namespace {

constexpr std::size_t logBytes = 10u << 20;

std::string tenMebibyteLog() {
    std::string log;
    log.reserve(logBytes + 128);
    for (std::size_t line = 0; log.size() < logBytes; ++line)
        log += "2025-01-31T10:00:00.123Z [REQUEST] Divezerava sent a controlled Helper request. sequence=" +
               std::to_string(line) + "\n";
    return log;
}

// Milliseconds from `start()` until `window` has drawn its first frame.
template <typename Start>
double firstFrame(QQuickWindow* (*windowOf)(void*), void* context, Start start) {
    QElapsedTimer timer;
    bool drawn = false;
    double elapsed = -1;
    timer.start();
    start();
    QQuickWindow* window = windowOf(context);
    if (!window) return -1;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (!drawn) elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        drawn = true;
    });
    while (!drawn && timer.elapsed() < 600000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const std::string log = tenMebibyteLog();

    vesk::testing::TemporaryDirectory folder;
    vesk::FakeHelperConnector helper;
    vesk::InMemoryUserDefaults defaults;
    defaults.setBool(vesk::ConsoleApplication::showStartupGuideKey, false);
    defaults.setBool(vesk::OperatorSessionViewModel::logEnabledKey, true);
    vesk::ScriptedWorkspace workspace;
    vesk::FakeSavePanel savePanel;
    auto console = std::make_unique<vesk::ConsoleApplication>(helper, defaults, folder.path(), &workspace, &savePanel);
    if (!console->show()) return 1;
    console->model().setSessionLogText(log);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    // The sheet: from the click's intent to its window's first frame.
    const double sheet = firstFrame(
        [](void* context) {
            auto* app = static_cast<vesk::ConsoleApplication*>(context);
            for (QObject* root : app->engine().rootObjects())
                if (auto* found = root->findChild<QQuickWindow*>("sessionLogSheet")) return found;
            return static_cast<QQuickWindow*>(nullptr);
        },
        console.get(), [&] { console->adapter().perform("showSessionLog"); });

    // The bare area: from creating its window with the text to its first frame.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls
        Window {
            width: 804; height: 640; visible: false
            property alias text: area.text
            ScrollView {
                anchors.fill: parent
                TextArea { id: area; readOnly: true; textFormat: TextEdit.PlainText; font.family: "monospace"; font.pixelSize: 11 }
            }
        })",
                      QUrl());
    std::unique_ptr<QObject> bare;
    const double area = firstFrame([](void* context) { return qobject_cast<QQuickWindow*>(static_cast<std::unique_ptr<QObject>*>(context)->get()); },
                                   &bare, [&] {
                                       bare.reset(component.create());
                                       if (!bare) return;
                                       bare->setProperty("text", QString::fromStdString(log));
                                       qobject_cast<QQuickWindow*>(bare.get())->show();
                                   });

    std::printf("log bytes: %zu\n", log.size());
    std::printf("log sheet first frame: %.1f ms\n", sheet);
    std::printf("bare TextArea first frame: %.1f ms\n", area);
    if (sheet < 0 || area <= 0) return 1;
    std::printf("ratio: %.3f (at most 1.0 expected)\n", sheet / area);
    bare.reset();
    console.reset();
    return sheet / area <= 1.0 ? 0 : 2;
}

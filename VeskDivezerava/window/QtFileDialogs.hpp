#pragma once
// The save panel and the file picker as Qt Quick file dialogs over the
// console window, run modally: each call waits in a nested event loop until
// the operator accepts or cancels, as the seams' callers expect.

#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

#include "platform/filepicker/FileAccess.hpp"
#include "platform/savepanel/SavePanel.hpp"

namespace vesk {

class QtFileDialogs final : public SavePanel, public FilePicker {
public:
    // The dialogs are made in `engine` once the window exists.
    void attach(QQmlEngine* engine, QQuickWindow* window) {
        engine_ = engine;
        window_ = window;
    }

    std::optional<std::string> run(const SavePanelRequest& request) override;
    Result<std::vector<std::string>, std::string> pick(const FilePickerRequest& request) override;

    // The dialog while one runs (the tests answer it).
    QObject* openDialog() const { return open_; }

private:
    // The accepted file, nothing when cancelled, or why no dialog could run.
    Result<std::optional<std::string>, std::string> runDialog(const QVariantMap& properties);
    QPointer<QQmlEngine> engine_;
    QPointer<QQuickWindow> window_;
    QPointer<QObject> open_;
};

}  // namespace vesk

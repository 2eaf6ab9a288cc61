/*
 * Turns a save or open request into a property map, builds a QML FileDialog from it and holds the
 * caller in a nested event loop until the dialog closes. Both public calls go through runDialog,
 * which gives a path, nothing, or an error text. An engine has to be attached first, or runDialog
 * fails at once. A save reports such a failure as nothing chosen, while an open passes the error
 * on.
 */
#include "VeskDivezerava/window/QtFileDialogs.hpp"

#include <QDir>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQuickItem>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace vesk {

namespace {

// Offered first: the request's extensions; then any file.
QStringList nameFilters(const std::vector<std::string>& extensions, const char* label) {
    // With the label "Archives", the extensions zip and tar give "Archives (*.zip *.tar)", then
    // "All files (*)"; an empty list gives the second alone.
    QStringList filters;
    if (!extensions.empty()) {
        QStringList patterns;
        for (const auto& extension : extensions) patterns << "*." + QString::fromStdString(extension);
        filters << QString::fromLatin1(label) + " (" + patterns.join(' ') + ")";
    }
    filters << "All files (*)";
    return filters;
}

// The item named `name` under `item`, in the window's item tree.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
    // Searches depth first, an item before its children, so the first match in child order wins.
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

}  // namespace

Result<std::optional<std::string>, std::string> QtFileDialogs::runDialog(const QVariantMap& properties) {
    // The pointer is a QPointer, so this also catches an engine destroyed since it was attached.
    if (!engine_) return fail(std::string("the console window is not open"));
    QQmlComponent component(engine_);
    component.setData("import QtQuick\nimport QtQuick.Dialogs\nFileDialog { modality: Qt.WindowModal }\n", QUrl());
    // Creation is split in two so that the parent window and the caller's properties are set
    // before completeCreate finishes the dialog.
    std::unique_ptr<QObject> dialog(component.beginCreate(engine_->rootContext()));
    if (!dialog) return fail(component.errorString().trimmed().toStdString());
    if (window_) dialog->setProperty("parentWindow", QVariant::fromValue(static_cast<QWindow*>(window_.data())));
    for (auto it = properties.begin(); it != properties.end(); ++it) dialog->setProperty(it.key().toUtf8(), it.value());
    component.completeCreate();

    QEventLoop loop;
    // The dialog's type comes from QML text, so its signals are connected by name at run time.
    QObject::connect(dialog.get(), SIGNAL(accepted()), &loop, SLOT(quit()));
    QObject::connect(dialog.get(), SIGNAL(rejected()), &loop, SLOT(quit()));
    QObject::connect(dialog.get(), &QObject::destroyed, &loop, &QEventLoop::quit);
    open_ = dialog.get();
    // The window behind the dialog is dimmed while it runs, as behind an alert.
    if (window_) window_->setProperty("fileDialogOpen", true);
    QMetaObject::invokeMethod(dialog.get(), "open");
    // The file name field shows the name from its start, not its tail.
    QTimer::singleShot(0, &loop, [this] {
        if (QQuickItem* name = window_ ? findItem(window_->contentItem(), QStringLiteral("fileNameTextField")) : nullptr)
            name->setProperty("cursorPosition", 0);
    });
    loop.exec();
    open_ = nullptr;
    // Checked again, since the window may have been destroyed while the loop ran.
    if (window_) window_->setProperty("fileDialogOpen", false);
    // Whether it was accepted is read from its result once it closed.
    if (dialog->property("result").toInt() != 1) return std::optional<std::string>();
    const QUrl file = dialog->property("selectedFile").toUrl();
    // A choice that is no local file is reported like a cancel.
    if (!file.isLocalFile()) return std::optional<std::string>();
    return std::optional<std::string>(file.toLocalFile().toStdString());
}

std::optional<std::string> QtFileDialogs::run(const SavePanelRequest& request) {
    QVariantMap properties;
    properties["title"] = QString::fromStdString(request.title);
    properties["fileMode"] = 2;  // FileDialog.SaveFile
    properties["nameFilters"] = nameFilters(request.allowedExtensions, "Archives");
    properties["acceptLabel"] = QStringLiteral("Save");
    properties["currentFolder"] = QUrl::fromLocalFile(QDir::homePath());
    // A proposed name of "a.zip" is preselected as that file in the home folder.
    properties["selectedFile"] = QUrl::fromLocalFile(QDir::home().filePath(QString::fromStdString(request.proposedName)));
    auto chosen = runDialog(properties);
    if (!chosen) return std::nullopt;
    return *chosen;
}

Result<std::vector<std::string>, std::string> QtFileDialogs::pick(const FilePickerRequest& request) {
    QVariantMap properties;
    properties["title"] = QString::fromStdString(request.title);
    properties["fileMode"] = 0;  // FileDialog.OpenFile
    properties["nameFilters"] = nameFilters(request.allowedExtensions, "Signed profiles");
    properties["currentFolder"] = QUrl::fromLocalFile(QDir::homePath());
    auto chosen = runDialog(properties);
    if (!chosen) return fail(chosen.error());
    std::vector<std::string> paths;
    // A cancel gives an empty list, not an error; an accepted file gives a list of one.
    if (*chosen) paths.push_back(**chosen);
    return paths;
}

}  // namespace vesk

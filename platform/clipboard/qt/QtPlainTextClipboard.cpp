/*
 * Forwards to the application's clipboard, treating a missing one as nothing to clear or as a
 * failed write.
 */
#include "platform/clipboard/qt/QtPlainTextClipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

namespace vesk {

void QtPlainTextClipboard::clear() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->clear();
}

bool QtPlainTextClipboard::writePlainText(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    // Converted once from UTF-8, so that the text set and the text read back are compared in the
    // same form.
    const QString written = QString::fromStdString(text);
    clipboard->setText(written);
    // The platform may refuse ownership silently; reading back tells.
    return clipboard->text() == written;
}

}  // namespace vesk

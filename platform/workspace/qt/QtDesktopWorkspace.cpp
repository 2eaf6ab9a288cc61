/*
 * Parses the text strictly, so a malformed URL counts as not opened and never reaches the desktop.
 */
#include "platform/workspace/qt/QtDesktopWorkspace.hpp"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace vesk {

bool QtDesktopWorkspace::openURL(const std::string& url) {
    const QUrl location(QString::fromStdString(url), QUrl::StrictMode);
    if (!location.isValid()) return false;
    return QDesktopServices::openUrl(location);
}

}  // namespace vesk

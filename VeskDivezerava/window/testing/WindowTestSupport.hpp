#pragma once
// Test-only: driving the console window as an operator would, on the
// offscreen platform: finding its items by object name, clicking them,
// picking from its pickers, letting the event loop settle, and saving a
// screenshot whose sampled colours tell whether anything was drawn.

#include <QCoreApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

namespace vesk::testing {

// A few turns of the event loop: queued refreshes and bindings run.
inline void settleWindow() {
    for (int i = 0; i < 6; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
}

// By object name, over the object tree and the visual item tree (delegates
// of repeaters and popups' content live only in the latter).
inline QObject* searchWindowObject(QObject* object, const QString& name, std::set<QObject*>& seen) {
    if (!object || !seen.insert(object).second) return nullptr;
    if (object->objectName() == name) return object;
    for (QObject* child : object->children())
        if (QObject* found = searchWindowObject(child, name, seen)) return found;
    if (auto* item = qobject_cast<QQuickItem*>(object))
        for (QQuickItem* child : item->childItems())
            if (QObject* found = searchWindowObject(child, name, seen)) return found;
    if (auto* window = qobject_cast<QQuickWindow*>(object))
        if (QObject* found = searchWindowObject(window->contentItem(), name, seen)) return found;
    return nullptr;
}

inline QObject* findWindowObject(QQmlApplicationEngine& engine, const QString& name) {
    std::set<QObject*> seen;
    for (QObject* root : engine.rootObjects())
        if (QObject* found = searchWindowObject(root, name, seen)) return found;
    return nullptr;
}

// A left click at the centre of the named item; false when it is missing or hidden.
inline bool clickWindowItem(QQmlApplicationEngine& engine, const QString& name) {
    auto* target = qobject_cast<QQuickItem*>(findWindowObject(engine, name));
    if (!target || !target->isVisible()) return false;
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(target->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    settleWindow();
    return true;
}

// Scrolls the Flickable behind `scroll` (a ScrollView) until the named item
// lies inside the window, then clicks it; false when either is missing.
inline bool pressScrolledWindowItem(QQmlApplicationEngine& engine, const QString& scroll, const QString& name) {
    auto* target = qobject_cast<QQuickItem*>(findWindowObject(engine, name));
    auto* view = qobject_cast<QQuickItem*>(findWindowObject(engine, scroll));
    auto* flickable = view ? view->property("contentItem").value<QQuickItem*>() : nullptr;
    if (!target || !flickable) return false;
    const double top = target->mapToScene(QPointF(0, 0)).y();
    const double height = target->window()->height();
    if (top < 80 || top + target->height() > height - 20) {
        const double contentY = flickable->property("contentY").toDouble();
        flickable->setProperty("contentY", std::max(0.0, contentY + top - 120));
        settleWindow();
    }
    return clickWindowItem(engine, name);
}

// Activates the picker's row whose key is `key`, as a click on its popup
// does; false when the picker or the row is missing.
inline bool pickInWindow(QQmlApplicationEngine& engine, const QString& picker, const QString& key) {
    QObject* combo = findWindowObject(engine, picker);
    if (!combo) return false;
    const QVariantList choices = combo->property("choices").toList();
    bool picked = false;
    for (int i = 0; i < choices.size(); ++i)
        if (choices[i].toMap()["key"].toString() == key) {
            QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, i));
            picked = true;
        }
    settleWindow();
    return picked;
}

// Saves what `window` shows to `path` (its folder made first); returns how
// many distinct colours a coarse grid of its pixels has (0 when nothing
// could be grabbed or saved): a blank window has one or two.
inline std::size_t saveWindowScreenshot(QQuickWindow* window, const std::string& path) {
    const QImage image = window->grabWindow();
    if (image.isNull()) return 0;
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return image.save(QString::fromStdString(path)) ? colours.size() : 0;
}

}  // namespace vesk::testing

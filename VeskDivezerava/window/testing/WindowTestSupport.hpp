#pragma once
// Test-only: driving the console window as an operator would, on the
// offscreen platform: finding its items by object name, clicking them,
// picking from its pickers, letting the event loop settle, saving a
// screenshot whose sampled colours tell whether anything was drawn, and
// finding the layout faults a person would see on it.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QImage>
#include <QRegularExpression>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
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

// Lets the event loop run until `condition` holds (then settles) or `seconds` pass.
inline bool waitInWindow(const std::function<bool()>& condition, int seconds) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > seconds * 1000) return false;
        QTest::qWait(50);
    }
    settleWindow();
    return true;
}

// The named item's text, or "(missing)".
inline std::string windowText(QQmlApplicationEngine& engine, const QString& name) {
    QObject* object = findWindowObject(engine, name);
    return object ? object->property("text").toString().toStdString() : "(missing)";
}

// A table row's cells, joined by " | ", or "(missing)".
inline std::string windowRowCells(QObject* row) {
    if (!row) return "(missing)";
    std::string joined;
    for (const QVariant& cell : row->property("cells").toList()) joined += (joined.empty() ? "" : " | ") + cell.toString().toStdString();
    return joined;
}

// A console run as a child reports what it showed as "key=value" lines on
// its output; the test reads them back (the first line of a key counts).
inline void reportWindowValue(const std::string& key, const std::string& value) {
    std::printf("%s=%s\n", key.c_str(), value.c_str());
    std::fflush(stdout);
}
inline std::map<std::string, std::string> reportedWindowValues(const std::string& output) {
    std::map<std::string, std::string> values;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (const auto equals = line.find('='); equals != std::string::npos && equals > 0)
            values.emplace(line.substr(0, equals), line.substr(equals + 1));
    return values;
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

// ---- Layout faults ----

// A visible text item as drawn: its text, its glyphs' box in the scene (the
// item's box less its padding, placed by its alignment, cut by every
// clipping item above it and by the window) and what decides its breaks.
struct DrawnText {
    QQuickItem* item = nullptr;
    QString text;
    QRectF glyphs;
    QString name;  // object names up the tree, for the fault's text
    bool inPopup = false;  // drawn in the popups' layer, above the window's content
};

inline bool inPopupLayer(QQuickItem* item) {
    for (QQuickItem* at = item; at; at = at->parentItem())
        if (at->inherits("QQuickOverlay")) return true;
    return false;
}

// The item's box in the scene, cut by the clipping items above it and by the
// window; empty when nothing of it can be seen.
inline QRectF visibleSceneRect(QQuickItem* item, const QRectF& local) {
    QRectF rect = item->mapRectToScene(local);
    for (QQuickItem* above = item->parentItem(); above; above = above->parentItem())
        if (above->clip()) rect &= above->mapRectToScene(QRectF(0, 0, above->width(), above->height()));
    if (item->window()) rect &= QRectF(0, 0, item->window()->width(), item->window()->height());
    return rect;
}

inline bool effectivelyShown(QQuickItem* item) {
    if (!item->isVisible()) return false;
    for (QQuickItem* at = item; at; at = at->parentItem())
        if (at->opacity() <= 0.01) return false;
    return true;
}

inline QString itemPath(QQuickItem* item) {
    QStringList names;
    for (QQuickItem* at = item; at; at = at->parentItem())
        if (!at->objectName().isEmpty()) names.prepend(at->objectName());
    return names.join('/');
}

struct DrawnIndicator {
    QRectF box;
    QString control;
    bool inPopup = false;
};

inline void collectDrawnTexts(QQuickItem* item, std::vector<DrawnText>& texts, std::vector<DrawnIndicator>& indicators) {
    if (!item || !effectivelyShown(item)) return;
    if (item->inherits("QQuickText")) {
        const QString text = item->property("text").toString();
        if (!text.trimmed().isEmpty()) {
            const double width = item->width(), height = item->height();
            const double left = item->property("leftPadding").toDouble(), right = item->property("rightPadding").toDouble();
            const double top = item->property("topPadding").toDouble(), bottom = item->property("bottomPadding").toDouble();
            // Elided or clipped, a text draws no wider than its box; else it may overflow it.
            double contentWidth = item->property("contentWidth").toDouble();
            if (item->property("elide").toInt() != 0 || item->clip()) contentWidth = std::min(contentWidth, std::max(0.0, width - left - right));
            const double contentHeight = item->property("contentHeight").toDouble();
            const int horizontal = item->property("effectiveHorizontalAlignment").toInt();
            const int vertical = item->property("verticalAlignment").toInt();
            double x = left;
            if (horizontal & Qt::AlignRight) x = width - right - contentWidth;
            else if (horizontal & Qt::AlignHCenter) x = left + (width - left - right - contentWidth) / 2;
            double y = top;
            if (vertical & Qt::AlignBottom) y = height - bottom - contentHeight;
            else if (vertical & Qt::AlignVCenter) y = top + (height - top - bottom - contentHeight) / 2;
            const QRectF glyphs = visibleSceneRect(item, QRectF(x, y, contentWidth, std::min(contentHeight, height - y)));
            if (!glyphs.isEmpty()) texts.push_back({item, text, glyphs, itemPath(item), inPopupLayer(item)});
        }
    }
    // A check box's or switch's box: a text drawn over it hides it.
    if (QQuickItem* indicator = item->property("indicator").value<QQuickItem*>(); indicator && effectivelyShown(indicator)) {
        const QRectF box = visibleSceneRect(indicator, QRectF(0, 0, indicator->width(), indicator->height()));
        if (!box.isEmpty()) indicators.push_back({box, itemPath(item), inPopupLayer(item)});
    }
    for (QQuickItem* child : item->childItems()) collectDrawnTexts(child, texts, indicators);
}

// What a person would see wrong on the window as it is now: a text broken
// inside a word, a text elided to less than its first word, two texts drawn
// over each other, a text drawn over a check box or switch. One line each. An
// open popup lies over the window's content: only texts of the same layer count
// as drawn over each other.
inline std::vector<std::string> windowLayoutFaults(QQuickWindow* window) {
    std::vector<DrawnText> texts;
    std::vector<DrawnIndicator> indicators;
    collectDrawnTexts(window->contentItem(), texts, indicators);
    std::vector<std::string> faults;
    const auto describe = [](const DrawnText& t) {
        return "\"" + t.text.left(40).toStdString() + "\" (" + t.name.toStdString() + ")";
    };
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    for (const DrawnText& t : texts) {
        const QFontMetricsF metrics(t.item->property("font").value<QFont>());
        const double room = t.item->width() - t.item->property("leftPadding").toDouble() -
                            t.item->property("rightPadding").toDouble() + 0.5;
        // Words as a line may break them: at white space, and after a hyphen.
        QStringList words;
        for (const QString& word : t.text.split(spaces, Qt::SkipEmptyParts))
            for (const QString& part : word.split(QRegularExpression(QStringLiteral("(?<=-)")), Qt::SkipEmptyParts)) words.push_back(part);
        const int wrap = t.item->property("wrapMode").toInt();
        const bool wraps = wrap != 0;  // Text.NoWrap
        const bool elides = t.item->property("elide").toInt() != 0 && t.item->property("truncated").toBool();
        if (wraps && t.item->property("lineCount").toInt() > 1) {
            // A word wider than the room is broken inside; any break may be with WrapAnywhere.
            for (const QString& word : words)
                if (metrics.horizontalAdvance(word) > room || wrap == 3 /* Text.WrapAnywhere */) {
                    faults.push_back("broken inside a word: " + describe(t));
                    break;
                }
        }
        if (elides && !words.isEmpty() && metrics.horizontalAdvance(words.first()) > room)
            faults.push_back("elided to less than its first word: " + describe(t));
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            if (texts[i].inPopup != texts[j].inPopup) continue;
            const QRectF both = texts[i].glyphs & texts[j].glyphs;
            if (both.width() > 1 && both.height() > 1)
                faults.push_back("drawn over each other: " + describe(texts[i]) + " and " + describe(texts[j]));
        }
        for (const DrawnIndicator& indicator : indicators) {
            if (indicator.inPopup != texts[i].inPopup) continue;
            const QRectF both = texts[i].glyphs & indicator.box;
            if (both.width() > 1 && both.height() > 1)
                faults.push_back("drawn over the box of " + indicator.control.toStdString() + ": " + describe(texts[i]));
        }
    }
    return faults;
}

// The layout faults at the console's smallest size (760 × 560) and at the
// wide one (1280 × 800), each led by its size, joined by "; "; the window
// gets its size back. Empty when there are none.
inline std::string layoutFaultsAtBothSizes(QQuickWindow* window) {
    const QSize before = window->size();
    std::string joined;
    for (const auto& [label, size] : {std::pair{"760x560", QSize(760, 560)}, std::pair{"wide", QSize(1280, 800)}}) {
        window->resize(size);
        settleWindow();
        for (const std::string& fault : windowLayoutFaults(window)) joined += (joined.empty() ? "" : "; ") + std::string(label) + ": " + fault;
    }
    window->resize(before);
    settleWindow();
    return joined;
}

}  // namespace vesk::testing

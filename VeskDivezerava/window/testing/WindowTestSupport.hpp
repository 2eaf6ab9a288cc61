#pragma once
// Test-only: driving the console window as an operator would, on the
// offscreen platform: finding its items by object name, clicking them,
// picking from its pickers, letting the event loop settle, saving a
// screenshot whose sampled colours tell whether anything was drawn, and
// finding the layout faults a person would see on it and on its menus.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <cmath>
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

// Scrolls the Flickable behind `scroll` (a ScrollView) until the named item's
// top lies inside the window; false when either is missing.
inline bool scrollWindowItemIntoView(QQmlApplicationEngine& engine, const QString& scroll, const QString& name) {
    auto* target = qobject_cast<QQuickItem*>(findWindowObject(engine, name));
    auto* view = qobject_cast<QQuickItem*>(findWindowObject(engine, scroll));
    auto* flickable = view ? view->property("contentItem").value<QQuickItem*>() : nullptr;
    if (!target || !flickable) return false;
    const double top = target->mapToScene(QPointF(0, 0)).y();
    const double height = target->window()->height();
    if (top < 80 || top + target->height() > height - 20) {
        const double contentY = flickable->property("contentY").toDouble();
        const double bottom = flickable->property("contentHeight").toDouble() - flickable->height();
        flickable->setProperty("contentY", std::max(0.0, std::min(contentY + top - 120, bottom)));
        settleWindow();
    }
    return true;
}

// Scrolls every scroll area around `item`, innermost first, until its top
// and as much of it as fits lie in view, as the operator would.
inline void bringIntoView(QQuickItem* item) {
    for (QQuickItem* at = item->parentItem(); at; at = at->parentItem()) {
        if (!at->inherits("QQuickFlickable")) continue;
        const QRectF box = item->mapRectToItem(at, QRectF(0, 0, item->width(), item->height()));
        const double contentY = at->property("contentY").toDouble();
        const double top = at->property("originY").toDouble();
        const double bottom = top + at->property("contentHeight").toDouble() - at->height();
        double wanted = contentY;
        if (box.top() < 0) wanted = contentY + box.top() - 8;
        else if (box.bottom() > at->height()) wanted = contentY + std::min(box.top(), box.bottom() - at->height()) + 8;
        at->setProperty("contentY", std::max(top, std::min(wanted, std::max(top, bottom))));
    }
    settleWindow();
}

// Scrolls the named item into view, then clicks it; false when it or the scroll view is missing.
inline bool pressScrolledWindowItem(QQmlApplicationEngine& engine, const QString& scroll, const QString& name) {
    return scrollWindowItemIntoView(engine, scroll, name) && clickWindowItem(engine, name);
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
// item's box less its padding, placed by its alignment) whole and as cut by
// every clipping item above it and by the window, and what decides its breaks.
struct DrawnText {
    QQuickItem* item = nullptr;
    QString text;
    QRectF glyphs;  // what can be seen of them (empty when none can)
    QRectF whole;   // all of them, wherever they fall
    QString name;  // object names up the tree, for the fault's text
    bool inPopup = false;  // drawn in the popups' layer, above the window's content
    const QQuickItem* layer = nullptr;
    int order = 0;  // its place in the order of drawing
};

inline bool inPopupLayer(QQuickItem* item) {
    for (QQuickItem* at = item; at; at = at->parentItem())
        if (at->inherits("QQuickOverlay")) return true;
    return false;
}

// What the item is drawn in: the popups' layer, an item the window's content
// lays above the rest (as the start-up guide covers the console), or the
// window's content itself (null). Only items of one layer can hide each other.
inline const QQuickItem* layerOf(QQuickItem* item) {
    // An application window's own content item holds what its QML declares.
    QQuickItem* content = nullptr;
    if (QQuickWindow* window = item->window()) {
        content = window->property("contentItem").value<QQuickItem*>();
        if (!content) content = window->contentItem();
    }
    for (QQuickItem* at = item; at; at = at->parentItem()) {
        if (at->inherits("QQuickOverlay")) return at;
        if (content && at->parentItem() == content && at->z() > 0) return at;
    }
    return nullptr;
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
    const QQuickItem* layer = nullptr;
};

// One of the console's symbols (SymbolIcon) as drawn.
struct DrawnSymbol {
    QQuickItem* item = nullptr;
    QRectF box;
    QString name;
    bool inPopup = false;
    const QQuickItem* layer = nullptr;
};

// A text entry's or text's face, as the font database resolves it.
struct DrawnFace {
    QString family;
    QString text;
    QString name;
    bool inPopup = false;
};

// A label of the console (SymbolLabel): where its symbol's middle lies and
// where its text's first line does (vertically, in the scene).
struct DrawnLabel {
    double symbolMiddle = 0;
    double lineTop = 0, lineBottom = 0;
    QString text;
    QString name;
    bool inPopup = false;
};

// An opaque fill (a rectangle's, as a bar's or a card's background is): what
// is drawn before it and under it cannot be seen.
struct DrawnCover {
    QQuickItem* item = nullptr;
    QRectF box;
    QString name;
    const QQuickItem* layer = nullptr;
    int order = 0;
};

// A fill as drawn (a rectangle's colour at the opacity it is drawn with):
// what a text is read against is every fill drawn before it under it.
struct DrawnFill {
    QRectF box;
    QColor colour;  // its alpha the opacity it is drawn with
    int order = 0;
};

// A text's colour as drawn (its alpha the opacity it is drawn with), and
// whether it is a disabled control's, which need not stand out.
struct DrawnInk {
    QColor colour;
    bool disabled = false;
};

// A control the operator acts on (a button, a picker, a text entry).
struct DrawnControl {
    QQuickItem* item = nullptr;
    QString name;
    bool inPopup = false;
};

// A scroll bar as drawn: shown only while it shows its handle.
struct DrawnScrollBar {
    QQuickItem* item = nullptr;
    QString name;
    bool inPopup = false;
};

struct DrawnWindow {
    std::vector<DrawnText> texts;
    std::vector<DrawnControl> controls;
    std::vector<DrawnScrollBar> scrollBars;
    std::vector<DrawnCover> covers;
    std::vector<DrawnFill> fills;
    std::vector<DrawnInk> inks;  // one for each of `texts`, in its order
    QColor background = Qt::white;  // the window's own
    int drawn = 0;  // items visited, in the order of drawing
    std::vector<DrawnIndicator> indicators;
    std::vector<DrawnSymbol> symbols;
    std::vector<DrawnFace> faces;
    std::vector<DrawnLabel> labels;
};

inline bool isQmlType(QQuickItem* item, const char* type) {
    return QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String(type) + QLatin1String("_QMLTYPE"));
}
inline bool isConsoleSymbol(QQuickItem* item) { return isQmlType(item, "SymbolIcon"); }

// The label's symbol and its text's first line, when both are shown.
inline void collectLabel(QQuickItem* label, DrawnWindow& drawn) {
    QQuickItem* symbol = nullptr;
    QQuickItem* title = nullptr;
    for (QQuickItem* child : label->childItems()) {
        if (isConsoleSymbol(child)) symbol = child;
        else if (child->inherits("QQuickText")) title = child;
    }
    if (!symbol || !title || !effectivelyShown(symbol) || !effectivelyShown(title)) return;
    const QString text = title->property("text").toString();
    if (text.trimmed().isEmpty()) return;
    const double height = title->height(), top = title->property("topPadding").toDouble();
    const double contentHeight = title->property("contentHeight").toDouble();
    const int lines = std::max(1, title->property("lineCount").toInt());
    double y = top;
    const int vertical = title->property("verticalAlignment").toInt();
    if (vertical & Qt::AlignBottom) y = height - title->property("bottomPadding").toDouble() - contentHeight;
    else if (vertical & Qt::AlignVCenter) y = top + (height - top - title->property("bottomPadding").toDouble() - contentHeight) / 2;
    const QPointF lineStart = title->mapToScene(QPointF(0, y));
    drawn.labels.push_back({symbol->mapToScene(QPointF(0, symbol->height() / 2)).y(), lineStart.y(),
                            lineStart.y() + contentHeight / lines, text, itemPath(title), inPopupLayer(label)});
}

// The opacity `item` is drawn with: its own and that of each item around it.
inline double drawnOpacity(const QQuickItem* item) {
    double opacity = 1;
    for (const QQuickItem* at = item; at; at = at->parentItem()) opacity *= at->opacity();
    return opacity;
}

inline bool inDisabledControl(const QQuickItem* item) {
    for (const QQuickItem* at = item; at; at = at->parentItem())
        if (!at->isEnabled()) return true;
    return false;
}

// The contrast of `text` over `background` (WCAG's ratio of relative luminances).
inline double contrastRatio(const QColor& text, const QColor& background) {
    const auto luminance = [](const QColor& colour) {
        const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
    };
    const double a = luminance(text), b = luminance(background);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// `top` drawn over `below`, as its opacity lets it.
inline QColor over(const QColor& top, const QColor& below) {
    const double alpha = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * alpha + below.redF() * (1 - alpha)),
                            static_cast<float>(top.greenF() * alpha + below.greenF() * (1 - alpha)),
                            static_cast<float>(top.blueF() * alpha + below.blueF() * (1 - alpha)));
}

// Text smaller than this in pixels (or bolder text smaller than the next)
// reads as body text, which needs 4.5:1 against what is behind it; larger
// text is let pass at 3:1.
inline constexpr double largeTextPixels = 24, largeBoldTextPixels = 18.66;

inline void collectDrawn(QQuickItem* item, DrawnWindow& drawn) {
    if (!item || !effectivelyShown(item)) return;
    const bool isText = item->inherits("QQuickText");
    const int order = drawn.drawn++;
    // Every shown text counts, seen now or scrolled out of view.
    if (isText || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) {
        const QString text = item->property("text").toString();
        if (!text.trimmed().isEmpty())
            drawn.faces.push_back({QFontInfo(item->property("font").value<QFont>()).family(), text, itemPath(item),
                                   inPopupLayer(item)});
    }
    if (isText) {
        const QString text = item->property("text").toString();
        if (!text.trimmed().isEmpty()) {
            const double width = item->width(), height = item->height();
            const double left = item->property("leftPadding").toDouble(), right = item->property("rightPadding").toDouble();
            const double top = item->property("topPadding").toDouble(), bottom = item->property("bottomPadding").toDouble();
            // Elided or clipped, a text draws no wider than its box; else it may overflow it.
            double contentWidth = item->property("contentWidth").toDouble();
            if (item->property("elide").toInt() != Qt::ElideNone || item->clip()) contentWidth = std::min(contentWidth, std::max(0.0, width - left - right));
            const double contentHeight = item->property("contentHeight").toDouble();
            const int horizontal = item->property("effectiveHorizontalAlignment").toInt();
            const int vertical = item->property("verticalAlignment").toInt();
            double x = left;
            if (horizontal & Qt::AlignRight) x = width - right - contentWidth;
            else if (horizontal & Qt::AlignHCenter) x = left + (width - left - right - contentWidth) / 2;
            double y = top;
            if (vertical & Qt::AlignBottom) y = height - bottom - contentHeight;
            else if (vertical & Qt::AlignVCenter) y = top + (height - top - bottom - contentHeight) / 2;
            const QRectF local(x, y, contentWidth, item->clip() ? std::min(contentHeight, height - y) : contentHeight);
            drawn.texts.push_back({item, text, visibleSceneRect(item, local), item->mapRectToScene(local), itemPath(item),
                                   inPopupLayer(item), layerOf(item), order});
            QColor ink = item->property("color").value<QColor>();
            ink.setAlphaF(static_cast<float>(ink.alphaF() * drawnOpacity(item)));
            drawn.inks.push_back({ink, inDisabledControl(item)});
        }
    }
    // A check box's or switch's box: a text drawn over it hides it.
    if (QQuickItem* indicator = item->property("indicator").value<QQuickItem*>(); indicator && effectivelyShown(indicator)) {
        const QRectF box = visibleSceneRect(indicator, QRectF(0, 0, indicator->width(), indicator->height()));
        if (!box.isEmpty()) drawn.indicators.push_back({box, itemPath(item), inPopupLayer(item), layerOf(item)});
    }
    if (item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox") || item->inherits("QQuickTextInput"))
        drawn.controls.push_back({item, itemPath(item), inPopupLayer(item)});
    if (item->inherits("QQuickScrollBar")) drawn.scrollBars.push_back({item, itemPath(item), inPopupLayer(item)});
    if (isQmlType(item, "SymbolLabel")) collectLabel(item, drawn);
    if (isConsoleSymbol(item)) {
        const QRectF box = visibleSceneRect(item, QRectF(0, 0, item->width(), item->height()));
        if (!box.isEmpty()) drawn.symbols.push_back({item, box, itemPath(item), inPopupLayer(item), layerOf(item)});
        // What a symbol draws over is a fault of its own, told as one.
        return;
    }
    if (item->inherits("QQuickRectangle")) {
        const QColor fill = item->property("color").value<QColor>();
        double opacity = fill.alphaF();
        for (QQuickItem* at = item; at; at = at->parentItem()) opacity *= at->opacity();
        const QRectF box = visibleSceneRect(item, QRectF(0, 0, item->width(), item->height()));
        if (opacity >= 0.9 && !box.isEmpty()) drawn.covers.push_back({item, box, itemPath(item), layerOf(item), order});
        if (opacity > 0.005 && !box.isEmpty()) {
            QColor colour = fill;
            colour.setAlphaF(static_cast<float>(opacity));
            drawn.fills.push_back({box, colour, order});
        }
    }
    // Children are drawn in the order of their stacking value, and of their
    // place among their siblings where that is the same.
    QList<QQuickItem*> children = item->childItems();
    std::stable_sort(children.begin(), children.end(), [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
    for (QQuickItem* child : children) collectDrawn(child, drawn);
}

// Whether the operator can scroll the part of `whole` that lies outside
// `shown` into view: some Flickable between the text and the item that cuts
// it (`clipper`, or the window when null) scrolls that way, and its content
// reaches that far.
inline bool canScrollInto(QQuickItem* text, QQuickItem* clipper, const QRectF& whole, const QRectF& shown) {
    const bool wider = whole.left() < shown.left() - 1 || whole.right() > shown.right() + 1;
    const bool taller = whole.top() < shown.top() - 1 || whole.bottom() > shown.bottom() + 1;
    bool horizontal = !wider, vertical = !taller;
    for (QQuickItem* at = text->parentItem(); at && !(horizontal && vertical); at = at->parentItem()) {
        if (at->inherits("QQuickFlickable")) {
            auto* content = at->property("contentItem").value<QQuickItem*>();
            if (content) {
                const QRectF inContent = content->mapRectFromScene(whole);
                const double originX = at->property("originX").toDouble(), originY = at->property("originY").toDouble();
                const double contentWidth = at->property("contentWidth").toDouble();
                const double contentHeight = at->property("contentHeight").toDouble();
                if (wider && contentWidth > at->width() + 0.5 && inContent.left() >= originX - 1 &&
                    inContent.right() <= originX + contentWidth + 1)
                    horizontal = true;
                if (taller && contentHeight > at->height() + 0.5 && inContent.top() >= originY - 1 &&
                    inContent.bottom() <= originY + contentHeight + 1)
                    vertical = true;
            }
        }
        if (at == clipper) break;
    }
    return horizontal && vertical;
}

// Whether a clipping item or the window cuts the text's glyphs where the
// operator cannot scroll to them.
inline bool cutOffForGood(const DrawnText& t) {
    QQuickItem* item = t.item;
    for (QQuickItem* above = item->parentItem(); above; above = above->parentItem()) {
        if (!above->clip()) continue;
        const QRectF shown = above->mapRectToScene(QRectF(0, 0, above->width(), above->height()));
        if (!shown.adjusted(-1, -1, 1, 1).contains(t.whole) && !canScrollInto(item, above, t.whole, shown)) return true;
    }
    if (item->window()) {
        const QRectF shown(0, 0, item->window()->width(), item->window()->height());
        if (!shown.adjusted(-1, -1, 1, 1).contains(t.whole) && !canScrollInto(item, nullptr, t.whole, shown)) return true;
    }
    return false;
}

inline bool isDescendantOf(QQuickItem* item, QQuickItem* ancestor) {
    for (QQuickItem* at = item; at; at = at->parentItem())
        if (at == ancestor) return true;
    return false;
}

// The room a row (a row layout or positioner) leaves free beside its items:
// its width less what its items other than empty spacers take and the
// spacing between them; -1 when the text's parent is no row.
inline double freeRoomInRow(QQuickItem* text) {
    QQuickItem* row = text->parentItem();
    if (!row || !(row->inherits("QQuickRowLayout") || row->inherits("QQuickRow"))) return -1;
    double taken = 0;
    int shown = 0;
    for (QQuickItem* child : row->childItems()) {
        if (!child->isVisible()) continue;
        ++shown;
        const bool spacer = QString::fromLatin1(child->metaObject()->className()) == QLatin1String("QQuickItem") &&
                            child->childItems().isEmpty();
        if (!spacer) taken += child->width();
    }
    return row->width() - taken - row->property("spacing").toDouble() * std::max(0, shown - 1);
}

// Whether a scroll bar shows its handle now: shown, with something to scroll,
// and drawn (a bar that shows only while scrolling is not there to be seen).
inline bool showsScrollBar(QQuickItem* bar) {
    if (!effectivelyShown(bar) || bar->property("size").toDouble() >= 1.0) return false;
    auto* handle = bar->property("contentItem").value<QQuickItem*>();
    return handle && handle->opacity() > 0.01;
}

// The horizontal or vertical scroll bar of a Flickable: attached to it, or
// to the scroll view around it.
// (The attached bars are found through the object that holds them, a child of
// what they are attached to, wherever the window places them.)
inline QQuickItem* scrollBarOf(QQuickItem* flickable, Qt::Orientation orientation) {
    std::vector<QQuickItem*> owners{flickable};
    if (QQuickItem* parent = flickable->parentItem(); parent && parent->inherits("QQuickScrollView") &&
                                                      parent->property("contentItem").value<QQuickItem*>() == flickable)
        owners.push_back(parent);
    for (QQuickItem* owner : owners)
        for (QObject* child : owner->children())
            if (child->inherits("QQuickScrollBarAttached"))
                if (auto* bar = child->property(orientation == Qt::Vertical ? "vertical" : "horizontal").value<QQuickItem*>())
                    return bar;
    return nullptr;
}

// Whether the middle of `item` lies in view, or a scroll area around it
// scrolls it there in each direction it is out, with a scroll bar of its own
// the operator sees (or can bring into view the same way).
inline bool reachableInView(QQuickItem* item, int depth = 0) {
    // What is seen across and down, each on its own: a table below the fold
    // is still in view across.
    double left = 0, right = item->window() ? item->window()->width() : 0;
    double top = 0, bottom = item->window() ? item->window()->height() : 0;
    for (QQuickItem* above = item->parentItem(); above; above = above->parentItem())
        if (above->clip()) {
            const QRectF clip = above->mapRectToScene(QRectF(0, 0, above->width(), above->height()));
            left = std::max(left, clip.left());
            right = std::min(right, clip.right());
            top = std::max(top, clip.top());
            bottom = std::min(bottom, clip.bottom());
        }
    const QPointF middle = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    bool across = middle.x() >= left && middle.x() <= right;
    bool down = middle.y() >= top && middle.y() <= bottom;
    for (QQuickItem* at = item->parentItem(); at && !(across && down) && depth < 8; at = at->parentItem()) {
        if (!at->inherits("QQuickFlickable")) continue;
        auto* content = at->property("contentItem").value<QQuickItem*>();
        if (!content || !isDescendantOf(item, content)) continue;
        const auto reaches = [&](Qt::Orientation orientation, const char* extent, double size) {
            if (at->property(extent).toDouble() <= size + 0.5) return false;
            QQuickItem* bar = scrollBarOf(at, orientation);
            return bar && showsScrollBar(bar) && reachableInView(bar, depth + 1);
        };
        across = across || reaches(Qt::Horizontal, "contentWidth", at->width());
        down = down || reaches(Qt::Vertical, "contentHeight", at->height());
    }
    return across && down;
}

// How much of a scroll bar's width is cut off by the items that clip it or
// by the window: the window scrolls its pages up and down, never sideways,
// so a bar cut off across is out of view beside what it scrolls.
inline double scrollBarCutAcross(QQuickItem* bar) {
    const QRectF box = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
    double left = box.left(), right = box.right();
    for (QQuickItem* above = bar->parentItem(); above; above = above->parentItem())
        if (above->clip()) {
            const QRectF clip = above->mapRectToScene(QRectF(0, 0, above->width(), above->height()));
            left = std::max(left, clip.left());
            right = std::min(right, clip.right());
        }
    if (bar->window()) right = std::min(right, double(bar->window()->width()));
    left = std::max(left, 0.0);
    return box.width() - std::max(0.0, right - left);
}

// A row of a table: a row whose shown items are three texts or more and
// nothing else, each in a cell of its own.
inline bool isTableRow(QQuickItem* row) {
    if (!row || !(row->inherits("QQuickRowLayout") || row->inherits("QQuickRow"))) return false;
    // A header's titles may wrap.
    for (QQuickItem* at = row; at; at = at->parentItem())
        if (at->property("titleRow").toBool()) return false;
    int texts = 0;
    for (QQuickItem* child : row->childItems()) {
        if (!child->isVisible() || child->inherits("QQuickRepeater")) continue;
        if (!child->inherits("QQuickText")) return false;
        ++texts;
    }
    return texts >= 3;
}

// The window's two faces: the application's and its monospaced one.
inline std::set<QString> windowFaces() {
    return {QFontInfo(QGuiApplication::font()).family(), QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family()};
}

// From this many characters a word counts as an identifier (a hash, a UUID,
// a long DNS name) that may break where its line ends: the console shows
// such values whole, and not every column is as wide as they are long.
inline constexpr int longIdentifier = 32;

// How far, in pixels, a label's symbol's middle may lie from its text's
// first line's middle.
inline constexpr double symbolOffLineTolerance = 2;

// The faults of what `drawn` holds, of the popups' layer alone when `popupsOnly`.
inline std::vector<std::string> drawnLayoutFaults(const DrawnWindow& drawn, bool popupsOnly) {
    std::vector<std::string> faults;
    const auto describe = [](const DrawnText& t) {
        return "\"" + t.text.left(40).toStdString() + "\" (" + t.name.toStdString() + ")";
    };
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const auto counted = [&](bool inPopup) { return !popupsOnly || inPopup; };
    for (const DrawnText& t : drawn.texts) {
        if (!counted(t.inPopup)) continue;
        const QFontMetricsF metrics(t.item->property("font").value<QFont>());
        const double room = t.item->width() - t.item->property("leftPadding").toDouble() -
                            t.item->property("rightPadding").toDouble() + 0.5;
        // Words as a line may break them: at white space, and after a hyphen.
        QStringList words;
        for (const QString& word : t.text.split(spaces, Qt::SkipEmptyParts))
            for (const QString& part : word.split(QRegularExpression(QStringLiteral("(?<=-)")), Qt::SkipEmptyParts)) words.push_back(part);
        const int wrap = t.item->property("wrapMode").toInt();
        const bool wraps = wrap != 0;  // Text.NoWrap
        if (wraps && t.item->property("lineCount").toInt() > 1) {
            // A word wider than the room is broken inside; any break may be with WrapAnywhere.
            for (const QString& word : words)
                if ((metrics.horizontalAdvance(word) > room && word.size() < longIdentifier) || wrap == 3 /* Text.WrapAnywhere */) {
                    faults.push_back("broken inside a word: " + describe(t));
                    break;
                }
        }
        // Broken over lines while its row leaves room to hold it on one.
        if (wraps && t.item->property("lineCount").toInt() > 1) {
            const double room = freeRoomInRow(t.item);
            if (room >= 0 && t.item->implicitWidth() - t.item->width() <= room + 0.5)
                faults.push_back("broken over lines beside room for it on one: " + describe(t));
        }
        // Elided, or stopped at its line limit: part of it is not shown, unless
        // the window holds it to one line by design (`heldToOneLine`).
        if (t.item->property("truncated").toBool() && !t.item->property("heldToOneLine").toBool())
            faults.push_back("cut short: " + describe(t));
        if (cutOffForGood(t)) faults.push_back("cut off where it cannot be scrolled to: " + describe(t));
        // A table's rows keep to one line in their fixed cells, and a text
        // shown whole keeps inside its cell (one scrolled out of view sideways too).
        if (isTableRow(t.item->parentItem())) {
            if (wraps && t.item->property("lineCount").toInt() > 1) faults.push_back("wrapped in its fixed cell: " + describe(t));
            else if (t.item->property("elide").toInt() == Qt::ElideNone && t.item->property("contentWidth").toDouble() > room)
                faults.push_back("wider than its fixed cell: " + describe(t));
        }
    }
    for (const DrawnControl& control : drawn.controls)
        if (counted(control.inPopup) && !reachableInView(control.item)) {
            const QString title = control.item->property("text").toString();
            faults.push_back("out of view with no scroll bar to reach it: \"" + title.left(40).toStdString() + "\" (" +
                             control.name.toStdString() + ")");
        }
    for (const DrawnScrollBar& bar : drawn.scrollBars)
        if (counted(bar.inPopup) && showsScrollBar(bar.item) && scrollBarCutAcross(bar.item) > 1)
            faults.push_back("a scroll bar out of view beside what it scrolls (" + bar.name.toStdString() + ")");
    const std::set<QString> faces = windowFaces();
    for (const DrawnFace& face : drawn.faces)
        if (counted(face.inPopup) && !faces.count(face.family))
            faults.push_back("drawn in " + face.family.toStdString() + ", not the window's face: \"" +
                             face.text.left(40).toStdString() + "\" (" + face.name.toStdString() + ")");
    for (const DrawnLabel& label : drawn.labels)
        // Centred on the line: a symbol a few pixels high or low already reads
        // as raised or sunk beside its title, so only rounding is let pass.
        if (counted(label.inPopup) &&
            std::abs(label.symbolMiddle - (label.lineTop + label.lineBottom) / 2) > symbolOffLineTolerance)
            faults.push_back("a symbol off its text's line: \"" + label.text.left(40).toStdString() + "\" (" +
                             label.name.toStdString() + ")");
    // Each shown text against what is drawn behind its middle: the window's
    // own colour, then every fill drawn before it there, each over the last.
    for (std::size_t i = 0; i < drawn.texts.size() && i < drawn.inks.size(); ++i) {
        const DrawnText& t = drawn.texts[i];
        const DrawnInk& ink = drawn.inks[i];
        if (!counted(t.inPopup) || ink.disabled || t.glyphs.isEmpty() || ink.colour.alphaF() < 0.01) continue;
        const QPointF middle = t.glyphs.center();
        QColor behind = drawn.background;
        for (const DrawnFill& fill : drawn.fills)
            if (fill.order < t.order && fill.box.contains(middle)) behind = over(fill.colour, behind);
        const QFont font = t.item->property("font").value<QFont>();
        const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96 / 72;
        const bool large = pixels >= largeTextPixels || (font.weight() >= QFont::Bold && pixels >= largeBoldTextPixels);
        const double ratio = contrastRatio(over(ink.colour, behind), behind);
        if (ratio < (large ? 3.0 : 4.5)) {
            char measured[32];
            std::snprintf(measured, sizeof measured, "%.2f:1", ratio);
            faults.push_back("too little contrast against what is drawn behind it (" + std::string(measured) + "): " + describe(t));
        }
    }
    const auto& texts = drawn.texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            if (texts[i].layer != texts[j].layer || !counted(texts[i].inPopup)) continue;
            const QRectF both = texts[i].glyphs & texts[j].glyphs;
            if (both.width() > 1 && both.height() > 1)
                faults.push_back("drawn over each other: " + describe(texts[i]) + " and " + describe(texts[j]));
        }
        for (const DrawnIndicator& indicator : drawn.indicators) {
            if (indicator.layer != texts[i].layer || !counted(texts[i].inPopup)) continue;
            const QRectF both = texts[i].glyphs & indicator.box;
            if (both.width() > 1 && both.height() > 1)
                faults.push_back("drawn over the box of " + indicator.control.toStdString() + ": " + describe(texts[i]));
        }
        // Under an opaque fill drawn after it, a text is hidden.
        for (const DrawnCover& cover : drawn.covers) {
            if (cover.layer != texts[i].layer || cover.order < texts[i].order || !counted(texts[i].inPopup) ||
                isDescendantOf(texts[i].item, cover.item))
                continue;
            const QRectF both = texts[i].glyphs & cover.box;
            if (both.width() > 1 && both.height() > 1) {
                faults.push_back("drawn under " + cover.name.toStdString() + ": " + describe(texts[i]));
                break;
            }
        }
        // A symbol's own glyph is part of it; any other text under it is hidden.
        for (const DrawnSymbol& symbol : drawn.symbols) {
            if (symbol.layer != texts[i].layer || !counted(texts[i].inPopup) || isDescendantOf(texts[i].item, symbol.item))
                continue;
            const QRectF both = texts[i].glyphs & symbol.box;
            if (both.width() > 1 && both.height() > 1)
                faults.push_back("a symbol (" + symbol.name.toStdString() + ") drawn over " + describe(texts[i]));
        }
    }
    return faults;
}

// What a person would see wrong on the window as it is now, one line each: a
// text broken inside a word, or over lines while its row has room to hold it
// on one, a text cut short (elided or stopped at its line limit), a text cut
// off, in part or whole, by its frame or the window where no scroll area can
// bring it into view, a text drawn in a face other than the window's, two
// texts drawn over each other, a text drawn over a check box or switch or
// under an opaque fill drawn after it, a symbol drawn over another item's
// text or off the middle of its text's first line, a table row's text
// wrapped in its fixed cell or, shown whole, wider than it, a control out of view where no scroll bar the
// operator sees reaches it, a scroll bar cut off across (beside what it
// scrolls, out of view), a text that stands out from what is drawn behind
// it by less than 4.5:1 (3:1 for large type; a disabled control's excepted).
// Texts scrolled out of view count as well as those
// in view. An open popup, or the start-up guide, lies over the window's
// content: only items of the same layer count as drawn over each other.
inline std::vector<std::string> windowLayoutFaults(QQuickWindow* window) {
    DrawnWindow drawn;
    drawn.background = window->color();
    collectDrawn(window->contentItem(), drawn);
    return drawnLayoutFaults(drawn, false);
}

// The menu bar's menus, each opened as a click on its title opens it, and
// each submenu opened from its item: the faults of what they draw, led by
// the menu's title. Every menu is closed again.
inline std::vector<std::string> menuLayoutFaults(QQuickWindow* window, const std::string& screenshotPrefix = {}) {
    std::vector<std::string> faults;
    auto* bar = window->property("menuBar").value<QQuickItem*>();
    if (!bar) return faults;
    std::vector<QQuickItem*> titles;
    std::function<void(QQuickItem*)> findTitles = [&](QQuickItem* item) {
        if (item->inherits("QQuickMenuBarItem")) titles.push_back(item);
        for (QQuickItem* child : item->childItems()) findTitles(child);
    };
    findTitles(bar);
    const auto click = [&](QQuickItem* item) {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        settleWindow();
    };
    const auto check = [&](const QString& title) {
        DrawnWindow drawn;
        drawn.background = window->color();
        collectDrawn(window->contentItem(), drawn);
        for (const std::string& fault : drawnLayoutFaults(drawn, true)) faults.push_back(title.toStdString() + " menu: " + fault);
        if (!screenshotPrefix.empty()) {
            std::string name = title.toStdString();
            std::replace(name.begin(), name.end(), ' ', '-');
            (void)saveWindowScreenshot(window, screenshotPrefix + "-" + name + ".png");
        }
    };
    for (QQuickItem* title : titles) {
        auto* menu = title->property("menu").value<QObject*>();
        if (!menu) continue;
        click(title);
        if (!menu->property("visible").toBool()) {
            faults.push_back(title->property("text").toString().toStdString() + " menu did not open");
            continue;
        }
        check(title->property("text").toString());
        // Its submenus, one at a time.
        const int count = menu->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem* entry = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
            QObject* sub = entry ? entry->property("subMenu").value<QObject*>() : nullptr;
            if (!sub) continue;
            click(entry);
            if (sub->property("visible").toBool()) check(sub->property("title").toString());
            else faults.push_back(sub->property("title").toString().toStdString() + " submenu did not open");
            QMetaObject::invokeMethod(sub, "close");
            settleWindow();
        }
        QMetaObject::invokeMethod(menu, "close");
        settleWindow();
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

/*
 * Keeps one map of the whole console for QML and rebuilds it in refresh. Model changes arrive
 * through the change hook and scheduleRefresh gathers them into one queued refresh; accepted
 * clicks, menu commands and width changes refresh directly. Each rebuild goes from the
 * controller's structs through JSON text to a QVariantMap, then viewChanged makes QML read it
 * again. The model and controller are held by reference and must outlive the adapter.
 */
#include "VeskDivezerava/window/ConsoleAdapter.hpp"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QMetaObject>
#include <QThread>

#include "VeskDivezerava/presentation/ConsoleController.hpp"
#include "VeskDivezerava/window/SessionLogLineModel.hpp"

namespace vesk {

ConsoleAdapter::ConsoleAdapter(OperatorSessionViewModel& model, ConsoleController& controller, QObject* parent)
    : QObject(parent), model_(model), controller_(controller), sessionLogLines_(new SessionLogLineModel(this)) {
    // The hook runs before the field changes, so the presentation is computed a turn later.
    model_.setChangeHook([this](ObservedField) { scheduleRefresh(); });
    refresh();
}

// The hook captures this, so it is cleared while the model still exists; a later change would
// otherwise call into a destroyed adapter.
ConsoleAdapter::~ConsoleAdapter() { model_.setChangeHook(nullptr); }

bool ConsoleAdapter::onGuiThread() const {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The first change queues a refresh and later ones return at the flag, so ten field changes before
// the event loop runs queue one refresh. With this as the context object, Qt drops the queued call
// if the adapter is destroyed first.
void ConsoleAdapter::scheduleRefresh() {
    if (refreshScheduled_) return;
    refreshScheduled_ = true;
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void ConsoleAdapter::refresh() {
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
        return;
    }
    // Cleared before the work, so a model change made during the recompute queues another refresh
    // instead of being lost.
    refreshScheduled_ = false;
    controller_.modelChanged();
    auto encoded = json::encode(controller_.presentation(detailWidth_));
    // A failed encoding here keeps the previous map and emits nothing. If one of the later two
    // fails, the new map lacks that key.
    if (!encoded) return;
    const auto document = QJsonDocument::fromJson(QByteArray::fromStdString(*encoded));
    view_ = document.toVariant().toMap();
    if (auto details = json::encode(controller_.sessionDetails()))
        view_.insert("sessionDetails", QJsonDocument::fromJson(QByteArray::fromStdString(*details)).toVariant());
    // The log goes to the sheet's rows, never through the view map.
    sessionLogLines_->setText(model_.showingSessionLog() ? sessionLogSheetText(model_.sessionLogText()) : std::string_view());
    if (auto menu = json::encode(controller_.menu()))
        view_.insert("menu", QJsonDocument::fromJson(QByteArray::fromStdString(*menu)).toVariant());
    ++notifications_;
    emit viewChanged();
}

QObject* ConsoleAdapter::sessionLogLines() const { return sessionLogLines_; }

QString ConsoleAdapter::textFamily() { return QGuiApplication::font().family(); }

QString ConsoleAdapter::monospacedFamily() { return QFontDatabase::systemFont(QFontDatabase::FixedFont).family(); }

void ConsoleAdapter::setDetailWidth(double width) {
    // viewChanged is also this property's notify signal, so writing the same width back must not
    // start another recompute.
    if (width == detailWidth_) return;
    detailWidth_ = width;
    refresh();
}

void ConsoleAdapter::perform(const QString& intent, const QString& argument) {
    if (!onGuiThread()) {
        // The strings are captured by copy, since the caller's references may be gone when the
        // queued call runs.
        QMetaObject::invokeMethod(this, [this, intent, argument] { perform(intent, argument); }, Qt::QueuedConnection);
        return;
    }
    if (controller_.perform(intent.toStdString(), argument.toStdString())) refresh();
}

void ConsoleAdapter::performMenu(const QString& command) {
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(this, [this, command] { performMenu(command); }, Qt::QueuedConnection);
        return;
    }
    if (!controller_.performMenu(command.toStdString())) return;
    if (command == QLatin1String("quit") && controller_.quitRequested()) QCoreApplication::quit();
    refresh();
}

void ConsoleAdapter::windowShown() {
    controller_.windowShown();
    refresh();
}

double ConsoleAdapter::guideCardWidth(double coveredWidth) const { return startupGuideCardWidth(coveredWidth); }

double ConsoleAdapter::guideChecklistHeight(double coveredHeight) const {
    return startupGuideChecklistMaxHeight(coveredHeight);
}

namespace {

// A role's colour at `opacity`.
QColor colourOf(ColorRole role, double opacity) {
    const Rgb rgb = colorOf(role);
    return QColor::fromRgbF(static_cast<float>(rgb.red), static_cast<float>(rgb.green), static_cast<float>(rgb.blue),
                            static_cast<float>(opacity));
}

}  // namespace

QColor ConsoleAdapter::color(const QString& role, double opacity) const {
    const auto parsed = enumFromRaw<ColorRole>(role.toStdString());
    // An unknown role name is drawn like clear: alpha 0, whatever the opacity.
    if (!parsed || *parsed == ColorRole::clear) return QColor(0, 0, 0, 0);
    return colourOf(*parsed, opacity);
}

QColor ConsoleAdapter::ink(const QString& role, double opacity) const {
    const auto parsed = enumFromRaw<ColorRole>(role.toStdString());
    if (!parsed || *parsed == ColorRole::clear) return QColor(0, 0, 0, 0);
    return colourOf(inkOf(*parsed), opacity);
}


}  // namespace vesk

#pragma once
// The one bridge between the console's presentation and the QML window: it
// recomputes the whole presentation after every published change of the view
// model (coalesced to one notification per turn of the event loop), hands it
// to QML as a map, and turns the window's clicks into the intents the
// presentation names. Everything runs on the GUI thread; a call from another
// thread is moved there first.

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantMap>

// Only Qt headers here: moc reads this file.

namespace vesk {

class OperatorSessionViewModel;
class ConsoleController;
class SessionLogLineModel;

class ConsoleAdapter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
    Q_PROPERTY(double detailWidth READ detailWidth WRITE setDetailWidth NOTIFY viewChanged)
    // The log sheet's rows while it is open (empty otherwise).
    Q_PROPERTY(QObject* sessionLogLines READ sessionLogLines CONSTANT)
    // The window's two faces: the application's, and its monospaced one for
    // values shown monospaced.
    Q_PROPERTY(QString textFamily READ textFamily CONSTANT)
    Q_PROPERTY(QString monospacedFamily READ monospacedFamily CONSTANT)

public:
    ConsoleAdapter(OperatorSessionViewModel& model, ConsoleController& controller, QObject* parent = nullptr);
    ~ConsoleAdapter() override;

    QVariantMap view() const { return view_; }
    double detailWidth() const { return detailWidth_; }
    void setDetailWidth(double width);
    QObject* sessionLogLines() const;
    static QString textFamily();
    static QString monospacedFamily();

    Q_INVOKABLE void perform(const QString& intent, const QString& argument = {});
    // A menu command by name; "quit" ends the event loop once the model asked for it.
    Q_INVOKABLE void performMenu(const QString& command);
    Q_INVOKABLE void windowShown();
    Q_INVOKABLE QColor color(const QString& role, double opacity = 1.0) const;
    // The colour a text or symbol in `role` is drawn in (amber's text shade for amber).
    Q_INVOKABLE QColor ink(const QString& role, double opacity = 1.0) const;
    Q_INVOKABLE double guideCardWidth(double coveredWidth) const;
    Q_INVOKABLE double guideChecklistHeight(double coveredHeight) const;

    // Recomputes now (the window calls this through the coalescing path).
    void refresh();
    int notifications() const { return notifications_; }

signals:
    void viewChanged();

private:
    void scheduleRefresh();
    bool onGuiThread() const;

    OperatorSessionViewModel& model_;
    ConsoleController& controller_;
    QVariantMap view_;
    SessionLogLineModel* sessionLogLines_;
    double detailWidth_ = 900;
    bool refreshScheduled_ = false;
    int notifications_ = 0;
};

}  // namespace vesk

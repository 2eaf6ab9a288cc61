// The real window and view model over the fake helper channel, clicked on
// the offscreen platform; screenshots of each state go under the build tree.

#include <QClipboard>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "VeskDivezerava/core/testing/ConsoleTestSupport.hpp"
#include "VeskDivezerava/core/testing/HelperDaemonTestSupport.hpp"
#include "VeskDivezerava/window/ConsoleApplication.hpp"
#include "VeskDivezerava/window/ConsoleProgram.hpp"
#include "VeskDivezerava/window/testing/WindowTestSupport.hpp"
#include "platform/bundle/DirectoryApplicationBundle.hpp"
#include "platform/bundle/testing/TemporaryApplicationBundle.hpp"
#include "platform/clipboard/testing/RecordingClipboard.hpp"
#include "platform/filepicker/testing/FakeFileAccess.hpp"
#include "platform/helperinstaller/testing/FakeHelperInstaller.hpp"
#include "platform/helperchannel/UnixHelperConnector.hpp"
#include "platform/process/PosixToolRunner.hpp"
#include "platform/savepanel/testing/FakeSavePanel.hpp"
#include "platform/workspace/testing/ScriptedWorkspace.hpp"

namespace vesk {
namespace {

using testing::preflightJson;
using testing::replyJson;
using testing::sessionJson;

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct Window {
    testing::TemporaryDirectory folder;
    FakeHelperConnector helper;
    InMemoryUserDefaults defaults;
    ScriptedWorkspace workspace;
    FakeSavePanel savePanel;
    testing::TemporaryApplicationBundle bundle;
    FakeFilePicker picker;
    // The fake picker, with a look at the window as the picker opens.
    struct WatchedPicker final : FilePicker {
        FakeFilePicker& fake;
        std::function<void()> opening;
        explicit WatchedPicker(FakeFilePicker& picker) : fake(picker) {}
        Result<std::vector<std::string>, std::string> pick(const FilePickerRequest& request) override {
            if (opening) opening();
            return fake.pick(request);
        }
    } watchedPicker{picker};
    // The fake save panel, likewise.
    struct WatchedSavePanel final : SavePanel {
        FakeSavePanel& fake;
        std::function<void()> opening;
        explicit WatchedSavePanel(FakeSavePanel& panel) : fake(panel) {}
        std::optional<std::string> run(const SavePanelRequest& request) override {
            if (opening) opening();
            return fake.run(request);
        }
    } watchedSavePanel{savePanel};
    FakeHelperInstaller installer;
    std::unique_ptr<ConsoleApplication> app;

    // With `installable`, the bundle names the helper's requirement and
    // embeds it, so that (as root, where the bundle is sealed) nothing blocks
    // installing it.
    explicit Window(bool guideAtLaunch = false, bool log = false, bool installable = false) {
        defaults.setBool(ConsoleApplication::showStartupGuideKey, guideAtLaunch);
        if (log) defaults.setBool(OperatorSessionViewModel::logEnabledKey, true);
        bundle.writeInfo("<key>CFBundleShortVersionString</key><string>1.2</string>"
                         "<key>CFBundleVersion</key><string>45</string><key>VeskBuildDate</key><string>2025-01-31</string>" +
                         std::string(installable ? "<key>SMPrivilegedExecutables</key><dict><key>com.tessaline.nodus.helper</key>"
                                                   "<string>identifier \"com.tessaline.nodus.helper\"</string></dict>"
                                                 : ""));
        if (installable) bundle.writeHelper();
        app = std::make_unique<ConsoleApplication>(helper, defaults, folder.path(), &workspace, &watchedSavePanel,
                                                   ConsoleDesktop{&bundle.bundle(), &watchedPicker, &installer});
        EXPECT_TRUE(app->show());
        settle();
    }
    ~Window() {
        app.reset();
        settle();
    }
    static void settle() { testing::settleWindow(); }
    OperatorSessionViewModel& model() { return app->model(); }
    QObject* find(const QString& name) { return testing::findWindowObject(app->engine(), name); }
    QQuickItem* item(const QString& name) { return qobject_cast<QQuickItem*>(find(name)); }
    bool visible(const QString& name) {
        QObject* object = find(name);
        return object && object->property("visible").toBool();
    }
    void click(const QString& name) {
        ASSERT_NE(item(name), nullptr) << name.toStdString();
        ASSERT_TRUE(item(name)->isVisible()) << name.toStdString();
        ASSERT_TRUE(testing::clickWindowItem(app->engine(), name)) << name.toStdString();
    }
    void key(QWindow* window, Qt::Key key) {
        QTest::keyClick(window, key);
        settle();
    }
    // Answers the state subscription's opening request, then pushes later states.
    void subscriptionReply(const std::string& json) {
        helper.connections.at(0)->reply(bytes(json));
        settle();
    }
    // The subscription's first reply, then pushed updates.
    void push(const std::string& json) {
        auto& subscription = *helper.connections.at(1);
        if (!subscriptionAnswered) subscription.reply(bytes(json));
        else subscription.push(bytes(json));
        subscriptionAnswered = true;
        settle();
    }
    bool subscriptionAnswered = false;
    // The helper's preflight as it answers one: its own message, shown under the session title.
    void ready() {
        subscriptionReply(replyJson("PREFLIGHT", "COMPLETED", preflightJson(R"("en7")"), "Read-only preflight completed."));
        model().setSelectedInterface("en7");
        settle();
    }
    std::vector<OperatorHelperOperation> sentOneShots() {
        std::vector<OperatorHelperOperation> operations;
        for (const auto& connection : helper.connections) {
            auto decoded = OperatorHelperRequest::decodeStrict(std::string(connection->request.begin(), connection->request.end()));
            if (decoded && connection->kind == IpcMessageKind::perform &&
                decoded->operation() != OperatorHelperOperation::preflight)
                operations.push_back(decoded->operation());
        }
        return operations;
    }
    std::string text(const QString& name) { return find(name)->property("text").toString().toStdString(); }
    void screenshot(const std::string& name) {
        for (const auto& [label, width, height] :
             {std::tuple{"760x560", 760, 560}, std::tuple{"default", 1100, 720}, std::tuple{"wide", 1400, 900}}) {
            app->window()->resize(width, height);
            settle();
            const std::string path = std::string(VESK_WINDOW_SCREENSHOT_DIR) + "/" + name + "-" + label + ".png";
            EXPECT_GT(testing::saveWindowScreenshot(app->window(), path), 8u) << name << " looks blank or was not saved";
            for (const std::string& fault : testing::windowLayoutFaults(app->window()))
                ADD_FAILURE() << name << "-" << label << ": " << fault;
        }
    }
    // A sheet is a window of its own, at the size it takes.
    void sheetScreenshot(const QString& sheetName, const std::string& name) {
        auto* sheet = qobject_cast<QQuickWindow*>(find(sheetName));
        ASSERT_TRUE(sheet && sheet->isVisible()) << name;
        settle();
        EXPECT_GT(testing::saveWindowScreenshot(sheet, std::string(VESK_WINDOW_SCREENSHOT_DIR) + "/" + name + ".png"), 8u)
            << name << " looks blank or was not saved";
        for (const std::string& fault : testing::windowLayoutFaults(sheet)) ADD_FAILURE() << name << ": " << fault;
    }
};

TEST(ConsoleWindow, TitleSizeAndTheSubscriptionOpenedWhenShown) {
    Window w;
    EXPECT_EQ(w.app->window()->title().toStdString(), "VESK Davurero");
    EXPECT_EQ(w.app->window()->minimumWidth(), 760);
    EXPECT_EQ(w.app->window()->minimumHeight(), 560);
    // Showing the window opened the subscription: its PREFLIGHT first, then the subscription itself.
    ASSERT_EQ(w.helper.connections.size(), 1u);
    EXPECT_EQ(w.helper.connections[0]->kind, IpcMessageKind::perform);
    w.subscriptionReply(replyJson("PREFLIGHT", "COMPLETED", preflightJson(R"("en7")")));
    ASSERT_EQ(w.helper.connections.size(), 2u);
    EXPECT_EQ(w.helper.connections[1]->kind, IpcMessageKind::subscribe);
    EXPECT_EQ(w.text("sessionHeaderTitle"), "Controlled USB session");
}

TEST(ConsoleWindow, StartAsksFirstCancelSendsNothingAndConfirmSendsStartSession) {
    Window w;
    w.ready();
    ASSERT_TRUE(w.item("startSessionButton")->isEnabled());
    w.click("startSessionButton");
    ASSERT_TRUE(w.visible("confirmationAlert"));
    EXPECT_EQ(w.text("alertTitle"), "Start Apple Activation session");
    w.click("alertCancel");
    EXPECT_FALSE(w.visible("confirmationAlert"));
    EXPECT_FALSE(w.model().pendingConfirmation());
    EXPECT_TRUE(w.sentOneShots().empty());

    w.click("startSessionButton");
    w.click("alertPrimary");
    EXPECT_EQ(w.sentOneShots(), std::vector{OperatorHelperOperation::startSession});
    // While the request is out, the controls are disabled.
    EXPECT_FALSE(w.item("startSessionButton")->isEnabled());
    EXPECT_TRUE(w.visible("startSpinner"));
}

TEST(ConsoleWindow, ReturnConfirmsOnlyTheStartAlertAndEscapeCancelsTheDestructiveOnes) {
    Window w;
    w.ready();
    w.push(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "ACTIVE", false, "Running")));
    w.click("stopSessionButton");
    ASSERT_TRUE(w.visible("confirmationAlert"));
    EXPECT_EQ(w.text("alertTitle"), "Stop this controlled session?");
    w.key(w.app->window(), Qt::Key_Return);
    EXPECT_TRUE(w.sentOneShots().empty());
    EXPECT_TRUE(w.model().pendingConfirmation());
    w.key(w.app->window(), Qt::Key_Escape);
    EXPECT_FALSE(w.model().pendingConfirmation());
    EXPECT_TRUE(w.sentOneShots().empty());

    // Emergency isolation sends at once, with no alert.
    w.click("emergencyIsolationButton");
    EXPECT_FALSE(w.visible("confirmationAlert"));
    EXPECT_EQ(w.sentOneShots(), std::vector{OperatorHelperOperation::emergencyIsolation});
}

TEST(ConsoleWindow, StartAlertConfirmsWithReturn) {
    Window w;
    w.ready();
    w.click("startSessionButton");
    w.key(w.app->window(), Qt::Key_Return);
    EXPECT_EQ(w.sentOneShots(), std::vector{OperatorHelperOperation::startSession});
}

TEST(ConsoleWindow, ReviewRowDeleteOpensItsAlertAndItsConfirmationDeletes) {
    Window w;
    QuarantinedLocalProfileReview review;
    review.profileID = "lab";
    review.version = 3;
    review.contentHash = "c0ffee";
    w.model().setQuarantinedLocalProfileInspections({{"c0ffee", QuarantinedLocalProfileRevalidation::reviewOnly(review)}});
    w.settle();
    w.click("deleteRetainedCopy-c0ffee");
    ASSERT_TRUE(w.visible("confirmationAlert"));
    EXPECT_EQ(w.text("alertTitle"), "Delete quarantined profile?");
    EXPECT_EQ(w.text("alertMessage"), "Delete lab v3, content c0ffee?");
    w.click("alertPrimary");
    EXPECT_FALSE(w.visible("confirmationAlert"));
    // The row names no retained file here, so the view model's deletion refuses it safely.
    EXPECT_EQ(w.model().profileImportStatus(), "Review-only Local profile could not be deleted safely.");
}

TEST(ConsoleWindow, InstallIsShownDisabledWhileWorkingAndTheMenuFollowsItsRules) {
    Window w;
    w.subscriptionReply(replyJson("PREFLIGHT", "COMPLETED", preflightJson(R"("en7")")));
    w.model().applyHelperUnavailable(HelperFailure::connectionUnavailable());
    w.settle();
    ASSERT_TRUE(w.visible("installHelperButton"));
    // Without a signed bundle the readiness is blocked, so the button says why and stays off.
    EXPECT_FALSE(w.item("installHelperButton")->isEnabled());
    EXPECT_EQ(w.text("installHelperButton"), "Install helper");
    auto* remove = w.find("menu.removePrivilegedHelper");
    auto* evidence = w.find("menu.saveSessionEvidenceLog");
    ASSERT_TRUE(remove && evidence);
    EXPECT_EQ(remove->property("text").toString(), QString::fromUtf8("Remove Privileged Helper\u2026"));
    EXPECT_EQ(w.find("menu.importProfile")->property("shortcutText").toString(), "Shift+Ctrl+I");
    EXPECT_TRUE(remove->property("enabled").toBool());
    EXPECT_FALSE(evidence->property("enabled").toBool());
    w.model().setIsWorking(true);
    w.settle();
    EXPECT_TRUE(w.visible("installHelperButton"));
    EXPECT_FALSE(w.item("installHelperButton")->isEnabled());
    EXPECT_FALSE(remove->property("enabled").toBool());
    EXPECT_FALSE(w.find("menu.importProfile")->property("enabled").toBool());
}

TEST(ConsoleWindow, SheetsOpenAndCloseWithTheirFlags) {
    Window w(false, true);
    w.click("sessionLogButton");
    ASSERT_TRUE(w.visible("sessionLogSheet"));
    auto* logWindow = qobject_cast<QWindow*>(w.find("sessionLogSheet"));
    ASSERT_NE(logWindow, nullptr);
    EXPECT_GE(logWindow->width(), 760 + 44);  // its own window: wider than the console's minimum
    w.key(logWindow, Qt::Key_Return);
    EXPECT_FALSE(w.model().showingSessionLog());
    EXPECT_FALSE(w.visible("sessionLogSheet"));

    // The evidence review opens on the save panel's answer for the last session.
    w.model().apply(testing::decodedReply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-w", "ACTIVE", false, "Running"))));
    w.savePanel.answer = w.folder.path() + "/VESK-vesk-w.tar.gz";
    w.app->adapter().performMenu("saveSessionEvidenceLog");
    w.settle();
    auto* evidence = qobject_cast<QWindow*>(w.find("evidenceReviewSheet"));
    ASSERT_TRUE(evidence && evidence->isVisible());
    w.click("supportDiagnosticsToggle");
    EXPECT_TRUE(w.model().includeEvidenceSupportDiagnostics());
    w.key(evidence, Qt::Key_Escape);
    EXPECT_FALSE(w.model().showingEvidenceReview());
    EXPECT_EQ(w.model().selectedEvidenceDestination(), std::nullopt);  // Cancel forgets the destination
    w.app->adapter().performMenu("saveSessionEvidenceLog");
    w.settle();
    ASSERT_TRUE(evidence->isVisible());
    w.key(evidence, Qt::Key_Return);  // saving closes the sheet and asks the helper for the archive
    EXPECT_FALSE(w.model().showingEvidenceReview());
    EXPECT_EQ(w.sentOneShots(), std::vector{OperatorHelperOperation::exportEvidence});
}

TEST(ConsoleWindow, TheLogSheetMakesOnlyVisibleRowsFollowsTheLogAndCopiesARange) {
    Window w(false, true);
    std::string log;
    for (int i = 0; i < 20000; ++i) log += "2025-01-31T10:00:00Z [UI] line " + std::to_string(i) + "\n";
    log += "<b>x</b>\n";
    w.model().setSessionLogText(log);
    w.click("sessionLogButton");
    auto* lines = w.item("sessionLogLines");
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->property("count").toInt(), 20001);
    int made = 0;
    for (QQuickItem* row : qobject_cast<QQuickItem*>(lines->property("contentItem").value<QObject*>())->childItems())
        if (row->isVisible()) ++made;
    EXPECT_GT(made, 5);
    EXPECT_LT(made, 200);

    // Lines are selected by row: a click, then a shift-click; Ctrl+C copies them as they are.
    auto* logWindow = qobject_cast<QQuickWindow*>(w.find("sessionLogSheet"));
    const QPointF top = lines->mapToScene(QPointF(40, 3));
    QTest::mouseClick(logWindow, Qt::LeftButton, Qt::NoModifier, top.toPoint());
    const QPointF third = lines->mapToScene(QPointF(40, 3 + 2 * lines->property("contentHeight").toDouble() / 20001));
    QTest::mouseClick(logWindow, Qt::LeftButton, Qt::ShiftModifier, third.toPoint());
    QTest::keyClick(logWindow, Qt::Key_C, Qt::ControlModifier);
    w.settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "2025-01-31T10:00:00Z [UI] line 0\n2025-01-31T10:00:00Z [UI] line 1\n2025-01-31T10:00:00Z [UI] line 2");
    std::filesystem::create_directories(VESK_WINDOW_SCREENSHOT_DIR);
    EXPECT_TRUE(logWindow->grabWindow().save(VESK_WINDOW_SCREENSHOT_DIR "/session-log-sheet.png"));
    QTest::keyClick(logWindow, Qt::Key_X);
    QTest::keyClick(logWindow, Qt::Key_Backspace);
    EXPECT_EQ(w.model().sessionLogText(), log);

    // An appended line shows at once; a cleared log shows its sentence as plain text.
    w.model().setSessionLogText(log + "[UI] next\n");
    w.settle();
    EXPECT_EQ(lines->property("count").toInt(), 20002);
    auto* model = w.app->adapter().sessionLogLines();
    QString last;
    QMetaObject::invokeMethod(model, "text", Q_RETURN_ARG(QString, last), Q_ARG(int, 20000), Q_ARG(int, 20001));
    EXPECT_EQ(last.toStdString(), "<b>x</b>\n[UI] next");
    w.model().setSessionLogText("");
    w.settle();
    ASSERT_EQ(lines->property("count").toInt(), 1);
    QMetaObject::invokeMethod(model, "text", Q_RETURN_ARG(QString, last), Q_ARG(int, 0), Q_ARG(int, 0));
    EXPECT_EQ(last.toStdString(), "No Divezerava activity has been recorded yet.");
}

TEST(ConsoleWindow, GuideCloseReadyAndCheckbox) {
    Window w(true);
    ASSERT_TRUE(w.visible("startupGuide"));
    w.click("guideDontShow");
    EXPECT_TRUE(w.visible("startupGuide"));
    EXPECT_EQ(w.defaults.boolValue(ConsoleApplication::showStartupGuideKey), false);
    w.click("guideReady");
    EXPECT_FALSE(w.visible("startupGuide"));
    w.app->adapter().perform("showGuide");
    w.settle();
    w.click("guideClose");
    EXPECT_FALSE(w.visible("startupGuide"));
    w.app->adapter().perform("showGuide");
    w.settle();
    w.click("guideOpenSettings");
    EXPECT_EQ(w.workspace.tried.size(), 3u);
}

// The application's errors and panels: window-modal windows of their own
// over the console. The guide's error is presented, and the Overview's header
// keeps the helper's message.
TEST(ConsoleWindow, SharingSettingsNoticesAndAboutShowAsDialogs) {
    const std::string sharing =
        "macOS Sharing settings could not be opened. Open System Settings and choose General \u2192 Sharing.";
    Window w(true);
    w.ready();
    w.click("guideOpenSettings");
    ASSERT_EQ(w.workspace.errors.size(), 1u);
    auto* dialog = qobject_cast<QWindow*>(w.find("errorDialog"));
    ASSERT_TRUE(dialog && dialog->isVisible());
    EXPECT_EQ(dialog->modality(), Qt::WindowModal);
    EXPECT_EQ(dialog->transientParent(), w.app->window());
    EXPECT_EQ(w.text("errorMessage"), sharing);
    EXPECT_TRUE(w.visible("startupGuide"));  // the guide stays as it was
    w.click("errorOK");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(w.text("sessionHeaderDetail"), "Read-only preflight completed.");
    EXPECT_EQ(w.model().operatorMessage(), "Read-only preflight completed.");
    w.click("guideReady");

    // The notices: missing from the bundle, an error; once there, the console's own sheet shows them.
    w.app->adapter().performMenu("thirdPartyNotices");
    w.settle();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(w.text("errorMessage"), "Third-party notices are unavailable in this copy of VESK Davurero.");
    w.key(dialog, Qt::Key_Return);
    EXPECT_FALSE(dialog->isVisible());
    std::string document = "# Third-party notices\n\nVESK Davurero uses\nthe components below.\n\n";
    for (int i = 0; i < 60; ++i) document += "- Source of part " + std::to_string(i) + ": `apt-get source qt6-base`\n";
    w.bundle.writeResource("THIRD_PARTY_NOTICES.md", document);
    w.app->adapter().performMenu("thirdPartyNotices");
    w.settle();
    EXPECT_FALSE(dialog->isVisible());
    auto* notices = qobject_cast<QWindow*>(w.find("noticesSheet"));
    ASSERT_TRUE(notices && notices->isVisible());
    EXPECT_EQ(notices->modality(), Qt::WindowModal);
    EXPECT_EQ(w.text("noticesBlock-0"), "Third-party notices");
    EXPECT_EQ(w.text("noticesBlock-1"), "VESK Davurero uses the components below.");
    EXPECT_EQ(w.find("noticesBlock-1")->property("textFormat").toInt(), 0);  // Text.PlainText
    EXPECT_EQ(QFontInfo(w.find("noticesBlock-1")->property("font").value<QFont>()).family(),
              QFontInfo(QGuiApplication::font()).family());
    EXPECT_EQ(w.text("noticesBlock-2"), "Source of part 0: apt-get source qt6-base");
    w.sheetScreenshot("noticesSheet", "third-party-notices-sheet");
    // The keys scroll it: End to its last lines, Page Up back by a page, Home to its top.
    auto* flick = w.item("noticesDocument")->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(flick, nullptr);
    notices->requestActivate();
    (void)QTest::qWaitForWindowActive(notices, 2000);
    w.key(notices, Qt::Key_End);
    const double end = flick->property("contentY").toDouble();
    EXPECT_NEAR(end, flick->property("contentHeight").toDouble() - flick->height(), 1);
    EXPECT_GT(end, 0);
    w.key(notices, Qt::Key_PageUp);
    EXPECT_LT(flick->property("contentY").toDouble(), end);
    w.key(notices, Qt::Key_Home);
    EXPECT_EQ(flick->property("contentY").toDouble(), 0);
    w.key(notices, Qt::Key_Down);
    EXPECT_GT(flick->property("contentY").toDouble(), 0);
    w.key(notices, Qt::Key_Escape);
    EXPECT_FALSE(notices->isVisible());

    w.app->adapter().performMenu("about");
    w.settle();
    auto* about = qobject_cast<QWindow*>(w.find("aboutPanel"));
    ASSERT_TRUE(about && about->isVisible());
    EXPECT_EQ(about->modality(), Qt::WindowModal);
    EXPECT_EQ(w.text("aboutVersion"), "Version 1.2 (build 45) \u00b7 2025-01-31");
    EXPECT_EQ(w.text("aboutCredits").substr(0, 43), "This copy includes third-party components.\n");
    w.click("aboutOK");
    EXPECT_FALSE(about->isVisible());
}

// The menu reaches the picker and the save panel (fakes here; Qt's dialogs in the program).
TEST(ConsoleWindow, ImportProfileAndEvidenceSaveReachThePickerAndTheSavePanel) {
    Window w;
    w.ready();
    w.picker.failure = "no file chooser";
    w.app->adapter().performMenu("importProfile");
    w.settle();
    ASSERT_EQ(w.picker.requests.size(), 1u);
    EXPECT_EQ(w.picker.requests[0].allowedExtensions, std::vector<std::string>{"veskprofile"});
    EXPECT_EQ(w.text("profileImportStatus"), "Profile import was cancelled or unavailable: no file chooser");
    w.push(replyJson("STATUS", "COMPLETED", sessionJson("vesk-p", "ACTIVE", false, "Running")));
    w.app->adapter().performMenu("saveSessionEvidenceLog");
    w.settle();
    ASSERT_EQ(w.savePanel.requests.size(), 1u);
    EXPECT_EQ(w.savePanel.requests[0].title, "Save Session Evidence Log");
    EXPECT_FALSE(w.model().showingEvidenceReview());  // cancelled: no review
}

// A command chosen from a menu runs once its menu, and the menu that holds
// it, have closed: the profile picker and the save panel, which run until
// the operator chooses, open over no menu, from the menu bar or a submenu.
TEST(ConsoleWindow, EveryMenuClosesBeforeItsCommandOpensADialog) {
    struct Case {
        const char* title;  // in the menu bar
        const char* submenu;  // holding the command, or empty
        const char* command;
        bool savePanel;  // else the profile picker
    };
    for (const Case& c : {Case{"File", "", "menu.importProfile", false},
                          Case{"VESK Davurero", "Diagnostic", "menu.savePersistentSessionLog", true}}) {
        Window w(false, true);
        w.ready();
        auto* bar = w.app->window()->property("menuBar").value<QQuickItem*>();
        ASSERT_NE(bar, nullptr);
        QQuickItem* title = nullptr;
        std::function<void(QQuickItem*)> find = [&](QQuickItem* item) {
            if (item->inherits("QQuickMenuBarItem") && item->property("text").toString() == c.title) title = item;
            for (QQuickItem* child : item->childItems()) find(child);
        };
        find(bar);
        ASSERT_NE(title, nullptr) << c.title;
        std::vector<QObject*> menus{title->property("menu").value<QObject*>()};
        ASSERT_NE(menus[0], nullptr) << c.title;
        QTest::mouseClick(w.app->window(), Qt::LeftButton, Qt::NoModifier,
                          title->mapToScene(QPointF(title->width() / 2, title->height() / 2)).toPoint());
        w.settle();
        ASSERT_TRUE(menus[0]->property("visible").toBool()) << c.title;
        if (*c.submenu) {
            QQuickItem* entry = nullptr;
            for (int i = 0; i < menus[0]->property("count").toInt() && !entry; ++i) {
                QQuickItem* at = nullptr;
                QMetaObject::invokeMethod(menus[0], "itemAt", Q_RETURN_ARG(QQuickItem*, at), Q_ARG(int, i));
                QObject* sub = at ? at->property("subMenu").value<QObject*>() : nullptr;
                if (sub && sub->property("title").toString() == c.submenu) entry = at, menus.push_back(sub);
            }
            ASSERT_NE(entry, nullptr) << c.submenu;
            QTest::mouseClick(w.app->window(), Qt::LeftButton, Qt::NoModifier,
                              entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint());
            w.settle();
            ASSERT_TRUE(menus[1]->property("visible").toBool()) << c.submenu;
        }
        std::vector<std::string> shownAtOpening{"(not opened)"};
        const auto opening = [&] {
            shownAtOpening.clear();
            for (QObject* menu : menus)
                if (menu->property("visible").toBool()) shownAtOpening.push_back(menu->property("title").toString().toStdString());
        };
        w.watchedPicker.opening = opening;
        w.watchedSavePanel.opening = opening;
        w.picker.failure = "no file chooser";
        w.click(c.command);
        ASSERT_TRUE(testing::waitInWindow([&] { return !w.picker.requests.empty() || !w.savePanel.requests.empty(); }, 20))
            << c.command;
        EXPECT_EQ(c.savePanel ? w.savePanel.requests.size() : w.picker.requests.size(), 1u) << c.command;
        EXPECT_EQ(shownAtOpening, std::vector<std::string>{}) << c.command;
        for (QObject* menu : menus) EXPECT_FALSE(menu->property("visible").toBool()) << c.command;
        if (!c.savePanel) {
            EXPECT_EQ(w.text("profileImportStatus"), "Profile import was cancelled or unavailable: no file chooser");
        }
    }
}

// A confirmation alert reads as modal: the window behind it dimmed, its
// card padded, its title clear of the card's edges.
TEST(ConsoleWindow, AConfirmationAlertDimsTheWindowBehindIt) {
    Window w;
    w.ready();
    QQuickWindow* window = w.app->window();
    window->resize(1100, 720);
    w.settle();
    const QPoint away(140, window->height() - 20);  // the sidebar's foot, far from the alert
    const QColor before = window->grabWindow().pixelColor(away);
    w.click("startSessionButton");
    ASSERT_TRUE(w.visible("confirmationAlert"));
    const QColor during = window->grabWindow().pixelColor(away);
    EXPECT_LT(during.lightnessF(), before.lightnessF() * 0.85) << "not dimmed behind the alert";
    QQuickItem* card = w.item("alertCard");
    QQuickItem* title = w.item("alertTitle");
    ASSERT_TRUE(card && title);
    const QRectF cardBox = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
    const QRectF titleBox = title->mapRectToScene(QRectF(0, 0, title->width(), title->height()));
    EXPECT_GE(titleBox.left() - cardBox.left(), 16);
    EXPECT_GE(titleBox.top() - cardBox.top(), 16);
    EXPECT_GE(cardBox.right() - titleBox.right(), 16);
    EXPECT_GT(testing::saveWindowScreenshot(window, std::string(VESK_WINDOW_SCREENSHOT_DIR) + "/alert-modal.png"), 8u);
    for (const std::string& fault : testing::windowLayoutFaults(window)) ADD_FAILURE() << fault;
}

// Qt's own file dialogs behind the seams: accepted gives the file, cancelled nothing.
TEST(ConsoleWindow, QtFileDialogsAnswerWithTheChosenFileOrNothing) {
    Window w;
    QtFileDialogs dialogs;
    dialogs.attach(&w.app->engine(), w.app->window());
    // Accepted as proposed: the proposed name in the home folder.
    const std::string chosen = QDir::home().filePath("VESK-vesk-q.tar.gz").toStdString();
    auto answer = [&](bool accept) {
        QTimer::singleShot(300, [&, accept] {
            QObject* dialog = dialogs.openDialog();
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->property("title").toString(), "Save Session Evidence Log");
            // The window is dimmed behind it, and the name field shows the name from its start.
            EXPECT_TRUE(w.visible("fileDialogDimming"));
            if (QObject* name = w.find("fileNameTextField")) {
                EXPECT_EQ(name->property("text").toString(), "VESK-vesk-q.tar.gz");
                EXPECT_EQ(name->property("cursorPosition").toInt(), 0);
            }
            if (accept) {
                EXPECT_GT(testing::saveWindowScreenshot(w.app->window(), std::string(VESK_WINDOW_SCREENSHOT_DIR) + "/save-panel-dimmed.png"), 8u);
            }
            QMetaObject::invokeMethod(dialog, accept ? "accept" : "reject");
        });
    };
    const SavePanelRequest request{"Save Session Evidence Log", "Evidence archive name:", "VESK-vesk-q.tar.gz", true, true, {"gz"}};
    answer(true);
    EXPECT_EQ(dialogs.run(request), chosen);
    answer(false);
    EXPECT_EQ(dialogs.run(request), std::nullopt);
    QTimer::singleShot(300, [&] {
        ASSERT_NE(dialogs.openDialog(), nullptr);
        QMetaObject::invokeMethod(dialogs.openDialog(), "reject");
    });
    const auto picked = dialogs.pick({"Import Profile", {"veskprofile"}});
    ASSERT_TRUE(picked.ok());
    EXPECT_TRUE(picked->empty());
    EXPECT_FALSE(w.visible("fileDialogDimming"));
}

TEST(ConsoleWindow, OutsideTextRendersLiterally) {
    Window w;
    VerifiedSignedProfile profile;
    profile.profileHash = "h";
    profile.document.displayName = "<b>x</b>";
    profile.effect = OperatorProfileEffect::make("<b>x</b>", 1, "<b>x</b>", ProfileEffectMode::serviceAllowlist,
                                                 DNSRole::enforcement, false, {}, {}, {}, true, false,
                                                 OperatorTrustTier::organization, std::nullopt);
    w.model().setImportedProfiles({profile});
    w.model().setProfileID("signed:h");
    w.subscriptionReply(replyJson(
        "PREFLIGHT", "COMPLETED",
        std::string(R"("session":{"sessionID":"vesk-a","lifecycle":"ACTIVE","phoneInterface":"en5","upstreamInterface":"en0",)") +
            R"("connectedDevice":{"productName":"<b>x</b>"},"dnsGateRunning":true,"dnsDecisionLog":"/l","allowedServiceAddresses":[],)" +
            R"("teardownVerified":false,"detail":"d"})"));
    auto* name = w.find("nextProfileName");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->property("text").toString().toStdString(), "<b>x</b>");
    EXPECT_EQ(name->property("textFormat").toInt(), 0);  // Text.PlainText
    bool deviceShown = false;
    for (QObject* object : w.app->window()->findChildren<QObject*>())
        if (object->property("text").toString() == "<b>x</b>" && object->metaObject()->indexOfProperty("textFormat") >= 0) {
            EXPECT_EQ(object->property("textFormat").toInt(), 0);
            deviceShown = true;
        }
    EXPECT_TRUE(deviceShown);
}

TEST(ConsoleWindow, EveryQmlTextElementIsPlainText) {
    const QDir qml(QStringLiteral(VESK_WINDOW_QML_DIR));
    const QRegularExpression textElement(R"((^|:)\s*(Text|Label|TextArea|TextEdit|TextField|Button|CheckBox|MenuItem|MenuBarItem|ComboBox|ItemDelegate|TabButton)\s*\{)",
                                         QRegularExpression::MultilineOption);
    const QRegularExpression plain(R"(textFormat:\s*(Text|TextEdit)\.PlainText)");
    int files = 0;
    for (const QString& entry : qml.entryList({"*.qml"})) {
        QFile file(qml.filePath(entry));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        ++files;
        int elements = 0;
        for (auto match = textElement.globalMatch(text); match.hasNext(); match.next()) ++elements;
        if (elements == 0) continue;
        // A text element sets plain text itself, or is a control whose content is a PlainLabel.
        int plainSettings = 0;
        for (auto match = plain.globalMatch(text); match.hasNext(); match.next()) ++plainSettings;
        const int plainContent = static_cast<int>(text.count("contentItem: PlainLabel") + text.count("contentItem: SymbolLabel"));
        EXPECT_EQ(elements, plainSettings + plainContent) << entry.toStdString();
    }
    EXPECT_GT(files, 10);
}

TEST(ConsoleWindow, ScreenshotsOfEachState) {
    {
        Window w;
        w.screenshot("connecting");
        w.helper.connections.at(0)->fail("refused");
        w.settle();
        EXPECT_EQ(w.find("helperRow")->property("label").toMap()["text"].toString().toStdString(), "Helper not installed/reachable");
        EXPECT_TRUE(w.visible("helperUnavailableCard"));
        w.screenshot("helper-unreachable");
    }
    {
        Window w;
        w.ready();
        EXPECT_EQ(w.find("helperRow")->property("label").toMap()["text"].toString().toStdString(), "Helper connected");
        EXPECT_EQ(w.text("sessionHeaderDetail"), "Read-only preflight completed.");
        w.screenshot("ready");
        // The next-session badge holds the longest built-in name on its one line, at each size.
        ASSERT_TRUE(testing::pickInWindow(w.app->engine(), "profilePicker", "local-network-rfc1918"));
        w.screenshot("ready-local-network");
        EXPECT_EQ(w.text("nextProfileName"), "Local Network (RFC 1918)");
        EXPECT_EQ(w.find("nextProfileName")->property("lineCount").toInt(), 1);
        w.push(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "STARTING", false, "Starting")));
        w.screenshot("starting");
        w.push(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "ACTIVE", false, "Running")));
        EXPECT_EQ(w.text("sessionHeaderDetail"), "Controlled path active \u00B7 waiting for observed DNS activity");
        w.screenshot("active");
        w.push(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "MANUAL_RECOVERY_REQUIRED", false, "Residue")));
        w.screenshot("manual-recovery");
    }
}

// Three review-only profiles in the sidebar (one to review, one the current
// manifest blocks, one incomplete), their hashes at their full length, longer
// than a sidebar line; the review the first row shows.
QuarantinedLocalProfileReview showThreeReviewOnlyProfiles(OperatorSessionViewModel& model) {
    const QuarantinedLocalProfileReview review{
        .profileID = "lab.scoped-network",
        .version = 3,
        .contentHash = "9f2c4e6a8b0d1f3e5a7c9b1d3f5e7a9c0b2d4f6e8a1c3e5b7d9f0a2c4e6b8d0f",
        .signerKeyID = "lab-signer-2025",
        .signerFingerprint = "3b5d7f9a1c3e5b7d9f0a2c4e6b8d0f9f2c4e6a8b0d1f3e5a7c9b1d3f5e7a9c0b",
        .declaredEffect = OperatorProfileEffect::make(
            "lab.scoped-network", 3, "Lab scoped network", ProfileEffectMode::localSelectedNetworks,
            DNSRole::enforcement, false, {"10.20.0.0/16", "192.168.40.0/24"}, {"lab.example"}, {"10.20.0.53"}, true,
            false, OperatorTrustTier::localUntrusted, std::nullopt),
        .trustManifestSHA256 = "c1e3a5b7d9f0a2c4e6b8d0f9f2c4e6a8b0d1f3e5a7c9b1d3f5e7a9c0b2d4f6e8",
        .trustManifestVersion = 3};
    QuarantinedLocalProfileReview expired = review;
    expired.version = 2;
    expired.contentHash = "0b2d4f6e8a1c3e5b7d9f0a2c4e6b8d0f9f2c4e6a8b0d1f3e5a7c9b1d3f5e7a9c";
    model.setQuarantinedLocalProfileInspections(
        {{review.contentHash, QuarantinedLocalProfileRevalidation::reviewOnly(review)},
         {expired.contentHash,
          QuarantinedLocalProfileRevalidation::blocked(expired, OperatorProfileImportRejection::expiredProfile)},
         {"e8a1c3e5b7d9f0a2c4e6b8d0f9f2c4e6a8b0d1f3e5a7c9b1d3f5e7a9c0b2d4f6",
          QuarantinedLocalProfileRevalidation::incomplete()}});
    return review;
}

// How many of the pixels of `box` in `image` differ clearly from its top
// left corner's (the background it is drawn on).
int pixelsDrawnIn(const QImage& image, const QRect& box) {
    const QColor background = image.pixelColor(box.topLeft());
    int drawn = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            drawn += std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                         std::abs(c.blue() - background.blue()) > 90;
        }
    return drawn;
}

// The Overview's smaller parts as an operator sees them: the start spinner
// drawn large enough to see, the connection strip sharing its row by need
// (State and Profile on two lines at most, an empty Device node narrow), and
// every button's title clear of its border.
TEST(ConsoleWindow, TheSpinnerTheStripAndTheButtonsAsDrawn) {
    Window w;
    w.ready();
    ASSERT_TRUE(testing::pickInWindow(w.app->engine(), "profilePicker", "local-network-rfc1918"));
    QQuickWindow* window = w.app->window();
    window->resize(1100, 720);
    w.settle();
    // Every shown button's title keeps at least 8 pixels from its sides and 3 from its top and bottom.
    int buttons = 0;
    std::function<void(QQuickItem*)> check = [&](QQuickItem* item) {
        if (!testing::effectivelyShown(item)) return;
        if (testing::isQmlType(item, "PlainButton") && !item->property("flat").toBool()) {
            auto* content = item->property("contentItem").value<QQuickItem*>();
            QQuickItem* title = nullptr;
            for (QQuickItem* child : content->childItems())
                if (child->inherits("QQuickText")) title = child;
            if (title && !title->property("text").toString().isEmpty()) {
                ++buttons;
                const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
                const double width = title->property("contentWidth").toDouble();
                const QPointF start = title->mapToScene(QPointF((title->width() - width) / 2, 0));
                const std::string name = title->property("text").toString().toStdString();
                EXPECT_GE(start.x() - box.left(), 8) << name;
                EXPECT_GE(box.right() - (start.x() + width), 8) << name;
                EXPECT_GE(title->mapToScene(QPointF(0, 0)).y() - box.top(), 3) << name;
            }
        }
        for (QQuickItem* child : item->childItems()) check(child);
    };
    (void)showThreeReviewOnlyProfiles(w.model());
    w.settle();
    check(window->contentItem());
    EXPECT_GE(buttons, 4);
    w.model().setQuarantinedLocalProfileInspections({});
    w.settle();

    w.push(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "STARTING", false, "Starting")));
    QQuickItem* spinner = w.item("startSpinner");
    ASSERT_TRUE(spinner && w.visible("startSpinner"));
    EXPECT_GE(spinner->width(), 14);
    const QRect spun = spinner->mapRectToScene(QRectF(-2, -2, spinner->width() + 4, spinner->height() + 4)).toAlignedRect();
    EXPECT_GE(pixelsDrawnIn(window->grabWindow(), spun), 40) << "the spinner is hardly drawn";

    w.push(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "ACTIVE", false, "Running")));
    // A node's value: its text other than its title's.
    const auto nodeValue = [&](const char* node) -> QQuickItem* {
        QQuickItem* found = nullptr;
        std::function<void(QQuickItem*)> find = [&](QQuickItem* item) {
            if (item->inherits("QQuickText") && item->isVisible() && item->property("text").toString() != node &&
                !testing::isConsoleSymbol(item->parentItem()))
                found = item;
            for (QQuickItem* child : item->childItems()) find(child);
        };
        if (QQuickItem* item = w.item(QString("connectionNode-") + node)) find(item);
        return found;
    };
    for (const char* node : {"State", "Profile"}) {
        QQuickItem* value = nodeValue(node);
        ASSERT_NE(value, nullptr) << node;
        EXPECT_LE(value->property("lineCount").toInt(), 2) << node << ": " << value->property("text").toString().toStdString();
    }
    EXPECT_LT(w.item("connectionNode-Device")->width(), w.item("connectionNode-State")->width());
    w.screenshot("active-local-network");

}

// The states the screenshots had not drawn: review-only profiles in the
// sidebar, the start confirmation, the evidence review and clear-data
// sheets, the start-up guide, the window right after the helper's removal,
// and the open menus.
TEST(ConsoleWindow, ScreenshotsOfTheSidebarsReviewRowsTheAlertsAndTheSheets) {
    {
        Window w;
        w.ready();
        const auto review = showThreeReviewOnlyProfiles(w.model());
        w.model().setQuarantinedLocalProfileRecoveryRequired(true);
        w.model().setProfileImportStatus("Signature valid, but publisher key is not trusted. Saved for review only; launch blocked.");
        w.settle();
        ASSERT_TRUE(w.visible("deleteRetainedCopy-" + QString::fromStdString(review.contentHash)));
        ASSERT_TRUE(w.visible("reconciliationWarning"));
        w.screenshot("review-only-profiles");

        w.click("startSessionButton");
        ASSERT_TRUE(w.visible("confirmationAlert"));
        w.screenshot("start-confirmation");
    }
    {
        Window w;
        w.ready();
        w.push(replyJson("STATUS", "COMPLETED", sessionJson("vesk-s", "ACTIVE", false, "Running")));
        w.savePanel.answer = w.folder.path() + "/VESK-vesk-s.tar.gz";
        w.app->adapter().performMenu("saveSessionEvidenceLog");
        w.settle();
        w.sheetScreenshot("evidenceReviewSheet", "evidence-review-sheet");
        w.app->adapter().perform("cancelEvidenceReview");
        w.push(replyJson("STATUS", "COMPLETED", sessionJson("vesk-s", "STOPPED", true, "Stopped")));
        w.app->adapter().performMenu("clearSessionData");
        w.settle();
        w.sheetScreenshot("clearSessionDataSheet", "clear-session-data-sheet");
    }
}

// With three review-only profiles, an import status and the diagnostics
// listed, the session controls stay in view at the window's smallest size
// and a large one; the rows scroll on their own, their bar shown, and their
// small text is large and dark enough to read on its tint.
TEST(ConsoleWindow, TheSessionControlsStayInViewBesideThreeReviewOnlyProfiles) {
    Window w(false, true);
    w.ready();
    const auto review = showThreeReviewOnlyProfiles(w.model());
    w.model().setProfileImportStatus("Signature valid, but publisher key is not trusted. Saved for review only; launch blocked.");
    w.settle();
    for (const auto& [width, height] : {std::pair{760, 560}, std::pair{1400, 900}}) {
        w.app->window()->resize(width, height);
        w.settle();
        const QRectF shown(0, 0, width, height);
        for (const char* control : {"startSessionButton", "stopSessionButton", "emergencyIsolationButton", "sessionLogButton",
                                    "clearSessionLogButton"}) {
            QQuickItem* item = w.item(control);
            ASSERT_NE(item, nullptr) << control;
            // Wholly in view: inside the window and cut by nothing.
            const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            const QRectF seen = testing::visibleSceneRect(item, QRectF(0, 0, item->width(), item->height()));
            EXPECT_TRUE(shown.contains(box) && seen.width() > box.width() - 1 && seen.height() > box.height() - 1)
                << control << " at " << width << "x" << height;
        }
        for (const std::string& fault : testing::windowLayoutFaults(w.app->window()))
            ADD_FAILURE() << width << "x" << height << ": " << fault;
    }
    // At the smallest size the rows are taller than their room: they scroll, their bar shown.
    w.app->window()->resize(760, 560);
    w.settle();
    auto* notes = w.item("profileNotes");
    ASSERT_NE(notes, nullptr);
    auto* bar = w.item("profileNotesScrollBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(testing::showsScrollBar(bar));
    w.screenshot("sidebar-three-review-only-profiles");

    // Their texts: at least 11 pixels, and 4.5 to 1 against the row's tint over the window.
    auto* row = w.item("reviewRow-" + QString::fromStdString(review.contentHash));
    ASSERT_NE(row, nullptr);
    const QColor tint = testing::over(row->property("color").value<QColor>(), w.app->adapter().color("windowBackground"));
    int texts = 0;
    std::function<void(QQuickItem*)> check = [&](QQuickItem* item) {
        if (item->inherits("QQuickText") && !item->property("text").toString().trimmed().isEmpty() &&
            !testing::isDescendantOf(item, w.item("deleteRetainedCopy-" + QString::fromStdString(review.contentHash))) &&
            !testing::isConsoleSymbol(item->parentItem())) {
            ++texts;
            const QString text = item->property("text").toString().left(30);
            EXPECT_GE(item->property("font").value<QFont>().pixelSize(), 11) << text.toStdString();
            EXPECT_GE(testing::contrastRatio(item->property("color").value<QColor>(), tint), 4.5) << text.toStdString();
        }
        for (QQuickItem* child : item->childItems()) check(child);
    };
    check(row);
    EXPECT_GE(texts, 8);
}

// An imported profile's name longer than a line, beside the review-only
// rows: the picker and the next-session badge wrap it, the badge's mode chip
// stays beside it, and the session controls keep their place, at every size.
TEST(ConsoleWindow, ALongProfileNameWrapsWithItsModeChipInView) {
    Window w(false, true);
    w.ready();
    VerifiedSignedProfile profile;
    profile.profileHash = "h";
    profile.document.displayName =
        "Laboratory scoped network for the forensic acquisition bench in building seven, second floor, room 214, weekdays only";
    profile.effect = OperatorProfileEffect::make("lab", 1, profile.document.displayName, ProfileEffectMode::serviceAllowlist,
                                                 DNSRole::enforcement, false, {}, {}, {}, true, false,
                                                 OperatorTrustTier::organization, std::nullopt);
    w.model().setImportedProfiles({profile});
    w.model().setProfileID("signed:h");
    (void)showThreeReviewOnlyProfiles(w.model());
    w.model().setProfileImportStatus("Signature valid, but publisher key is not trusted. Saved for review only; launch blocked.");
    w.settle();
    w.screenshot("long-profile-name");
    w.app->window()->resize(760, 560);
    w.settle();
    for (const char* shown : {"nextProfileModeChip", "emergencyIsolationButton"}) {
        QQuickItem* item = w.item(shown);
        ASSERT_NE(item, nullptr) << shown;
        const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        EXPECT_EQ(testing::visibleSceneRect(item, QRectF(0, 0, item->width(), item->height())), box) << shown;
        EXPECT_TRUE(QRectF(0, 0, 760, 560).contains(box)) << shown;
    }
}

TEST(ConsoleWindow, TheStartupGuideDrawsEachSymbolOnItsOwnCardAndScrolls) {
    Window w(true);
    ASSERT_TRUE(w.visible("startupGuide"));
    // The guide is redrawn with the rest of the window when the helper's state arrives.
    w.helper.connections.at(0)->fail("refused");
    w.settle();
    w.screenshot("startup-guide");
    // At the smallest size the checklist is shorter than its steps: its scroll bar shows.
    w.app->window()->resize(760, 560);
    w.settle();
    auto* checklist = w.item("guideChecklist");
    ASSERT_NE(checklist, nullptr);
    EXPECT_LT(checklist->height(), checklist->property("contentHeight").toDouble());
    auto* bar = w.item("guideChecklistScrollBar");
    EXPECT_TRUE(bar && testing::effectivelyShown(bar) && bar->property("size").toDouble() < 1.0);
    // Scrolled to its last step: each card keeps its own symbols.
    checklist->setProperty("contentY", checklist->property("contentHeight").toDouble() - checklist->height());
    w.settle();
    EXPECT_GT(testing::saveWindowScreenshot(w.app->window(), std::string(VESK_WINDOW_SCREENSHOT_DIR) + "/startup-guide-scrolled-760x560.png"), 8u);
    for (const std::string& fault : testing::windowLayoutFaults(w.app->window())) ADD_FAILURE() << "scrolled: " << fault;
}

// The texts of every shown text item of the window, joined by line feeds.
std::string shownTexts(QQuickItem* item) {
    if (!item || !testing::effectivelyShown(item)) return "";
    std::string texts;
    if (item->inherits("QQuickText")) texts += item->property("text").toString().toStdString() + "\n";
    for (QQuickItem* child : item->childItems()) texts += shownTexts(child);
    return texts;
}

// After a removal the subscription stays closed: the window shows the helper
// not connected, keeps the removal's message and offers to install it again.
TEST(ConsoleWindow, RightAfterRemoveTheWindowOffersInstall) {
    if (::geteuid() != 0) GTEST_SKIP() << "a sealed bundle needs root";
    Window w(false, false, true);
    w.ready();
    ASSERT_TRUE(w.model().helperInstallationReadiness().canRequestInstallation());
    w.app->adapter().performMenu("removePrivilegedHelper");
    w.settle();
    ASSERT_EQ(w.text("alertTitle"), "Remove the VESK privileged helper?");
    const std::size_t before = w.helper.connections.size();
    w.click("alertPrimary");
    ASSERT_EQ(w.installer.calls.back(), (FakeHelperInstaller::Call{"remove", "com.tessaline.nodus.helper"}));
    EXPECT_EQ(w.helper.connections.size(), before);
    const std::string removed =
        "VESK privileged helper was removed. Install Helper before starting another controlled session.";
    EXPECT_EQ(w.find("helperRow")->property("label").toMap()["text"].toString().toStdString(), "Helper not installed/reachable");
    EXPECT_EQ(w.text("sessionHeaderDetail"), removed);
    ASSERT_TRUE(w.visible("installHelperButton"));
    EXPECT_TRUE(w.item("installHelperButton")->isEnabled());
    EXPECT_EQ(w.text("installHelperButton"), "Install helper");
    for (const char* tab : {"tab-overview", "tab-sessionDetails"}) {
        w.click(tab);
        const std::string texts = shownTexts(w.app->window()->contentItem());
        EXPECT_EQ(texts.find("Connecting"), std::string::npos) << tab << "\n" << texts;
        EXPECT_EQ(texts.find("Checking"), std::string::npos) << tab << "\n" << texts;
    }
    w.click("tab-overview");
    w.screenshot("after-remove");
    // Nothing was opened meanwhile, so nothing replaced the message.
    EXPECT_EQ(w.helper.connections.size(), before);
    EXPECT_EQ(w.text("sessionHeaderDetail"), removed);
}

// A removal that failed leaves the helper installed: the window says why in
// its error dialog, follows the helper again at once, and when the helper
// then ends shows it unreachable, with none of its facts. (A removal asks
// nothing of the bundle, so none is sealed here.)
TEST(ConsoleWindow, AfterAFailedRemovalTheWindowFollowsTheHelperToItsEnd) {
    Window w;
    w.ready();
    w.installer.refusedStep = "remove";
    w.installer.refusalError = "systemctl failed: Failed to disable unit: Unit file is masked.";
    w.app->adapter().performMenu("removePrivilegedHelper");
    w.settle();
    const std::size_t before = w.helper.connections.size();
    w.click("alertPrimary");
    const std::string failed =
        "VESK privileged helper was not removed: systemctl failed: Failed to disable unit: Unit file is masked.";
    auto* dialog = qobject_cast<QWindow*>(w.find("errorDialog"));
    ASSERT_TRUE(dialog && dialog->isVisible());
    EXPECT_EQ(w.text("errorMessage"), failed);
    w.sheetScreenshot("errorDialog", "removal-failed-error");
    w.key(dialog, Qt::Key_Return);

    // Followed again: the helper's preflight, then its subscription.
    ASSERT_EQ(w.helper.connections.size(), before + 1);
    w.helper.connections.back()->reply(
        bytes(replyJson("PREFLIGHT", "COMPLETED", preflightJson(R"("en7")"), "Read-only preflight completed.")));
    w.settle();
    ASSERT_EQ(w.helper.connections.size(), before + 2);
    EXPECT_EQ(w.helper.connections.back()->kind, IpcMessageKind::subscribe);
    EXPECT_EQ(w.find("helperRow")->property("label").toMap()["text"].toString().toStdString(), "Helper connected");

    // The helper ends.
    w.helper.connections.back()->fail("closed");
    w.settle();
    EXPECT_EQ(w.find("helperRow")->property("label").toMap()["text"].toString().toStdString(), "Helper not installed/reachable");
    EXPECT_TRUE(w.visible("helperUnavailableCard"));
    EXPECT_EQ(w.text("readinessDetail-Mac"), "Unknown \u2014 helper unavailable");
    w.screenshot("removal-failed-helper-ended");
}

TEST(ConsoleWindow, MenusShowWholeTitlesShortcutsAndTheCheckBox) {
    Window w(false, true);
    w.ready();
    EXPECT_TRUE(w.find("menu.enablePersistentSessionLog")->property("checked").toBool());
    for (const auto& [label, size] : {std::pair{"760x560", QSize(760, 560)}, std::pair{"wide", QSize(1280, 800)}}) {
        w.app->window()->resize(size);
        w.settle();
        for (const std::string& fault :
             testing::menuLayoutFaults(w.app->window(), std::string(VESK_WINDOW_SCREENSHOT_DIR) + "/menu-" + label))
            ADD_FAILURE() << label << ": " << fault;
    }
}

// ---- The Session details tab ----

// A STATUS reply whose session carries `events`, `lines`, permitted addresses and a device.
std::string detailsSessionReply(const std::string& lifecycle, const std::vector<DNSActivityEvent>& events,
                                const std::vector<std::string>& lines = {},
                                const std::vector<std::string>& permitted = {}) {
    OperatorSessionSnapshot::Fields fields;
    fields.sessionID = "vesk-d";
    fields.lifecycle = *enumFromRaw<OperatorSessionLifecycle>(lifecycle);
    fields.phoneInterface = "en5";
    fields.upstreamInterface = "en0";
    fields.detail = "d";
    fields.dnsActivityEvents = events;
    fields.recentDNSDecisions = lines;
    fields.allowedServiceAddresses = permitted;
    OperatorUSBDeviceIdentity::Fields device;
    device.productName = "<i>Lab phone</i>";
    device.udid = "00008110-<b>A</b>";
    fields.connectedDevice = OperatorUSBDeviceIdentity(device);
    return replyJson("STATUS", "COMPLETED", "\"session\":" + *json::encode(fields));
}

std::vector<DNSActivityEvent> detailsEvents(std::size_t count) {
    std::vector<DNSActivityEvent> events;
    const DNSActivityDecision decisions[] = {DNSActivityDecision::allowed, DNSActivityDecision::refused,
                                             DNSActivityDecision::observed, DNSActivityDecision::error};
    for (std::size_t i = 0; i < count; ++i)
        events.push_back(DNSActivityEvent::make(Date::fromUnixSeconds(1.7e9 + static_cast<double>(i)), "udp", "A",
                                                i == 0 ? "<b>bold</b>.example" : "host" + std::to_string(i) + ".example",
                                                decisions[i % 4], {"10.0.0." + std::to_string(i % 250)}, 60,
                                                DNSRole::enforcement, std::nullopt, std::nullopt));
    return events;
}

struct DetailsWindow : Window {
    RecordingClipboard clipboard;
    DetailsWindow() {
        app->controller().setClipboard(&clipboard);
        ready();
        click("tab-sessionDetails");
    }
    void expand() {
        if (!visible("dnsActivityPanel")) press("diagnosticsDisclosure");
    }
    // Scrolls the tab until `name` lies inside the window, then clicks it.
    void press(const QString& name) {
        ASSERT_NE(item(name), nullptr) << name.toStdString();
        ASSERT_TRUE(testing::pressScrolledWindowItem(app->engine(), "detailsScroll", name)) << name.toStdString();
    }
    void pick(const QString& picker, const QString& key) {
        ASSERT_TRUE(testing::pickInWindow(app->engine(), picker, key)) << picker.toStdString() << " " << key.toStdString();
    }
    void type(const QString& text) {
        QQuickItem* input = item("dnsSearchInput");
        ASSERT_NE(input, nullptr);
        input->forceActiveFocus();
        for (const QChar c : text) QTest::keyClick(app->window(), c.toLatin1());
        settle();
    }
    std::string summary() { return text("dnsSummaryHeader"); }
    // The screenshots at each size, with the tab scrolled to `name` first.
    void screenshotAt(const QString& name, const std::string& shot) {
        for (const auto& [label, width, height] :
             {std::tuple{"760x560", 760, 560}, std::tuple{"default", 1100, 720}, std::tuple{"wide", 1400, 900}}) {
            app->window()->resize(width, height);
            settle();
            ASSERT_TRUE(testing::scrollWindowItemIntoView(app->engine(), "detailsScroll", name)) << name.toStdString();
            const std::string path = std::string(VESK_WINDOW_SCREENSHOT_DIR) + "/" + shot + "-" + label + ".png";
            EXPECT_GT(testing::saveWindowScreenshot(app->window(), path), 8u) << shot << " looks blank or was not saved";
            for (const std::string& fault : testing::windowLayoutFaults(app->window()))
                ADD_FAILURE() << shot << "-" << label << ": " << fault;
        }
    }
};

TEST(SessionDetailsWindow, RowPressShowsItsDetailAndCopyFillsTheClipboard) {
    DetailsWindow w;
    w.push(detailsSessionReply("ACTIVE", detailsEvents(3)));
    w.expand();
    ASSERT_TRUE(w.visible("dnsRow-0"));
    EXPECT_FALSE(w.visible("dnsEventDetail"));
    // Newest first: row 2 is the oldest event, the one named with markup.
    w.press("dnsRow-2");
    ASSERT_TRUE(w.app->controller().local().selectedDNSDecision);
    ASSERT_TRUE(w.visible("dnsEventDetail"));
    EXPECT_EQ(w.text("dnsDetailLine-1"), "<b>bold</b>.example \u2192 Allowed (ALLOWED)");
    EXPECT_EQ(w.find("dnsDetailLine-1")->property("textFormat").toInt(), 0);  // Text.PlainText
    EXPECT_EQ(w.text("dnsCopyButton"), "Copy event");
    w.clipboard.writeSucceeds = false;  // "Copied" follows the event whatever the write returned
    w.press("dnsCopyButton");
    const auto event = detailsEvents(1)[0];
    EXPECT_EQ(w.clipboard.calls, (std::vector<std::string>{"clear", "write:" + dnsEventCopyText(event)}));
    EXPECT_EQ(w.text("dnsCopyButton"), "Copied");
    w.press("dnsRow-0");
    EXPECT_EQ(w.text("dnsCopyButton"), "Copy event");
}

TEST(SessionDetailsWindow, SearchFilterSortAndLiveChangeTheSummary) {
    DetailsWindow w;
    w.push(detailsSessionReply("ACTIVE", detailsEvents(8)));
    w.expand();
    EXPECT_EQ(w.summary(), "8 DNS policy decisions in the current live window");
    w.type("host1");
    EXPECT_EQ(w.summary(), "Filter shows 1 of 8 DNS policy decisions in the current live window");
    w.app->adapter().perform("setDNSSearch", "");
    w.settle();
    w.pick("dnsFilter", "refused");
    EXPECT_EQ(w.summary(), "Filter shows 2 of 8 DNS policy decisions in the current live window");
    EXPECT_EQ(w.text("dnsChipText-Blocked"), "Blocked: 2");
    w.pick("dnsFilter", "all");
    w.pick("dnsSort", "oldestFirst");
    EXPECT_EQ(w.model().sessionSnapshot()->dnsActivityEvents().size(), 8u);
    w.press("dnsRow-0");
    EXPECT_EQ(w.text("dnsDetailLine-1"), "<b>bold</b>.example \u2192 Allowed (ALLOWED)");

    // Paused: a newer window of the same session leaves the list and its counts as they were.
    w.press("dnsLiveFollow");
    EXPECT_FALSE(w.app->controller().local().dnsLiveFollow);
    w.push(detailsSessionReply("ACTIVE", detailsEvents(12)));
    EXPECT_EQ(w.summary(), "8 DNS policy decisions in the current live window");
    EXPECT_EQ(w.text("dnsCurrentWindowValue"),
              "12 policy decisions \u00b7 3 blocked \u00b7 3 allowed \u00b7 3 observed \u00b7 3 errors");
    w.press("dnsLiveFollow");
    EXPECT_EQ(w.summary(), "12 DNS policy decisions in the current live window");
}

TEST(SessionDetailsWindow, DisclosureKeepsItsStateAcrossTabSwitches) {
    DetailsWindow w;
    EXPECT_FALSE(w.visible("dnsActivityPanel"));
    w.press("diagnosticsDisclosure");
    EXPECT_TRUE(w.visible("dnsActivityPanel"));
    w.click("tab-overview");
    w.click("tab-sessionDetails");
    EXPECT_TRUE(w.visible("dnsActivityPanel"));
    w.press("diagnosticsDisclosure");
    EXPECT_FALSE(w.visible("dnsActivityPanel"));
}

TEST(SessionDetailsWindow, VerifyActsAtOnceAndRecoverOnlyAfterConfirmation) {
    DetailsWindow w;
    w.push(detailsSessionReply("FAILED", {}));
    ASSERT_TRUE(w.visible("recoveryCard"));
    EXPECT_EQ(w.text("recoveryMessage"),
              "VESK start attempt vesk-d has no verified teardown. Start remains blocked until recovery is "
              "independently verified.");
    EXPECT_EQ(w.find("detailsHeaderTitle")->property("label").toMap()["text"].toString().toStdString(),
              "Previous session details");
    w.press("verifyRecoveryButton");
    EXPECT_EQ(w.sentOneShots(), std::vector{OperatorHelperOperation::verifyRecovery});
    // Both stay off while that request is out.
    EXPECT_FALSE(w.item("verifyRecoveryButton")->isEnabled());
    EXPECT_FALSE(w.item("recoverControlledPathButton")->isEnabled());
}

TEST(SessionDetailsWindow, RecoverSendsOnlyAfterTheAlertIsConfirmed) {
    DetailsWindow w;
    w.push(detailsSessionReply("FAILED", {}));
    w.press("recoverControlledPathButton");
    ASSERT_TRUE(w.visible("confirmationAlert"));
    EXPECT_TRUE(w.sentOneShots().empty());
    w.click("alertCancel");
    EXPECT_TRUE(w.sentOneShots().empty());
    w.press("recoverControlledPathButton");
    w.click("alertPrimary");
    EXPECT_EQ(w.sentOneShots(), std::vector{OperatorHelperOperation::recoverControlledPath});
}

TEST(SessionDetailsWindow, DeviceNamesShowLiterally) {
    DetailsWindow w;
    w.push(detailsSessionReply("ACTIVE", {}));
    ASSERT_TRUE(w.visible("devicePassport"));
    std::set<std::string> shown;
    for (int i = 0; i < 14; ++i) {
        QObject* value = w.find("passportValue-" + QString::number(i));
        ASSERT_NE(value, nullptr) << i;
        EXPECT_EQ(value->property("textFormat").toInt(), 0);  // Text.PlainText
        shown.insert(value->property("text").toString().toStdString());
    }
    EXPECT_TRUE(shown.count("<i>Lab phone</i>"));
    EXPECT_TRUE(shown.count("00008110-<b>A</b>"));
}

// The table scrolls sideways inside the column, its rows in an area of
// bounded height that makes only the rows on screen; its bars keep to that
// area's edges, in view, drawn while there is something to scroll; rows
// carry no colour of their own and the selected one is not highlighted; the
// copy button shows its symbol.
TEST(SessionDetailsWindow, TheDNSTableScrollsSidewaysInABoundedRowArea) {
    DetailsWindow w;
    w.expand();
    w.push(detailsSessionReply("ACTIVE", detailsEvents(200)));
    for (const auto& [width, height] : {std::pair{760, 560}, std::pair{1280, 800}}) {
        w.app->window()->resize(width, height);
        w.settle();
        auto* table = w.item("dnsTable");
        ASSERT_NE(table, nullptr);
        EXPECT_LT(table->width(), 949) << width;
        auto* rows = w.item("dnsRows");
        ASSERT_NE(rows, nullptr);
        EXPECT_GE(rows->height(), 180) << width;
        EXPECT_LE(rows->height(), 340) << width;
        EXPECT_EQ(rows->property("contentWidth").toDouble(), 949) << width;
        int made = 0;
        for (QQuickItem* row : rows->property("contentItem").value<QQuickItem*>()->childItems()) made += row->isVisible();
        EXPECT_GT(made, 3) << width;
        EXPECT_LT(made, 60) << width;
        // The rows' bar at the table's right edge, the sideways one under the rows.
        auto* bar = w.item("dnsRowsScrollBar");
        auto* sideways = w.item("dnsTableScrollBar");
        ASSERT_TRUE(bar && sideways);
        const QRectF area = table->mapRectToScene(QRectF(0, 0, table->width(), table->height()));
        const QRectF barBox = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
        EXPECT_NEAR(barBox.right(), area.right(), 0.5) << width;
        EXPECT_NEAR(barBox.top(), rows->mapToScene(QPointF(0, 0)).y(), 0.5) << width;
        EXPECT_GE(sideways->mapToScene(QPointF(0, 0)).y(), rows->mapToScene(QPointF(0, rows->height())).y() - 0.5) << width;
        EXPECT_LE(sideways->mapToScene(QPointF(0, sideways->height())).y(), area.bottom() + 0.5) << width;
        EXPECT_TRUE(testing::showsScrollBar(bar) && testing::showsScrollBar(sideways)) << width;
    }
    // Where the rows fit, down and across, neither bar is drawn: one that its handle fills moves nothing.
    w.push(detailsSessionReply("ACTIVE", detailsEvents(3)));
    w.app->window()->resize(1400, 900);
    w.settle();
    EXPECT_FALSE(testing::effectivelyShown(w.item("dnsRowsScrollBar")));
    EXPECT_FALSE(testing::effectivelyShown(w.item("dnsTableScrollBar")));
    w.press("dnsRow-1");
    ASSERT_TRUE(w.visible("dnsEventDetail"));
    // No row is coloured, the selected one included.
    for (const char* row : {"dnsRow-0", "dnsRow-1", "dnsRow-2"}) {
        EXPECT_EQ(w.item(row)->property("background").value<QQuickItem*>()->property("color").value<QColor>().alpha(), 0) << row;
        EXPECT_EQ(w.item(row)->property("contentItem").value<QQuickItem*>()->property("color").value<QColor>().alpha(), 0) << row;
    }
    EXPECT_EQ(w.find("dnsCopyButton")->property("symbol").toString(), "doc.on.doc");
    w.press("dnsCopyButton");
    EXPECT_EQ(w.find("dnsCopyButton")->property("symbol").toString(), "checkmark");
}

// With the helper's whole window of 200 decisions, each row keeps to one
// line in its fixed cells at the smallest size and the default one, so the
// bounded area shows a screenful of them; a label longer than its cell ends
// in an ellipsis and shows whole under the pointer and in the detail.
TEST(SessionDetailsWindow, TwoHundredRowsKeepToOneLineEach) {
    DetailsWindow w;
    w.expand();
    w.push(detailsSessionReply("ACTIVE", detailsEvents(200)));
    for (const auto& [label, width, height] : {std::tuple{"760x560", 760, 560}, std::tuple{"1100x720", 1100, 720}}) {
        w.app->window()->resize(width, height);
        w.settle();
        ASSERT_TRUE(testing::scrollWindowItemIntoView(w.app->engine(), "detailsScroll", "dnsTable"));
        auto* rows = w.item("dnsRows");
        ASSERT_NE(rows, nullptr);
        std::vector<QQuickItem*> cells;
        std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
            if (item->inherits("QQuickText")) cells.push_back(item);
            for (QQuickItem* child : item->childItems()) collect(child);
        };
        collect(w.item("dnsRow-0"));
        ASSERT_EQ(cells.size(), 8u) << label;
        const double line = QFontMetricsF(cells[0]->property("font").value<QFont>()).height();
        int inView = 0;
        for (QQuickItem* row : rows->property("contentItem").value<QQuickItem*>()->childItems()) {
            if (!row->isVisible() || !row->objectName().startsWith("dnsRow-")) continue;
            EXPECT_LE(row->height(), 2 * 3 + 1.6 * line) << label << " " << row->objectName().toStdString();
            const double top = row->mapToItem(rows, QPointF(0, 0)).y();
            if (top >= 0 && top + row->height() <= rows->height()) ++inView;
        }
        EXPECT_GE(inView, 12) << label;
        EXPECT_GT(testing::saveWindowScreenshot(w.app->window(), std::string(VESK_WINDOW_SCREENSHOT_DIR) +
                                                                     "/details-200-rows-" + label + ".png"),
                  8u);
        for (const std::string& fault : testing::windowLayoutFaults(w.app->window())) ADD_FAILURE() << label << ": " << fault;
    }
    // A name longer than its cell: cut there, whole under the pointer.
    const std::string longName = "a-rather-long-label.of-a-deep-subdomain.example";
    w.push(detailsSessionReply("ACTIVE", {DNSActivityEvent::make(Date::fromUnixSeconds(1.7e9), "udp", "A", longName,
                                                                 DNSActivityDecision::allowed, {"10.0.0.1"}, 60,
                                                                 DNSRole::enforcement, std::nullopt, std::nullopt)}));
    ASSERT_TRUE(testing::scrollWindowItemIntoView(w.app->engine(), "detailsScroll", "dnsTable"));
    QQuickItem* name = nullptr;
    std::function<void(QQuickItem*)> find = [&](QQuickItem* item) {
        if (item->property("text").toString().toStdString() == longName) name = item;
        for (QQuickItem* child : item->childItems()) find(child);
    };
    find(w.item("dnsRow-0"));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->property("truncated").toBool());
    EXPECT_EQ(name->property("lineCount").toInt(), 1);
    const QPoint middle = name->mapToScene(QPointF(name->width() / 2, name->height() / 2)).toPoint();
    QTest::mouseMove(w.app->window(), middle);
    ASSERT_TRUE(testing::waitInWindow([&] { return testing::findWindowObject(w.app->engine(), "dnsCellToolTip") &&
                                                   testing::findWindowObject(w.app->engine(), "dnsCellToolTip")->property("visible").toBool(); }, 20));
    EXPECT_EQ(testing::windowText(w.app->engine(), "dnsCellToolTip"), longName);
    EXPECT_GT(testing::saveWindowScreenshot(w.app->window(), std::string(VESK_WINDOW_SCREENSHOT_DIR) + "/details-200-rows-hover.png"), 8u);
}

// Only the cells of open length (the name, the addresses) may end in an
// ellipsis, whole under the pointer and in the detail; the others show their
// text as it is (the decision its one word), so a value too long for its
// frame is a fault the layout check finds, not a cut it passes over.
TEST(SessionDetailsWindow, OnlyTheNameAndAddressCellsAreCutToTheirFrames) {
    DetailsWindow w;
    w.expand();
    w.app->window()->resize(1100, 720);
    w.settle();
    struct Case {
        const char* name;
        DNSActivityEvent event;
        int column;  // the long cell's
        bool cut;  // elided and passed by the check; else whole and found
    };
    const Date at = Date::fromUnixSeconds(1.7e9);
    const auto make = [&](std::string type, std::string name, DNSActivityDecision decision,
                          std::vector<std::string> addresses, std::int64_t ttl) {
        return DNSActivityEvent::make(at, "udp", std::move(type), std::move(name), decision, std::move(addresses), ttl,
                                      DNSRole::enforcement, std::nullopt, std::nullopt);
    };
    const std::vector<Case> cases{
        {"name", make("A", "a-rather-long-label.of-a-deep-subdomain.example", DNSActivityDecision::allowed, {"10.0.0.1"}, 60), 3, true},
        {"addresses", make("A", "host.example", DNSActivityDecision::allowed, {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}, 60), 5, true},
        {"type", make("TYPE65280-PRIVATE-USE", "host.example", DNSActivityDecision::allowed, {"10.0.0.1"}, 60), 2, false},
        {"TTL", make("A", "host.example", DNSActivityDecision::allowed, {"10.0.0.1"}, 2147483647), 6, false},
    };
    for (const Case& c : cases) {
        w.push(detailsSessionReply("ACTIVE", {c.event}));
        ASSERT_TRUE(testing::scrollWindowItemIntoView(w.app->engine(), "detailsScroll", "dnsTable")) << c.name;
        std::vector<QQuickItem*> cells;
        std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
            if (item->inherits("QQuickText")) cells.push_back(item);
            for (QQuickItem* child : item->childItems()) collect(child);
        };
        collect(w.item("dnsRow-0"));
        ASSERT_EQ(cells.size(), 8u) << c.name;
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(cells[i]->property("elide").toInt() != Qt::ElideNone, i == 3 || i == 5) << c.name << " " << i;
        QQuickItem* cell = cells[c.column];
        EXPECT_EQ(cell->property("truncated").toBool(), c.cut) << c.name;
        EXPECT_EQ(cell->property("lineCount").toInt(), 1) << c.name;
        const std::string text = cell->property("text").toString().toStdString();
        std::string found;
        for (const std::string& fault : testing::windowLayoutFaults(w.app->window()))
            if (fault.find(text.substr(0, 20)) != std::string::npos) found += "\n  " + fault;
        EXPECT_EQ(found.empty(), c.cut) << c.name << ":" << found;
        // Scrolled sideways to the cell, as the operator would.
        w.item("dnsRows")->setProperty("contentX", std::max(0.0, cell->mapToItem(w.item("dnsRows"), QPointF(0, 0)).x() +
                                                                     w.item("dnsRows")->property("contentX").toDouble() - 200));
        w.settle();
        EXPECT_GT(testing::saveWindowScreenshot(w.app->window(), std::string(VESK_WINDOW_SCREENSHOT_DIR) +
                                                                     "/details-long-" + c.name + ".png"),
                  8u);
        w.item("dnsRows")->setProperty("contentX", 0);
    }
}

// Rows are plain buttons: a click or the space bar on the focused row
// selects, a press alone or a sideways drag that starts on a row selects
// nothing, and the focus stays on its row when the selection makes the rows anew.
TEST(SessionDetailsWindow, ARowSelectsOnClickOrSpaceAndADragScrollsInstead) {
    DetailsWindow w;
    w.expand();
    w.push(detailsSessionReply("ACTIVE", detailsEvents(8)));
    w.app->window()->resize(760, 560);
    w.settle();
    ASSERT_TRUE(testing::scrollWindowItemIntoView(w.app->engine(), "detailsScroll", "dnsRow-1"));
    QQuickItem* row = w.item("dnsRow-1");
    QQuickWindow* window = w.app->window();
    const QPoint start = row->mapToScene(QPointF(row->width() / 4, row->height() / 2)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
    w.settle();
    EXPECT_FALSE(w.app->controller().local().selectedDNSDecision);
    for (int step = 1; step <= 10; ++step) {
        QTest::mouseMove(window, start - QPoint(step * 20, 0), 10);
        w.settle();
    }
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start - QPoint(200, 0));
    w.settle();
    EXPECT_FALSE(w.app->controller().local().selectedDNSDecision);
    QQuickItem* rows = w.item("dnsRows");
    EXPECT_GT(rows->property("contentX").toDouble(), 0);
    // The drag's release flicks the rows on, driven by the frames drawn, not
    // the clock, and a press on a moving list stops it and clicks nothing.
    ASSERT_TRUE(testing::waitInWindow([&] { return !rows->property("moving").toBool(); }, 30));

    rows->forceActiveFocus(Qt::TabFocusReason);
    w.key(window, Qt::Key_Down);
    w.key(window, Qt::Key_Down);
    w.key(window, Qt::Key_Space);
    ASSERT_TRUE(w.app->controller().local().selectedDNSDecision);
    EXPECT_EQ(*w.app->controller().local().selectedDNSDecision, w.find("dnsRow-2")->property("eventID").toString().toStdString());
    EXPECT_TRUE(w.visible("dnsEventDetail"));
    EXPECT_TRUE(rows->hasActiveFocus());
    EXPECT_EQ(rows->property("currentIndex").toInt(), 2);
    // A click on a row focuses the table there. It lands on the part of the
    // row the list shows: a row is wider than the list, and where its middle
    // lies depends on how far the drag's flick went.
    QQuickItem* fourth = w.item("dnsRow-4");
    const QRectF shown = fourth->mapRectToScene(QRectF(0, 0, fourth->width(), fourth->height()))
                             .intersected(rows->mapRectToScene(QRectF(0, 0, rows->width(), rows->height())));
    ASSERT_FALSE(shown.isEmpty());
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, shown.center().toPoint());
    w.settle();
    EXPECT_EQ(*w.app->controller().local().selectedDNSDecision, w.find("dnsRow-4")->property("eventID").toString().toStdString());
    EXPECT_EQ(rows->property("currentIndex").toInt(), 4);
}

// The panel as drawn: the search on a line of its own above the pickers and
// the switch, the switch's title and the detail in caption type, the detail's
// lines in the window's face in the secondary colour.
TEST(SessionDetailsWindow, TheDNSPanelsLinesAndTypes) {
    DetailsWindow w;
    w.expand();
    w.push(detailsSessionReply("ACTIVE", detailsEvents(3)));
    w.press("dnsRow-0");
    const auto box = [&](const char* name) {
        QQuickItem* item = w.item(name);
        return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
    };
    for (const auto& [width, height] : {std::pair{760, 560}, std::pair{1280, 800}}) {
        w.app->window()->resize(width, height);
        w.settle();
        EXPECT_LE(box("dnsSearch").bottom(), box("dnsControls").top()) << width;
        EXPECT_NEAR(box("dnsSearch").width(), box("dnsActivityPanel").width(), 0.5) << width;
        EXPECT_LE(box("dnsFilter").width(), 150) << width;
        EXPECT_LE(box("dnsSort").width(), 160) << width;
    }
    EXPECT_EQ(w.item("dnsActivityPanel")->property("spacing").toDouble(), 10);
    const QColor secondary = w.app->adapter().color("secondary");
    struct Shown {
        const char* name;
        bool semibold;
        bool secondaryColour;
    };
    for (const Shown& shown : {Shown{"dnsLiveFollowTitle", false, false}, Shown{"dnsDetailHeading", true, true},
                               Shown{"dnsDetailLine-0", false, true}, Shown{"dnsDetailLine-2", false, true}}) {
        QObject* text = w.find(shown.name);
        ASSERT_NE(text, nullptr) << shown.name;
        const QFont font = text->property("font").value<QFont>();
        EXPECT_EQ(font.pixelSize(), 11) << shown.name;
        EXPECT_EQ(font.weight() == QFont::DemiBold, shown.semibold) << shown.name;
        EXPECT_EQ(QFontInfo(font).family(), QFontInfo(QGuiApplication::font()).family()) << shown.name;
        EXPECT_EQ(text->property("color").value<QColor>().rgba() == secondary.rgba(), shown.secondaryColour) << shown.name;
    }
}

// The name of the item with the keyboard's focus: its own, or that of the
// nearest named item around it.
std::string focusedName(QQuickWindow* window) {
    for (QQuickItem* at = window->activeFocusItem(); at; at = at->parentItem())
        if (!at->objectName().isEmpty()) return at->objectName().toStdString();
    return "";
}

// Tab, from the focus as it is, once round the window: the names of the
// stops in order, up to the first one reached again (at most `most`); `each`
// looks at every stop as the focus reaches it.
std::vector<std::string> tabRound(Window& w, int most, const std::function<void(QQuickItem*, const std::string&)>& each) {
    QQuickWindow* window = w.app->window();
    std::vector<std::string> order;
    for (int step = 0; step < most; ++step) {
        w.key(window, Qt::Key_Tab);
        QQuickItem* focused = window->activeFocusItem();
        EXPECT_NE(focused, nullptr) << step;
        const std::string name = focusedName(window);
        if (!focused || (!order.empty() && name == order.front())) break;
        order.push_back(name);
        each(focused, name);
    }
    return order;
}

// Tab reaches every control in reading order, sidebar first, and each shows
// that it has the focus; the disclosure and the search field among them. The
// disclosure, the tabs and the buttons act on the space bar and on Return.
TEST(SessionDetailsWindow, TabReachesEveryControlInReadingOrderAndEachShowsItsFocus) {
    DetailsWindow w;
    w.push(detailsSessionReply("ACTIVE", detailsEvents(3)));
    QQuickWindow* window = w.app->window();
    window->resize(1100, 720);
    w.settle();
    // The disclosure from the keyboard: the space bar opens it, Return closes it and opens it again.
    w.item("diagnosticsDisclosure")->forceActiveFocus(Qt::TabFocusReason);
    w.key(window, Qt::Key_Space);
    EXPECT_TRUE(w.visible("dnsActivityPanel"));
    w.key(window, Qt::Key_Return);
    EXPECT_FALSE(w.visible("dnsActivityPanel"));
    w.key(window, Qt::Key_Return);
    ASSERT_TRUE(w.visible("dnsActivityPanel"));
    ASSERT_TRUE(testing::scrollWindowItemIntoView(w.app->engine(), "detailsScroll", "diagnosticsDisclosure"));
    EXPECT_GT(testing::saveWindowScreenshot(window, std::string(VESK_WINDOW_SCREENSHOT_DIR) + "/focus-disclosure.png"), 8u);
    for (const std::string& fault : testing::windowLayoutFaults(window)) ADD_FAILURE() << "disclosure: " << fault;

    // Once round the window, each stop drawn in view with the focus and again without it.
    window->contentItem()->forceActiveFocus();
    w.settle();
    std::vector<std::string> order = tabRound(w, 80, [&](QQuickItem* focused, const std::string& name) {
        testing::bringIntoView(focused);
        const QRect box = focused->mapRectToScene(QRectF(-3, -3, focused->width() + 6, focused->height() + 6)).toAlignedRect() &
                          QRect(0, 0, window->width(), window->height());
        const QImage withFocus = window->grabWindow().copy(box);
        if (name == "dnsSearchInput") {
            EXPECT_GT(testing::saveWindowScreenshot(window, std::string(VESK_WINDOW_SCREENSHOT_DIR) + "/focus-search.png"), 8u);
        }
        focused->setFocus(false);
        w.settle();
        EXPECT_NE(withFocus, window->grabWindow().copy(box)) << name << " shows no mark of its focus";
        focused->forceActiveFocus(Qt::TabFocusReason);
        w.settle();
    });
    // In reading order: the sidebar's controls, the tabs, then the page's, the
    // DNS table's filter, sort and live switch before the search field that
    // leads into the table; the disabled ones (the pickers and Start, while a
    // session runs) are passed over.
    const auto first = std::find(order.begin(), order.end(), "stopSessionButton");
    ASSERT_NE(first, order.end());
    std::rotate(order.begin(), first, order.end());
    std::string listed;
    for (const std::string& name : order) listed += " " + name;
    const auto at = [&](const std::string& name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    const std::vector<std::string> reading{"stopSessionButton", "emergencyIsolationButton", "tab-overview",
                                           "tab-sessionDetails", "diagnosticsDisclosure", "dnsFilter", "dnsSort",
                                           "dnsLiveFollow", "dnsSearchInput", "dnsRow-0"};
    for (std::size_t i = 0; i < reading.size(); ++i) {
        EXPECT_LT(at(reading[i]), static_cast<long>(order.size())) << reading[i] << " is not reached:" << listed;
        if (i > 0) {
            EXPECT_LT(at(reading[i - 1]), at(reading[i])) << reading[i - 1] << " before " << reading[i] << ":" << listed;
        }
    }

    // The tabs and the buttons act on the space bar and on Return.
    w.item("tab-overview")->forceActiveFocus(Qt::TabFocusReason);
    w.key(window, Qt::Key_Space);
    EXPECT_EQ(w.app->controller().local().selectedConsoleTab, OperatorConsoleTab::overview);
    w.item("tab-sessionDetails")->forceActiveFocus(Qt::TabFocusReason);
    w.key(window, Qt::Key_Return);
    EXPECT_EQ(w.app->controller().local().selectedConsoleTab, OperatorConsoleTab::sessionDetails);
    w.item("stopSessionButton")->forceActiveFocus(Qt::TabFocusReason);
    w.key(window, Qt::Key_Return);
    EXPECT_TRUE(w.visible("confirmationAlert"));
    EXPECT_EQ(w.text("alertTitle"), "Stop this controlled session?");
}

// At the window's smallest size Tab scrolls each control it reaches into
// view, the page and the table alike: once round the window, each stop lies
// whole inside the window and every scroll area around it; the table, one
// stop for its sixty rows, is the last before the sidebar again; Shift+Tab
// from the sidebar, the page scrolled back to its top, goes back to it, in view.
TEST(SessionDetailsWindow, TabBringsEachControlItReachesIntoView) {
    DetailsWindow w;
    w.push(detailsSessionReply("ACTIVE", detailsEvents(60)));
    w.expand();
    QQuickWindow* window = w.app->window();
    window->resize(760, 560);
    w.settle();
    w.item("detailsScroll")->property("contentItem").value<QQuickItem*>()->setProperty("contentY", 0);
    w.item("stopSessionButton")->forceActiveFocus(Qt::TabFocusReason);
    w.settle();
    const auto inView = [&](QQuickItem* item) {
        const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const QRectF seen = testing::visibleSceneRect(item, QRectF(0, 0, item->width(), item->height()));
        return seen.height() > box.height() - 1 && seen.top() >= 0 && seen.bottom() <= window->height();
    };
    const std::vector<std::string> order = tabRound(w, 100, [&](QQuickItem* focused, const std::string& name) {
        EXPECT_TRUE(inView(focused)) << name << " has the focus out of view";
    });
    ASSERT_GE(order.size(), 2u);
    // The table's stop is its focused row, the first.
    EXPECT_EQ(std::count_if(order.begin(), order.end(), [](const std::string& name) { return name.starts_with("dnsRow-"); }), 1);
    EXPECT_EQ(order.back(), "stopSessionButton");
    EXPECT_EQ(order[order.size() - 2], "dnsRow-0");
    w.item("detailsScroll")->property("contentItem").value<QQuickItem*>()->setProperty("contentY", 0);
    w.item("stopSessionButton")->forceActiveFocus(Qt::TabFocusReason);
    w.settle();
    w.key(window, Qt::Key_Backtab);
    EXPECT_EQ(focusedName(window), "dnsRow-0");
    EXPECT_TRUE(inView(window->activeFocusItem()));
}

// Whether the whole of `item` lies inside the window and every scroll area around it.
bool wholeInView(QQuickItem* item) {
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QRectF seen = testing::visibleSceneRect(item, QRectF(0, 0, item->width(), item->height()));
    return seen.height() > box.height() - 1 && seen.width() > box.width() - 1 && seen.top() >= 0 &&
           seen.bottom() <= item->window()->height();
}

// On the Overview at the window's smallest size, with the pickers enabled
// and three review-only profiles listed (their rows scrolling in the room the
// session controls leave), Tab goes once round the window in reading order:
// the pickers, each row's delete button, the session and diagnostics
// controls, the tabs. Each stop is brought whole into view as the focus
// reaches it, and shows its focus.
TEST(ConsoleWindow, TabGoesRoundTheOverviewInReadingOrderEachStopInViewAndMarked) {
    Window w(false, true);
    w.ready();
    showThreeReviewOnlyProfiles(w.model());
    QQuickWindow* window = w.app->window();
    window->resize(760, 560);
    w.settle();
    ASSERT_TRUE(w.item("profilePicker")->isEnabled() && w.item("interfacePicker")->isEnabled());
    window->contentItem()->forceActiveFocus();
    w.settle();
    bool first = true;
    const std::vector<std::string> order = tabRound(w, 40, [&](QQuickItem* focused, const std::string& name) {
        EXPECT_TRUE(wholeInView(focused)) << name << " has the focus out of view";
        const QRect box = focused->mapRectToScene(QRectF(-3, -3, focused->width() + 6, focused->height() + 6)).toAlignedRect() &
                          QRect(0, 0, window->width(), window->height());
        const QImage withFocus = window->grabWindow().copy(box);
        if (name.starts_with("deleteRetainedCopy-") && first) {
            first = false;
            EXPECT_GT(testing::saveWindowScreenshot(window, std::string(VESK_WINDOW_SCREENSHOT_DIR) + "/focus-review-row-delete.png"), 8u);
            for (const std::string& fault : testing::windowLayoutFaults(window)) ADD_FAILURE() << name << ": " << fault;
        }
        focused->setFocus(false);
        w.settle();
        EXPECT_NE(withFocus, window->grabWindow().copy(box)) << name << " shows no mark of its focus";
        focused->forceActiveFocus(Qt::TabFocusReason);
        w.settle();
    });
    std::string listed;
    for (const std::string& name : order) listed += " " + name;
    std::vector<std::string> reading{"profilePicker", "interfacePicker"};
    for (const QVariant& row : w.app->adapter().view()["sidebar"].toMap()["reviewRows"].toList())
        if (row.toMap().contains("deleteButton")) reading.push_back("deleteRetainedCopy-" + row.toMap()["id"].toString().toStdString());
    ASSERT_GE(reading.size(), 4u) << "fewer than two rows to delete:" << listed;
    for (const char* name : {"startSessionButton", "sessionLogButton", "clearSessionLogButton", "tab-overview", "tab-sessionDetails"})
        reading.push_back(name);
    // From the first picker on, the rest passed over (Stop and Emergency isolation, disabled with no session).
    std::vector<std::string> from(order.begin(), order.end());
    const auto start = std::find(from.begin(), from.end(), "profilePicker");
    ASSERT_NE(start, from.end()) << listed;
    std::rotate(from.begin(), start, from.end());
    EXPECT_EQ(from, reading) << listed;
}

// Space and Return act on the control that has the focus, each kind of it:
// a picker opens on either and picks the highlighted choice on either, the
// live switch and the check boxes (the start-up guide's, the evidence
// review's) toggle, the guide and the review staying open; a button in an
// alert or a sheet whose Return has a default of its own is pressed itself
// (Cancel cancels, and neither starts a session nor saves the evidence).
TEST(ConsoleWindow, SpaceAndReturnActOnTheFocusedPickerSwitchCheckBoxOrButton) {
    struct Case {
        const char* control;
        // What a key changes: the picked choice's key or the check; for a
        // button (empty), `pressed` tells what its press did.
        const char* property;
        std::function<QQuickWindow*(DetailsWindow&)> show;  // brings the control up; the window it is in
        std::function<void(DetailsWindow&, const std::string&)> pressed;
    };
    const auto overview = [](DetailsWindow& w) {
        w.click("tab-overview");
        return w.app->window();
    };
    const auto dnsPanel = [](DetailsWindow& w) {
        w.push(detailsSessionReply("ACTIVE", detailsEvents(3)));
        w.expand();
        return w.app->window();
    };
    const auto guide = [](DetailsWindow& w) {
        w.app->adapter().performMenu("gettingStarted");
        w.settle();
        return w.app->window();
    };
    const auto evidenceReview = [](DetailsWindow& w) {
        w.push(replyJson("STATUS", "COMPLETED", sessionJson("vesk-s", "ACTIVE", false, "Running")));
        w.savePanel.answer = w.folder.path() + "/VESK-vesk-s.tar.gz";
        w.app->adapter().performMenu("saveSessionEvidenceLog");
        w.settle();
        return qobject_cast<QQuickWindow*>(w.find("evidenceReviewSheet"));
    };
    const std::vector<Case> cases{
        {"profilePicker", "selectedKey", overview, {}},
        {"dnsFilter", "selectedKey", dnsPanel, {}},
        {"dnsSort", "selectedKey", dnsPanel, {}},
        {"dnsLiveFollow", "checked", dnsPanel, {}},
        {"guideDontShow", "checked", guide, {}},
        {"supportDiagnosticsToggle", "checked", evidenceReview, {}},
        {"alertCancel", "",
         [](DetailsWindow& w) {
             w.click("startSessionButton");
             return w.app->window();
         },
         [](DetailsWindow& w, const std::string& label) {
             EXPECT_FALSE(w.visible("confirmationAlert")) << label;
             EXPECT_TRUE(w.sentOneShots().empty()) << label;
         }},
        {"evidenceCancel", "", evidenceReview,
         [](DetailsWindow& w, const std::string& label) {
             EXPECT_FALSE(w.model().showingEvidenceReview()) << label;
             EXPECT_TRUE(w.sentOneShots().empty()) << label;
         }},
    };
    for (const Case& c : cases) {
        DetailsWindow w;
        QQuickWindow* window = c.show(w);
        ASSERT_TRUE(window && window->isVisible()) << c.control;
        window->requestActivate();
        (void)QTest::qWaitForWindowActive(window, 2000);
        QQuickItem* control = w.item(c.control);
        ASSERT_TRUE(control && testing::effectivelyShown(control) && control->isEnabled()) << c.control;
        auto* popup = control->property("popup").value<QObject*>();
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
            const std::string label = std::string(c.control) + (key == Qt::Key_Space ? " Space" : " Return");
            control->forceActiveFocus(Qt::TabFocusReason);
            w.settle();
            ASSERT_TRUE(control->hasActiveFocus()) << label;
            if (c.pressed) {
                w.key(window, key);
                c.pressed(w, label);
                break;  // Return alone: the space bar has no default to take it from a button
            }
            const QVariant before = control->property(c.property);
            w.key(window, key);
            if (popup) {
                // Open, the next choice highlighted and picked with the same key.
                ASSERT_TRUE(popup->property("visible").toBool()) << label << " did not open the picker";
                const int at = control->property("currentIndex").toInt();
                w.key(window, at + 1 < control->property("count").toInt() ? Qt::Key_Down : Qt::Key_Up);
                w.key(window, key);
                EXPECT_FALSE(popup->property("visible").toBool()) << label;
            }
            EXPECT_NE(control->property(c.property), before) << label << " changed nothing";
            if (!window->isVisible() || !testing::effectivelyShown(control)) {
                ADD_FAILURE() << label << " closed what holds it";
                break;
            }
        }
    }
}

// The device passport's values in the window's own face at callout size;
// the permitted addresses as capsules on the secondary colour's tint.
TEST(SessionDetailsWindow, PassportValuesAndPermittedAddressesAsDrawn) {
    DetailsWindow w;
    w.expand();
    w.push(detailsSessionReply("ACTIVE", detailsEvents(3), {}, {"10.0.0.9", "17.253.1.1"}));
    for (int i = 0; i < 14; ++i) {
        QObject* value = w.find("passportValue-" + QString::number(i));
        ASSERT_NE(value, nullptr) << i;
        const QFont font = value->property("font").value<QFont>();
        EXPECT_EQ(QFontInfo(font).family(), QFontInfo(QGuiApplication::font()).family()) << i;
        EXPECT_EQ(font.pixelSize(), 13) << i;
        EXPECT_LE(value->property("lineCount").toInt(), 2) << i;
    }
    const QColor tint = w.app->adapter().color("secondary", 0.10);
    for (const char* name : {"permittedAddress-0", "permittedAddress-1"}) {
        QQuickItem* chip = w.item(name);
        ASSERT_NE(chip, nullptr) << name;
        EXPECT_EQ(chip->property("color").value<QColor>().rgba(), tint.rgba()) << name;
        EXPECT_NEAR(chip->property("radius").toDouble(), chip->height() / 2, 0.5) << name;
    }
    w.screenshotAt("dnsActivityPanel", "details-permitted-addresses");
}

// Panels that appear while the tab shows (the device passport with a
// session, the DNS panel opened) draw each symbol beside its text, on its
// text's line, as those shown from the start do.
TEST(SessionDetailsWindow, SymbolsOfPanelsShownLaterSitBesideTheirText) {
    DetailsWindow w;
    w.app->window()->resize(1100, 720);
    w.settle();
    w.push(detailsSessionReply("ACTIVE", detailsEvents(3)));
    w.press("diagnosticsDisclosure");
    ASSERT_TRUE(w.visible("dnsActivityPanel"));
    for (const QString& panel : {QStringLiteral("devicePassport"), QStringLiteral("diagnosticsDisclosure")}) {
        ASSERT_TRUE(testing::scrollWindowItemIntoView(w.app->engine(), "detailsScroll", panel));
        for (const std::string& fault : testing::windowLayoutFaults(w.app->window()))
            ADD_FAILURE() << panel.toStdString() << ": " << fault;
    }
}

// Each legacy line keeps its own row while it stays in the helper's window,
// a repeat as its text's next occurrence: as the window moves on, the rows
// of the lines still in it are the same rows, where they were.
TEST(SessionDetailsWindow, ALegacyLineKeepsItsRowWhileItStaysInTheWindow) {
    DetailsWindow w;
    w.expand();
    const auto lineRow = [&](const std::string& text, int occurrence) -> QObject* {
        int seen = 0;
        for (int i = 0; i < 10; ++i)
            if (QObject* row = w.find("dnsLegacyLine-" + QString::number(i)); row && w.text("dnsLegacyLine-" + QString::number(i)) == text)
                if (++seen == occurrence) return row;
        return nullptr;
    };
    w.push(detailsSessionReply("ACTIVE", {}, {"one", "two", "two", "three"}));
    QObject* secondTwo = lineRow("two", 2);
    QObject* three = lineRow("three", 1);
    ASSERT_TRUE(secondTwo && three);
    w.push(detailsSessionReply("ACTIVE", {}, {"two", "two", "three", "four"}));
    EXPECT_EQ(lineRow("two", 2), secondTwo);
    EXPECT_EQ(lineRow("three", 1), three);
    EXPECT_EQ(w.text("dnsLegacyLine-0"), "two");
    EXPECT_EQ(w.text("dnsLegacyLine-3"), "four");
    EXPECT_EQ(w.find("dnsLegacyLine-4"), nullptr);
}

TEST(SessionDetailsWindow, Screenshots) {
    {
        DetailsWindow w;
        w.expand();
        w.push(detailsSessionReply("ACTIVE", detailsEvents(200), {}, {"10.0.0.9", "10.0.0.10", "17.253.1.1"}));
        EXPECT_EQ(w.text("dnsPermittedHeader"), "3 published");
        w.press("dnsRow-0");
        w.screenshot("details-active-200");
        w.screenshotAt("dnsTable", "details-active-200-table");
        w.press("dnsLiveFollow");
        w.push(detailsSessionReply("ACTIVE", detailsEvents(20)));
        w.screenshot("details-paused");
    }
    {
        // An older helper's raw lines: repeats each shown, each held to one
        // line, a long one ending where the area does.
        DetailsWindow w;
        w.expand();
        std::vector<std::string> lines{"legacy allowed a.example", "legacy allowed a.example"};
        for (int i = 0; i < 40; ++i) lines.push_back("2025-01-31T10:00:" + std::to_string(10 + i) + "Z qname=host" + std::to_string(i) + ".example action=allow");
        lines.push_back("2025-01-31T10:01:00Z event=query action=refuse qname=" + std::string(120, 'x') + ".example reason=not-allowed");
        w.push(detailsSessionReply("ACTIVE", {}, lines));
        EXPECT_EQ(w.text("dnsLegacyLine-0"), "legacy allowed a.example");
        EXPECT_EQ(w.text("dnsLegacyLine-1"), "legacy allowed a.example");
        auto* area = w.item("dnsLegacyLines");
        ASSERT_NE(area, nullptr);
        EXPECT_GE(area->height(), 110);
        EXPECT_LE(area->height(), 220);
        EXPECT_GT(area->property("contentHeight").toDouble(), area->height());
        EXPECT_LE(area->property("contentWidth").toDouble(), area->width());
        area->setProperty("contentY", area->property("contentHeight").toDouble() - area->height());
        w.settle();
        QObject* longest = w.find("dnsLegacyLine-42");
        ASSERT_NE(longest, nullptr);
        EXPECT_EQ(longest->property("lineCount").toInt(), 1);
        EXPECT_TRUE(longest->property("truncated").toBool());
        EXPECT_LE(longest->property("width").toDouble(), area->width());
        area->setProperty("contentY", 0);
        w.settle();
        w.screenshot("details-legacy");
        w.screenshotAt("dnsLegacyCaption", "details-legacy-lines");
    }
    {
        // A session started from this window keeps its profile's effect card.
        DetailsWindow w;
        w.pick("profilePicker", "local-network-rfc1918");
        w.click("startSessionButton");
        w.click("alertPrimary");
        w.helper.connections.back()->reply(bytes(detailsSessionReply("ACTIVE", detailsEvents(3))));
        w.settle();
        ASSERT_TRUE(w.visible("profileEffectCard"));
        EXPECT_EQ(w.text("effectModeChip"), "LOCAL ONLY");
        w.screenshot("details-profile-effect");
        w.screenshotAt("profileEffectCard", "details-profile-effect-card");
    }
    {
        DetailsWindow w;
        w.push(detailsSessionReply("FAILED", detailsEvents(4)));
        EXPECT_TRUE(w.visible("recoveryCard"));
        w.screenshot("details-previous-recovery");
    }
}

// ---- The keyboard alone, and the window at a glance ----

// The menu bar's menu whose title reads `title`, or null.
QObject* menuTitled(QQuickWindow* window, const QString& title) {
    auto* bar = window->property("menuBar").value<QQuickItem*>();
    QObject* found = nullptr;
    std::function<void(QQuickItem*)> look = [&](QQuickItem* item) {
        if (item->inherits("QQuickMenuBarItem"))
            if (auto* menu = item->property("menu").value<QObject*>(); menu && menu->property("title").toString().remove('&') == title)
                found = menu;
        for (QQuickItem* child : item->childItems()) look(child);
    };
    if (bar) look(bar);
    return found;
}

void activate(QQuickWindow* window) {
    window->requestActivate();
    (void)QTest::qWaitForWindowActive(window, 2000);
}

// The start-up guide holds the keyboard as an alert does: Tab and Shift+Tab
// go round its own controls, never into the pickers behind it, and Escape
// closes it as its close button does, the launch switch left as it was.
TEST(ConsoleWindow, TheGuideKeepsTheKeyboardAndEscapeClosesIt) {
    Window w(true);
    w.ready();
    QQuickWindow* window = w.app->window();
    activate(window);
    ASSERT_TRUE(w.visible("startupGuide"));
    QQuickItem* card = w.item("guideCard");
    ASSERT_NE(card, nullptr);
    w.item("guideReady")->forceActiveFocus(Qt::TabFocusReason);
    w.settle();
    std::vector<std::string> forward;
    for (int i = 0; i < 5; ++i) {
        w.key(window, Qt::Key_Tab);
        forward.push_back(focusedName(window));
        EXPECT_TRUE(window->activeFocusItem() && testing::isDescendantOf(window->activeFocusItem(), card))
            << "Tab left the guide for " << forward.back();
    }
    EXPECT_EQ(forward, (std::vector<std::string>{"guideClose", "guideOpenSettings", "guideDontShow", "guideReady", "guideClose"}));
    w.key(window, Qt::Key_Backtab);
    EXPECT_EQ(focusedName(window), "guideReady");
    EXPECT_GT(testing::saveWindowScreenshot(window, std::string(VESK_WINDOW_SCREENSHOT_DIR) + "/startup-guide-keyboard-focus.png"), 8u);
    // The space bar on the focused control of the guide acts there, and only there.
    const std::string profile = w.model().profileID();
    w.item("guideDontShow")->forceActiveFocus(Qt::TabFocusReason);
    w.key(window, Qt::Key_Space);
    EXPECT_TRUE(w.visible("startupGuide"));
    EXPECT_EQ(w.model().profileID(), profile);
    EXPECT_FALSE(w.item("profilePicker")->property("popup").value<QObject*>()->property("visible").toBool());
    const bool launchSwitch = w.defaults.boolValue(ConsoleApplication::showStartupGuideKey).value_or(true);
    w.key(window, Qt::Key_Escape);
    EXPECT_FALSE(w.visible("startupGuide"));
    EXPECT_EQ(w.defaults.boolValue(ConsoleApplication::showStartupGuideKey).value_or(true), launchSwitch);
    // Closed, it leaves the keyboard to the window.
    w.key(window, Qt::Key_Tab);
    EXPECT_NE(window->activeFocusItem(), nullptr);
}

// The sheets close on Escape where they have a cancel: the persistent log's
// Close, the clear-data confirmation's Cancel (which clears nothing).
TEST(ConsoleWindow, EscapeClosesTheLogSheetAndCancelsTheClearDataSheet) {
    Window w(false, true);
    w.ready();
    // The sheet, shown, gets Escape.
    const auto escape = [&](const QString& name) {
        w.settle();
        auto* sheet = qobject_cast<QQuickWindow*>(w.find(name));
        ASSERT_TRUE(sheet && sheet->isVisible()) << name.toStdString();
        activate(sheet);
        w.key(sheet, Qt::Key_Escape);
    };
    w.model().appendSessionLog("TEST", "A line.");
    w.app->adapter().perform("showSessionLog");
    escape("sessionLogSheet");
    EXPECT_FALSE(w.model().showingSessionLog());
    w.push(replyJson("STATUS", "COMPLETED", sessionJson("vesk-c", "STOPPED", true, "Stopped")));
    ASSERT_TRUE(w.model().canClearDisplayedSessionData());
    w.app->adapter().performMenu("clearSessionData");
    escape("clearSessionDataSheet");
    EXPECT_FALSE(w.model().showingClearSessionDataConfirmation());
    EXPECT_TRUE(w.model().sessionSnapshot().has_value());
}

// F10 opens the menu bar's first menu; Alt and the underlined letter of a
// menu's title open that menu, and the arrows and Return run its commands.
TEST(ConsoleWindow, F10AndEachMenusMnemonicOpenTheMenus) {
    Window w;
    w.ready();
    QQuickWindow* window = w.app->window();
    activate(window);
    QObject* application = menuTitled(window, "VESK Davurero");
    QObject* file = menuTitled(window, "File");
    QObject* help = menuTitled(window, "Help");
    ASSERT_TRUE(application && file && help);
    w.key(window, Qt::Key_F10);
    EXPECT_TRUE(application->property("visible").toBool()) << "F10 opened no menu";
    EXPECT_GT(testing::saveWindowScreenshot(window, std::string(VESK_WINDOW_SCREENSHOT_DIR) + "/menu-opened-by-f10.png"), 8u);
    w.key(window, Qt::Key_Escape);
    EXPECT_FALSE(application->property("visible").toBool());
    for (const auto& [menu, key] : {std::pair{application, Qt::Key_V}, std::pair{file, Qt::Key_F}, std::pair{help, Qt::Key_H}}) {
        QTest::keyClick(window, key, Qt::AltModifier);
        w.settle();
        EXPECT_TRUE(menu->property("visible").toBool()) << menu->property("title").toString().toStdString() << " did not open on its mnemonic";
        w.key(window, Qt::Key_Escape);
        EXPECT_FALSE(menu->property("visible").toBool());
    }
    // Help's one command from the keyboard alone.
    QTest::keyClick(window, Qt::Key_H, Qt::AltModifier);
    w.settle();
    w.key(window, Qt::Key_Down);
    w.key(window, Qt::Key_Return);
    EXPECT_TRUE(testing::waitInWindow([&] { return w.visible("startupGuide"); }, 2));
}

// The DNS table is one Tab stop however many rows it holds: from the search
// field the focus takes the table once and leaves it for what follows, at
// most three presses in all. In the table the arrows move a
// framed focus from row to row, Home, End and the page keys by the page, and
// Space or Return show the focused row's detail.
TEST(SessionDetailsWindow, TheTableIsOneTabStopAndItsKeysMoveAFramedFocus) {
    DetailsWindow w;
    w.expand();
    w.push(detailsSessionReply("ACTIVE", detailsEvents(200)));
    QQuickWindow* window = w.app->window();
    window->resize(1100, 720);
    w.settle();
    activate(window);
    QQuickItem* rows = w.item("dnsRows");
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->property("count").toInt(), 200);
    w.item("dnsSearchInput")->forceActiveFocus(Qt::TabFocusReason);
    w.settle();
    std::vector<std::string> stops;
    int inTable = 0;
    for (int press = 0; press < 8; ++press) {
        w.key(window, Qt::Key_Tab);
        QQuickItem* focused = window->activeFocusItem();
        ASSERT_NE(focused, nullptr);
        stops.push_back(focusedName(window));
        if (testing::isDescendantOf(focused, w.item("dnsTable"))) ++inTable;
        else if (inTable) break;
    }
    std::string listed;
    for (const std::string& stop : stops) listed += " " + stop;
    EXPECT_EQ(inTable, 1) << listed;
    // The table, and the control after it.
    EXPECT_LE(stops.size(), 3u) << listed;
    EXPECT_FALSE(stops.empty() || testing::isDescendantOf(window->activeFocusItem(), w.item("dnsTable"))) << listed;

    // Back into the table: its first row has the focus, framed.
    w.key(window, Qt::Key_Backtab);
    ASSERT_TRUE(testing::isDescendantOf(window->activeFocusItem(), w.item("dnsTable"))) << focusedName(window);
    // Shift+Tab goes on back the way Tab came: the search field, then the live switch.
    w.key(window, Qt::Key_Backtab);
    EXPECT_EQ(focusedName(window), "dnsSearchInput");
    w.key(window, Qt::Key_Backtab);
    EXPECT_EQ(focusedName(window), "dnsLiveFollow");
    w.key(window, Qt::Key_Tab);
    w.key(window, Qt::Key_Tab);
    ASSERT_TRUE(testing::isDescendantOf(window->activeFocusItem(), w.item("dnsTable"))) << focusedName(window);
    const auto rowBox = [&](int position) {
        QQuickItem* row = w.item("dnsRow-" + QString::number(position));
        return row ? row->mapRectToScene(QRectF(0, 0, std::min(row->width(), rows->width()), row->height())).toAlignedRect()
                   : QRect();
    };
    const auto framed = [&](int position) {
        const QRect box = rowBox(position).adjusted(-1, -1, 1, 1) & QRect(0, 0, window->width(), window->height());
        if (box.isEmpty()) return false;
        const QImage focused = window->grabWindow().copy(box);
        // The same rows with the focus in the search field.
        w.item("dnsSearchInput")->forceActiveFocus(Qt::OtherFocusReason);
        w.settle();
        const QImage unfocused = window->grabWindow().copy(box);
        rows->forceActiveFocus(Qt::OtherFocusReason);
        w.settle();
        return focused != unfocused;
    };
    EXPECT_TRUE(framed(0)) << "the first row shows no focus";
    w.key(window, Qt::Key_Down);
    EXPECT_EQ(rows->property("currentIndex").toInt(), 1);
    EXPECT_TRUE(framed(1)) << "Down showed no frame on the next row";
    EXPECT_GT(testing::saveWindowScreenshot(window, std::string(VESK_WINDOW_SCREENSHOT_DIR) + "/details-table-keyboard-focus.png"), 8u);
    EXPECT_FALSE(framed(0)) << "the row left keeps its frame";
    w.key(window, Qt::Key_PageDown);
    const int page = rows->property("currentIndex").toInt();
    EXPECT_GT(page, 3);
    EXPECT_LT(page, 199);
    w.key(window, Qt::Key_End);
    EXPECT_EQ(rows->property("currentIndex").toInt(), 199);
    EXPECT_TRUE(framed(199)) << "the last row, reached by End, is out of view or unframed";
    w.key(window, Qt::Key_PageUp);
    EXPECT_LT(rows->property("currentIndex").toInt(), 199);
    w.key(window, Qt::Key_Home);
    EXPECT_EQ(rows->property("currentIndex").toInt(), 0);
    w.key(window, Qt::Key_Down);
    w.key(window, Qt::Key_Return);
    ASSERT_TRUE(w.visible("dnsEventDetail"));
    // Newest first: the second row is the event before the last.
    EXPECT_NE(w.text("dnsDetailLine-1").find("host198.example"), std::string::npos) << w.text("dnsDetailLine-1");
    w.key(window, Qt::Key_Down);
    w.key(window, Qt::Key_Space);
    EXPECT_EQ(rows->property("currentIndex").toInt(), 2);
    EXPECT_NE(w.text("dnsDetailLine-1").find("host197.example"), std::string::npos) << w.text("dnsDetailLine-1");
}

// The decision reads whole in its cell at the window's narrowest and at a
// wide screen's width: the short word, never an ellipsis; the long label is
// the selected row's detail.
TEST(SessionDetailsWindow, TheDecisionCellHoldsItsWordWholeAtEveryWidth) {
    DetailsWindow w;
    w.expand();
    w.push(detailsSessionReply("ACTIVE", detailsEvents(8)));
    const std::set<std::string> words{"Allowed", "Blocked", "Observed", "Error"};
    for (const QSize size : {QSize(760, 560), QSize(1920, 1080)}) {
        w.app->window()->resize(size);
        w.settle();
        for (int position = 0; position < 4; ++position) {
            QQuickItem* row = w.item("dnsRow-" + QString::number(position));
            ASSERT_NE(row, nullptr);
            std::vector<QQuickItem*> cells;
            std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
                if (item->inherits("QQuickText")) cells.push_back(item);
                for (QQuickItem* child : item->childItems()) collect(child);
            };
            collect(row);
            ASSERT_EQ(cells.size(), 8u);
            QQuickItem* decision = cells[4];
            const std::string text = decision->property("text").toString().toStdString();
            EXPECT_FALSE(decision->property("truncated").toBool()) << size.width() << ": \"" << text << "\" is cut";
            EXPECT_TRUE(words.count(text)) << size.width() << ": \"" << text << "\"";
        }
    }
    w.press("dnsRow-1");
    EXPECT_NE(w.text("dnsDetailLine-1").find("host6.example \u2192 Observed, not permitted (OBSERVED)"), std::string::npos)
        << w.text("dnsDetailLine-1");
    w.app->window()->resize(1920, 1080);
    w.settle();
    ASSERT_TRUE(testing::scrollWindowItemIntoView(w.app->engine(), "detailsScroll", "dnsTable"));
    EXPECT_GT(testing::saveWindowScreenshot(w.app->window(), std::string(VESK_WINDOW_SCREENSHOT_DIR) + "/details-decisions-1920.png"), 8u);
    for (const std::string& fault : testing::windowLayoutFaults(w.app->window())) ADD_FAILURE() << "1920: " << fault;
}

// After an emergency isolation the window says, until the next session
// starts, that it was asked for and how it ended, in the helper's words,
// through the helper's later state updates (ten seconds of them) and
// a restart of the subscription alike.
// Session `id` running, the operator's emergency isolation, and the helper's `answer` to it.
void isolate(Window& w, const std::string& id, const std::string& answer) {
    w.ready();
    w.push(replyJson("STATUS", "COMPLETED", sessionJson(id, "ACTIVE", false, "Controlled path active")));
    w.click("emergencyIsolationButton");
    ASSERT_EQ(w.sentOneShots().back(), OperatorHelperOperation::emergencyIsolation);
    w.helper.connections.back()->reply(bytes(answer));
    w.settle();
}

TEST(ConsoleWindow, AnEmergencyIsolationStaysNamedUntilTheNextSessionStarts) {
    Window w;
    isolate(w, "vesk-e",
            replyJson("EMERGENCY_ISOLATION", "COMPLETED",
                      R"("sessionID":"vesk-e",)" + sessionJson("vesk-e", "STOPPED", true, "Emergency isolation completed; teardown verified."),
                      "Emergency isolation completed."));
    const auto notice = [&] { return w.visible("emergencyIsolationNotice") ? w.text("emergencyIsolationNoticeText") : std::string(); };
    EXPECT_NE(notice().find("Emergency isolation"), std::string::npos) << notice();
    // The helper's state as it pushes it over the next ten seconds: the
    // ordinary stopped session, then no session at all.
    for (int second = 0; second < 10; ++second)
        w.push(replyJson("STATUS", "COMPLETED", sessionJson("vesk-e", "STOPPED", true, "Controlled session stopped."),
                         "Status read."));
    w.push(replyJson("STATUS", "COMPLETED", "", "No controlled session is active."));
    const std::string later = notice();
    EXPECT_NE(later.find("Emergency isolation was requested"), std::string::npos) << later;
    EXPECT_NE(later.find("vesk-e"), std::string::npos) << later;
    EXPECT_NE(later.find("Emergency isolation completed."), std::string::npos) << later;
    w.screenshot("overview-after-emergency-isolation");
    w.click("tab-sessionDetails");
    EXPECT_TRUE(w.visible("detailsEmergencyIsolationNotice"));
    w.click("tab-overview");
    // The next session's start clears it.
    w.click("startSessionButton");
    w.click("alertPrimary");
    EXPECT_FALSE(w.visible("emergencyIsolationNotice"));
}

// An isolation the helper could not finish says so, with the helper's words.
TEST(ConsoleWindow, AnEmergencyIsolationThatFailedSaysHowItEnded) {
    Window w;
    isolate(w, "vesk-f",
            replyJson("EMERGENCY_ISOLATION", "FAILED",
                      sessionJson("vesk-f", "MANUAL_RECOVERY_REQUIRED", false, "Teardown could not be verified."),
                      "Emergency isolation could not verify the teardown."));
    for (int second = 0; second < 10; ++second)
        w.push(replyJson("STATUS", "COMPLETED", sessionJson("vesk-f", "MANUAL_RECOVERY_REQUIRED", false, "Recovery required."),
                         "Status read."));
    const std::string text = w.visible("emergencyIsolationNotice") ? w.text("emergencyIsolationNoticeText") : "";
    EXPECT_NE(text.find("FAILED: Emergency isolation could not verify the teardown."), std::string::npos) << text;
    w.screenshot("overview-after-failed-emergency-isolation");
}

// ---- The assembled bundle ----

// The bundle the build assembled carries its notices, naming every library
// its console links, and a build date: the about panel's version is whole
// and Third-Party Notices opens the bundle's file.
TEST(ConsoleBundle, CarriesTheNoticesOfWhatItsConsoleLinksAndItsBuildDate) {
    const std::string bundlePath =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path().string() +
        "/VeskDivezerava.app";
    if (!std::filesystem::exists(bundlePath + "/Contents/Info.plist")) GTEST_SKIP() << "the console bundle is not built";
    const DirectoryApplicationBundle bundle(bundlePath);
    const auto notices = bundle.resourcePath("THIRD_PARTY_NOTICES", "md");
    ASSERT_TRUE(notices);
    QFile file(QString::fromStdString(*notices));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string text = file.readAll().toStdString();

    // Each library the console needs, by the notices' heading that names it;
    // one the table does not know is one the notices may leave out.
    const std::vector<std::pair<std::string, std::string>> named{
        {"libQt6", "### Qt 6"}, {"libcrypto.so", "### OpenSSL 3"}, {"libicu", "### ICU"}, {"libyaml", "### LibYAML"},
        {"libGLX.so", "### libglvnd"}, {"libOpenGL.so", "### libglvnd"}, {"libc.so", "### The GNU C Library"},
        {"libm.so", "### The GNU C Library"}, {"libresolv.so", "### The GNU C Library"},
        {"libstdc++.so", "the GCC runtime"}, {"libgcc_s.so", "the GCC runtime"}};
    const CommandResult dynamic = PosixToolRunner().run("/usr/bin/readelf", {"-d", bundlePath + "/Contents/MacOS/VeskDivezerava"});
    ASSERT_EQ(dynamic.status, 0) << dynamic.output;
    static const QRegularExpression needed(QStringLiteral(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])"));
    int libraries = 0;
    for (auto match = needed.globalMatch(QString::fromStdString(dynamic.output)); match.hasNext();) {
        const std::string library = match.next().captured(1).toStdString();
        ++libraries;
        const auto entry = std::find_if(named.begin(), named.end(), [&](const auto& n) { return library.starts_with(n.first); });
        if (entry == named.end()) {
            ADD_FAILURE() << library << " is linked but not in the notices";
            continue;
        }
        EXPECT_NE(text.find(entry->second), std::string::npos) << library;
    }
    EXPECT_GT(libraries, 5);
    EXPECT_NE(text.find("### JSON for Modern C++ (nlohmann/json)"), std::string::npos);
    EXPECT_NE(text.find("### dnsmasq (`Contents/Resources/VeskRuntime/bootpd`)"), std::string::npos);

    const auto date = bundle.infoString("VeskBuildDate");
    ASSERT_TRUE(date);
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}$)")).match(QString::fromStdString(*date)).hasMatch()) << *date;

    testing::TemporaryDirectory folder;
    FakeHelperConnector helper;
    InMemoryUserDefaults defaults;
    defaults.setBool(ConsoleApplication::showStartupGuideKey, false);
    ScriptedWorkspace workspace;
    ConsoleApplication app(helper, defaults, folder.path(), &workspace, nullptr, ConsoleDesktop{&bundle});
    ASSERT_TRUE(app.show());
    app.adapter().performMenu("about");
    testing::settleWindow();
    EXPECT_EQ(testing::windowText(app.engine(), "aboutVersion"),
              "Version " + *bundle.infoString("CFBundleShortVersionString") + " (build " + *bundle.infoString("CFBundleVersion") +
                  ") \u00b7 " + *date);
    app.adapter().perform("closeAbout");
    // The notices in the console's own sheet, scrolled with its bar shown,
    // every heading of the document there; its screenshot for a person to read.
    app.adapter().performMenu("thirdPartyNotices");
    testing::settleWindow();
    EXPECT_FALSE(testing::findWindowObject(app.engine(), "errorDialog")->property("visible").toBool());
    auto* sheet = qobject_cast<QQuickWindow*>(testing::findWindowObject(app.engine(), "noticesSheet"));
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_EQ(testing::windowText(app.engine(), "noticesBlock-0"), "Third-party notices");
    auto* bar = qobject_cast<QQuickItem*>(testing::findWindowObject(app.engine(), "noticesScrollBar"));
    EXPECT_TRUE(bar && testing::showsScrollBar(bar));
    std::string shown;
    for (int i = 0; QObject* block = testing::findWindowObject(app.engine(), "noticesBlock-" + QString::number(i)); ++i)
        shown += "\n" + block->property("text").toString().toStdString();
    for (const auto& [library, heading] : named)
        if (heading.starts_with("### ")) {
            EXPECT_NE(shown.find("\n" + heading.substr(4)), std::string::npos) << heading;
        }
    EXPECT_GT(testing::saveWindowScreenshot(sheet, std::string(VESK_WINDOW_SCREENSHOT_DIR) + "/third-party-notices.png"), 8u);
    for (const std::string& fault : testing::windowLayoutFaults(sheet)) ADD_FAILURE() << "notices: " << fault;
}

// What the window shows over a helper on `socketPath`, once a reply or a
// failure has arrived: helper row | Mac card | whether the unavailable card shows.
std::string windowOverHelper(const std::string& socketPath) {
    testing::TemporaryDirectory folder;
    InMemoryUserDefaults defaults;
    defaults.setBool(ConsoleApplication::showStartupGuideKey, false);
    ScriptedWorkspace workspace;
    UnixHelperConnector connector(socketPath);
    std::string result;
    {
        ConsoleApplication app(connector, defaults, folder.path(), &workspace);
        if (!app.show()) return "no window";
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000 && app.model().isConnectingToHelper()) QTest::qWait(20);
        QTest::qWait(200);
        const QVariantMap view = app.adapter().view();
        const QVariantMap sidebar = view["sidebar"].toMap();
        const QVariantMap overview = view["overview"].toMap();
        const QVariantList firstRow = overview["readinessRows"].toMap()["firstRow"].toList();
        result = sidebar["helperRow"].toMap()["text"].toString().toStdString() + "|" +
                 firstRow.value(0).toMap()["detail"].toString().toStdString() + "|" +
                 (overview.contains("helperUnavailableCard") && !overview["helperUnavailableCard"].isNull() ? "card" : "no card");
    }
    return result;
}

TEST(ConsoleWindowHelper, WithoutAHelperTheWindowShowsItUnreachable) {
    testing::TemporaryDirectory directory;
    EXPECT_EQ(windowOverHelper(directory.file("absent.sock")),
              "Helper not installed/reachable|Unknown \u2014 helper unavailable|card");
}

// The console program as a new account's desktop starts it: a home with
// nothing under it, no XDG folders named. It makes its own folders,
// owner-only, and starts with no error in the window.
TEST(ConsoleWindowHelper, UnderAFreshAccountTheProgramStartsWithoutAnError) {
    testing::TemporaryDirectory directory;
    const std::string home = directory.file("home");
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    // The account's variables, as the desktop sets them, for this test alone.
    struct Variables {
        std::vector<std::pair<const char*, std::optional<std::string>>> saved;
        explicit Variables(std::initializer_list<const char*> names) {
            for (const char* name : names) {
                const char* value = std::getenv(name);
                saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            }
        }
        ~Variables() {
            for (const auto& [name, value] : saved) value ? (void)::setenv(name, value->c_str(), 1) : (void)::unsetenv(name);
        }
    } variables{"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    ScriptedWorkspace workspace;
    ConsoleProgramOptions options;
    options.helperSocket = directory.file("absent.sock");
    options.workspace = &workspace;
    {
        ConsoleProgram program(options);
        ConsoleApplication& app = program.application();
        ASSERT_TRUE(app.show());
        ASSERT_TRUE(testing::waitInWindow([&] { return app.model().helperConnectionFailureMessage().has_value(); }, 20));
        EXPECT_EQ(app.model().profileImportStatus(), std::nullopt);
        QObject* status = testing::findWindowObject(app.engine(), "profileImportStatus");
        ASSERT_NE(status, nullptr);
        EXPECT_FALSE(status->property("visible").toBool());
        EXPECT_TRUE(app.model().signedProfileCatalog().isAvailable());
        // The guide's switch, once written, goes to the defaults under the config home.
        app.adapter().perform("setDontShowGuide", "true");
        testing::settleWindow();
    }
    for (const std::string& folder : {home + "/.local", home + "/.local/share", home + "/.local/share/VESK Davurero",
                                      home + "/.local/share/VESK Davurero Profiles", home + "/.config",
                                      home + "/.config/VESK Davurero"}) {
        struct stat status {};
        ASSERT_EQ(::lstat(folder.c_str(), &status), 0) << folder;
        EXPECT_EQ(status.st_mode & 07777, 0700u) << folder;
    }
}

TEST(ConsoleWindowHelper, ARealHelpersPreflightReachesTheWindow) {
    if (::geteuid() != 0 || !std::filesystem::exists(testing::builtHelperDaemon()))
        GTEST_SKIP() << "needs root and the built helper daemon";
    testing::TemporaryDirectory directory;
    testing::HelperDaemonProcess helper(directory.path());
    ASSERT_TRUE(helper.listening());
    // The helper accepts only a console inside a root-owned application bundle.
    const CommandResult result = testing::runAsSealedConsole({{"VESK_WINDOW_TEST_HELPER", helper.socketPath()}});
    // The last line is the report; Qt may write notes before it.
    std::string output = result.output;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    output = output.substr(output.rfind('\n') == std::string::npos ? 0 : output.rfind('\n') + 1);
    EXPECT_EQ(output.substr(0, output.find('|')), "Helper connected") << output;
    // The Mac card shows the preflight's verdict, not a waiting text.
    EXPECT_TRUE(output.find("|Ready|no card") != std::string::npos ||
                output.find("|Review required|no card") != std::string::npos)
        << output;
}

}  // namespace
}  // namespace vesk

// The sanitizer tree's leak report leaves out what Qt and the system
// libraries it loads keep until the process ends; this project's own
// allocations are still reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6Core.so\nleak:libQt6Gui.so\nleak:libQt6Qml.so\nleak:libQt6QmlModels.so\nleak:libQt6Quick.so\n"
           "leak:libQt6QuickControls2\nleak:libQt6QuickTemplates2.so\nleak:libQt6OpenGL.so\nleak:libqoffscreen.so\n"
           "leak:libfontconfig.so\nleak:libfreetype.so\nleak:libglib-2.0.so\nleak:libEGL\nleak:libGLX\nleak:libdbus-1.so\n";
}

namespace vesk {
int runLiveSessionWindowIfAsked();
int runInstallWindowIfAsked();
int runInstalledProductWindowIfAsked();
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    // Run without a login session (the build lists the tests, a root shell
    // runs them), Qt falls back to a runtime folder of its own below /tmp and
    // warns of it on standard error: that folder is named to it beforehand,
    // where it is this user's alone.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        if (const passwd* user = ::getpwuid(::getuid())) {
            const std::string folder = QDir::tempPath().toStdString() + "/runtime-" + user->pw_name;
            ::mkdir(folder.c_str(), 0700);
            struct stat status {};
            if (::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid() &&
                (status.st_mode & 07777) == 0700)
                qputenv("XDG_RUNTIME_DIR", folder.c_str());
        }
    }
    QGuiApplication application(argc, argv);
    // Run from a sealed bundle by the live-session test: drive the window through a session and report.
    if (const int status = vesk::runLiveSessionWindowIfAsked(); status >= 0) std::_Exit(status);
    // Run from the installed console bundle by the installation test: install, connect, remove and report.
    if (const int status = vesk::runInstallWindowIfAsked(); status >= 0) std::_Exit(status);
    // Run by the operator from the installed bundle: install the helper, run and recover a session, remove it.
    if (const int status = vesk::runInstalledProductWindowIfAsked(); status >= 0) std::_Exit(status);
    // Run from a sealed bundle by the real-helper test: show the window over that helper and report.
    if (const char* socketPath = std::getenv("VESK_WINDOW_TEST_HELPER")) {
        std::printf("%s\n", vesk::windowOverHelper(socketPath).c_str());
        std::fflush(stdout);
        std::_Exit(0);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Clicks as intents over a real view model on the fake helper channel.

#include "VeskDivezerava/presentation/ConsoleController.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "VeskDivezerava/core/testing/ConsoleTestSupport.hpp"
#include "VeskDivezerava/presentation/DNSActivityList.hpp"
#include "platform/bundle/testing/TemporaryApplicationBundle.hpp"
#include "platform/filepicker/testing/FakeFileAccess.hpp"
#include "platform/helperinstaller/testing/FakeHelperInstaller.hpp"
#include "platform/workspace/testing/ScriptedWorkspace.hpp"

namespace vesk {
namespace {

using testing::Console;
using testing::decodedReply;
using testing::preflightJson;
using testing::replyJson;
using testing::sessionJson;

// Member order matters here: `model` is bound by `open`, which needs a finished `console`, and
// `controller` is built last because it takes references to `model` and `workspace`. The switch
// callback captures `this`, so a copied or moved fixture would still push into the old object's
// `storedSwitch`.
struct Fixture {
    Console console;
    OperatorSessionViewModel& model;
    ScriptedWorkspace workspace;
    // The values the controller handed to its launch-switch callback, in order of the calls. They
    // say whether the guide is shown, so they are the inverse of the "don't show" checkbox.
    std::vector<bool> storedSwitch;
    ConsoleController controller;

    // Picks the console with or without a log, and passes `guide` on to the controller. The
    // environment stops after the callback, so `application`, `filePicker` and `clipboard` stay
    // null. Tests that need a menu or a picker build a second controller over the same model. A
    // given `installer` is held by pointer and has to outlive the fixture.
    explicit Fixture(bool log = false, StartupGuideFlags guide = {}, HelperInstaller* installer = nullptr)
        : model(open(log, installer)),
          controller({model, workspace, [this](bool on) { storedSwitch.push_back(on); }}, guide) {}
    // Runs inside the constructor's initializer list, before `controller` exists, so it may touch
    // nothing but `console`. The installer is stored before opening, so it is in place by the time
    // the view model is handed back.
    OperatorSessionViewModel& open(bool log, HelperInstaller* installer) {
        console.helperInstaller = installer;
        return log ? console.openWithLog() : console.open();
    }

    // Hands a decoded reply straight to the model without going through the helper channel, so it
    // adds no request to what `sent` returns. The `modelChanged` call stands in for the window,
    // which makes it after a published change; without it the controller would not notice a new
    // session identifier.
    void apply(const std::string& json) {
        model.apply(decodedReply(json));
        controller.modelChanged();
    }
    // Helper connected with a ready Mac and en7 chosen.
    void ready() {
        // `preflightJson` takes the interface as JSON text, so the quotes inside the raw string
        // belong to the argument.
        apply(replyJson("PREFLIGHT", "COMPLETED", preflightJson(R"("en7")")));
        model.setSelectedInterface("en7");
    }
    // The whole presentation as one JSON text. Two states can be compared with a single string
    // comparison, and a phrase can be searched for in all fields at once. The width is the 900 the
    // other tests use, so layout does not differ between them.
    std::string presented() const { return *json::encode(controller.presentation(900)); }
    // The operations that reached the fake channel, read back from the bytes written to each
    // connection, in the order the connections were opened. A connection whose bytes do not decode
    // as a strict request adds nothing, so comparing with a one-element vector proves that exactly
    // one readable request was made.
    std::vector<OperatorHelperOperation> sent() {
        std::vector<OperatorHelperOperation> operations;
        for (const auto& connection : console.helper.connections) {
            auto request = OperatorHelperRequest::decodeStrict(std::string(connection->request.begin(), connection->request.end()));
            if (request) operations.push_back(request->operation());
        }
        return operations;
    }
};

// How often `text` occurs in everything the window is given to show.
std::size_t presentedCount(const Fixture& f, const std::string& text) {
    // The search runs over encoded JSON, so a phrase holding a quote or a backslash would have to
    // be passed in its escaped form to be found.
    const std::string all = f.presented();
    std::size_t count = 0;
    // The next search starts one character after the last match, not after its end, so overlapping
    // matches count too: "aa" occurs twice in "aaa".
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
}

TEST(ConsoleIntents, StartAsksFirstAndItsConfirmationSendsStartSession) {
    Fixture f;
    f.ready();
    f.controller.perform(ConsoleIntent::raiseStart);
    // Raising an action just parks it in the view model. The empty `sent` on the next line shows
    // that nothing goes to the helper before the confirmation.
    EXPECT_EQ(f.model.pendingConfirmation(), PendingOperatorAction::start());
    EXPECT_TRUE(f.sent().empty());
    f.controller.perform(ConsoleIntent::confirmAlert);
    EXPECT_FALSE(f.model.pendingConfirmation());
    // An ASSERT, because the request read below is taken from the last connection, and with
    // nothing sent there would be none to read.
    ASSERT_EQ(f.sent(), std::vector{OperatorHelperOperation::startSession});
    const auto& bytes = f.console.lastConnection().request;
    auto request = OperatorHelperRequest::decodeStrict(std::string(bytes.begin(), bytes.end()));
    // The test picks no profile, so this is the one the model already held, while "en7" is the
    // choice made in `ready`. Both are checked in the decoded bytes, not in the model, so they are
    // known to have reached the helper's side of the channel.
    EXPECT_EQ(request->profileID(), "first-forensic-profile");
    EXPECT_EQ(request->interfaceName(), "en7");
    EXPECT_TRUE(f.model.isWorking());
    EXPECT_TRUE(f.model.isStartingControlledSession());
    // While working every session control is disabled.
    for (const auto& button : f.controller.presentation(900).sidebar.sessionControls) EXPECT_FALSE(button.enabled);
}

TEST(ConsoleIntents, HelperInstallAndRemovalAreTheViewModelsActions) {
    // Opened with a log, because the removal below is recognised by the line it writes there.
    Fixture f(true);
    f.model.applyHelperUnavailable(HelperFailure::connectionUnavailable());
    f.controller.modelChanged();
    // Without a bundle the view model's readiness is blocked, and the card says why.
    const auto readiness = f.model.helperInstallationReadiness();
    // The rest of the test rests on the readiness being blocked: the disabled button, the card's
    // message and the refusal further down. It therefore stops here if installation could be
    // requested.
    ASSERT_FALSE(readiness.canRequestInstallation());
    const auto card = f.controller.presentation(900).overview.helperUnavailableCard;
    ASSERT_TRUE(card);
    EXPECT_EQ(card->button.title, "Install helper");
    EXPECT_FALSE(card->button.enabled);
    // Compared with the readiness's own message and not with a literal, so the test holds the card
    // and the view model to the same wording, whatever that wording is.
    EXPECT_EQ(card->message, readiness.operatorMessage());
    EXPECT_EQ(f.controller.state().trustManifestVersion, f.model.profileTrustContext().manifestVersion);
    // The button is disabled, yet the intent is performed anyway. The refusal comes from the view
    // model: it puts the readiness message into `operatorMessage` and starts no work, so a click
    // that slips past a disabled control is still harmless.
    f.controller.perform(ConsoleIntent::installHelper);
    EXPECT_EQ(f.model.operatorMessage(), readiness.operatorMessage());
    EXPECT_FALSE(f.model.isWorking());

    // Removal asks first; its confirmation runs the view model's removal.
    ASSERT_TRUE(f.model.canRemoveHelper());
    f.controller.perform(ConsoleIntent::raiseRemoveHelper);
    // Checked between raising and confirming. Without this line, a removal that ran at the first
    // click would pass the test as well.
    EXPECT_EQ(f.model.sessionLogText().find("Remove privileged helper requested"), std::string::npos);
    f.controller.perform(ConsoleIntent::confirmAlert);
    EXPECT_NE(f.model.sessionLogText().find("[HELPER] Remove privileged helper requested by operator."),
              std::string::npos);
    EXPECT_FALSE(f.model.isWorking());
}

// A removal that fails leaves the helper installed: its error stays in a
// dialog until dismissed, and the console follows the helper again, its
// preflight first, so the helper's end afterwards shows as in any other run.
TEST(ConsoleIntents, AFailedRemovalShowsItsErrorAndTheConsoleFollowsTheHelperAgain) {
    // Declared before the fixture, which keeps a pointer to it, so that it is destroyed after the
    // fixture.
    FakeHelperInstaller installer;
    // The fake fails the step named here with `refusalError`. That text comes back further down as
    // the tail of the dialog's message, after the "was not removed: " prefix.
    installer.refusedStep = "remove";
    installer.refusalError = "systemctl failed: Unit file is masked.";
    Fixture f(false, {}, &installer);
    // Answers the numbered connection with a completed preflight naming one interface. The reply
    // reaches the model when the queue's due work runs, so `runDue` has to come before
    // `modelChanged`, which looks at the model as it then is.
    const auto answer = [&](std::size_t connection, const std::string& interface) {
        f.console.connection(connection).reply(testing::bytesOf(
            replyJson("PREFLIGHT", "COMPLETED", preflightJson("\"" + interface + "\""), "Read-only preflight completed.")));
        f.console.queue.runDue();
        f.controller.modelChanged();
    };
    f.model.startStateSubscription();
    answer(0, "en5");
    ASSERT_TRUE(f.model.hasStateSubscription());
    // The later indexes are relative to this count, taken once the first preflight was answered.
    // Connection `opened` is the new preflight after the refused removal, and `opened + 1` is the
    // connection opened when that one is answered.
    const std::size_t opened = f.console.helper.connections.size();

    f.controller.perform(ConsoleIntent::raiseRemoveHelper);
    f.controller.perform(ConsoleIntent::confirmAlert);
    // The removal is the last thing asked of the installer, so no further step was attempted after
    // the refusal.
    EXPECT_EQ(installer.calls.back(), (FakeHelperInstaller::Call{"remove", "com.tessaline.nodus.helper"}));
    const std::string failed = "VESK privileged helper was not removed: systemctl failed: Unit file is masked.";
    auto view = f.controller.presentation(900);
    ASSERT_TRUE(view.errorDialog);
    EXPECT_EQ(view.errorDialog->message, failed);
    f.controller.perform(ConsoleIntent::dismissError);
    EXPECT_FALSE(f.controller.presentation(900).errorDialog);

    // Followed again: what the helper answers now is what the window shows.
    ASSERT_EQ(f.console.helper.connections.size(), opened + 1);
    // Answers with "en6" where the first preflight said "en5". If the console still showed what it
    // knew before the removal, the `selectedInterface` check below would find "en5" and fail.
    answer(opened, "en6");
    ASSERT_EQ(f.console.helper.connections.size(), opened + 2);
    view = f.controller.presentation(900);
    EXPECT_EQ(view.sidebar.helperRow.text, "Helper connected");
    EXPECT_EQ(f.model.selectedInterface(), "en6");

    // The helper ends: shown unreachable, with none of its facts.
    f.console.connection(opened + 1).fail("closed");
    f.console.queue.runDue();
    f.controller.modelChanged();
    view = f.controller.presentation(900);
    EXPECT_EQ(view.sidebar.helperRow.text, "Helper not installed/reachable");
    ASSERT_TRUE(view.overview.helperUnavailableCard);
    // Losing the connection also withdraws what the helper had reported: the first readiness row
    // goes back to unknown and does not keep its last good value.
    EXPECT_EQ(view.overview.readinessRows.firstRow[0].detail, "Unknown \u2014 helper unavailable");
}

TEST(ConsoleMenu, TitlesShortcutsAndEnablingFollowTheApplicationModel) {
    Fixture f(true);
    DivezeravaApplicationModel application(f.model, f.console.defaults, nullptr);
    // A second controller over the fixture's model, this time with an application model. The
    // fixture's own controller has none and serves as the counterpart: its menu is empty and its
    // commands return false. The launch-switch callback is left empty, since nothing here sets
    // that switch.
    ConsoleController controller({f.model, f.workspace, {}, &application}, {});
    EXPECT_TRUE(f.controller.menu().empty());  // no application model, no menu
    EXPECT_FALSE(f.controller.performMenu("importProfile"));

    auto menu = controller.menu();
    // The menu is a map keyed by command name, so two commands sharing a name would collapse into
    // one entry and make this size smaller than the list of items.
    ASSERT_EQ(menu.size(), DivezeravaApplicationModel::menuItems().size());
    EXPECT_EQ(menu.at("importProfile").title, "Import Profile\u2026");
    // "Shift-Command-I" becomes "Shift+Ctrl+I": the order of the parts is kept, the separator
    // changes, and Command is written as Ctrl.
    EXPECT_EQ(menu.at("importProfile").shortcut, "Shift+Ctrl+I");
    EXPECT_EQ(menu.at("saveSessionEvidenceLog").shortcut, "Shift+Ctrl+S");
    EXPECT_EQ(menu.at("quit").shortcut, "Ctrl+Q");
    EXPECT_EQ(menu.at("gettingStarted").shortcut, "F1");
    EXPECT_EQ(menu.at("clearSessionData").shortcut, "Shift+Ctrl+K");
    EXPECT_EQ(menu.at("about").shortcut, "");
    EXPECT_TRUE(menu.at("enablePersistentSessionLog").isToggle);
    // The toggle reads as checked because the fixture was opened with its log.
    EXPECT_TRUE(menu.at("enablePersistentSessionLog").checked);

    // One model state, how to enter it, and whether three commands are enabled there. `enter` acts
    // on the fixture, and the menu is read afterwards from a controller that shares the fixture's
    // model.
    struct Case {
        const char* state;
        std::function<void(Fixture&)> enter;
        bool removeHelper, importProfile, saveEvidence;
    };
    const std::vector<Case> cases{
        {"idle", [](Fixture&) {}, true, true, false},
        {"working", [](Fixture& x) { x.model.setIsWorking(true); }, false, false, false},
        {"active session",
         [](Fixture& x) { x.apply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-m", "ACTIVE", false, "Running"))); },
         false, false, true},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, so a confirmation raised in one state cannot be mistaken
        // for one raised in the next.
        Fixture g(true);
        DivezeravaApplicationModel app(g.model, g.console.defaults, nullptr);
        ConsoleController withMenu({g.model, g.workspace, {}, &app}, {});
        c.enter(g);
        const auto entries = withMenu.menu();
        EXPECT_EQ(entries.at("removePrivilegedHelper").enabled, c.removeHelper) << c.state;
        EXPECT_EQ(entries.at("importProfile").enabled, c.importProfile) << c.state;
        EXPECT_EQ(entries.at("saveSessionEvidenceLog").enabled, c.saveEvidence) << c.state;
        // A disabled command does nothing when invoked anyway.
        withMenu.performMenu("removePrivilegedHelper");
        // The same flag serves as the expected result of the invocation. When idle it is true and
        // a removal is pending afterwards; while working or with an active session it is false and
        // nothing was raised.
        EXPECT_EQ(g.model.pendingConfirmation().has_value(), c.removeHelper) << c.state;
    }

    // Import raises the importer; the intent of the same name does too; the guide is the controller's.
    EXPECT_TRUE(controller.performMenu("importProfile"));
    EXPECT_TRUE(application.showingProfileImporter());
    // Lowered by hand, because without a picker the flag stays raised. Otherwise the check after
    // the intent below would pass on the flag the menu command had left behind.
    application.setShowingProfileImporter(false);
    controller.perform(ConsoleIntent::importProfile);
    EXPECT_TRUE(application.showingProfileImporter());
    EXPECT_TRUE(controller.performMenu("gettingStarted"));
    EXPECT_TRUE(controller.guide().showingStartupGuide);
    EXPECT_FALSE(controller.performMenu("no-such-command"));
}

TEST(ConsoleMenu, AboutAndNoticesShowInTheWindowAndTheNoticesErrorIsADialogUntilDismissed) {
    Fixture f;
    testing::TemporaryApplicationBundle app;
    // Just the two version values are written, giving "Version 1.2 (build 45)"; nothing here
    // supplies the part after the dot, which reads "unknown". The bundle has no notices file yet,
    // and the first attempt to show it relies on that.
    app.writeInfo("<key>CFBundleShortVersionString</key><string>1.2</string><key>CFBundleVersion</key><string>45</string>");
    DivezeravaApplicationModel application(f.model, f.console.defaults, &app.bundle());
    ConsoleController controller({f.model, f.workspace, {}, &application}, {});

    EXPECT_FALSE(controller.presentation(900).aboutPanel);
    controller.performMenu("about");
    EXPECT_EQ(controller.presentation(900).aboutPanel,
              (AboutPanelView{"VESK Davurero", "Version 1.2 (build 45) \u00b7 unknown",
                              "This copy includes third-party components.\nChoose VESK Davurero \u2192 Third-Party "
                              "Notices\u2026 to view their licenses and source-code information.",
                              {"OK", true, ColorRole::primary, ConsoleIntent::closeAbout, "", ""}}));
    controller.perform(ConsoleIntent::closeAbout);
    EXPECT_FALSE(controller.presentation(900).aboutPanel);

    // Missing: the error, until dismissed, and no sheet.
    EXPECT_TRUE(controller.performMenu("thirdPartyNotices"));
    // `performMenu` returned true although the notices could not be shown: its result says that
    // the command was found and enabled, not that it succeeded. A failure has to be read from the
    // error dialog.
    auto shown = controller.presentation(900);
    EXPECT_FALSE(shown.thirdPartyNoticesSheet);
    ASSERT_TRUE(shown.errorDialog);
    EXPECT_EQ(shown.errorDialog->message, "Third-party notices are unavailable in this copy of VESK Davurero.");
    EXPECT_EQ(shown.errorDialog->ok.intent, ConsoleIntent::dismissError);
    controller.perform(ConsoleIntent::dismissError);
    EXPECT_FALSE(controller.presentation(900).errorDialog);

    // There: the console's own sheet, until closed.
    app.writeResource("THIRD_PARTY_NOTICES.md", "# Third-party notices\n\nVESK Davurero uses\nthese components.\n");
    // The same application model and bundle now find the file written a moment ago, so the notices
    // are looked up when the command runs and the earlier failure is not remembered.
    EXPECT_TRUE(controller.performMenu("thirdPartyNotices"));
    shown = controller.presentation(900);
    EXPECT_FALSE(shown.errorDialog);
    ASSERT_TRUE(shown.thirdPartyNoticesSheet);
    EXPECT_EQ(shown.thirdPartyNoticesSheet->title, "Third-Party Notices");
    // The "# " line becomes the title block without its mark. The two lines of the paragraph are
    // joined with a space, so a line break within a paragraph of the source does not show in the
    // sheet.
    EXPECT_EQ(shown.thirdPartyNoticesSheet->blocks,
              (std::vector<NoticesBlockView>{{NoticesBlockKind::title, "Third-party notices"},
                                             {NoticesBlockKind::paragraph, "VESK Davurero uses these components."}}));
    EXPECT_EQ(shown.thirdPartyNoticesSheet->close,
              (ButtonView{"Close", true, ColorRole::primary, ConsoleIntent::closeThirdPartyNotices, "", ""}));
    controller.perform(ConsoleIntent::closeThirdPartyNotices);
    EXPECT_FALSE(controller.presentation(900).thirdPartyNoticesSheet);
}

TEST(ConsoleMenu, ImportProfileRunsThePickerAndHandsItsOutcomeToTheImport) {
    // What the picker answers and the import status expected afterwards. `status` is empty where
    // the import must leave no message at all.
    struct Case {
        const char* name;
        std::vector<std::string> answer;
        std::optional<std::string> failure;
        std::optional<std::string> status;
    };
    // An empty answer without a failure is a cancel and leaves the status unset. The two picked
    // paths do not exist, so the import runs and is rejected as unreadable. A picker failure is
    // not treated as a cancel: its text is appended to the "cancelled or unavailable" message.
    const std::vector<Case> cases{
        {"cancelled", {}, std::nullopt, std::nullopt},
        {"picked", {"/nonexistent/a.veskprofile", "/nonexistent/b.veskprofile"}, std::nullopt,
         "Import rejected: the profile could not be read or safely stored."},
        {"failed", {}, "no file chooser", "Profile import was cancelled or unavailable: no file chooser"},
    };
    for (const Case& c : cases) {
        Fixture f;
        FakeFilePicker picker;
        picker.answer = c.answer;
        picker.failure = c.failure;
        DivezeravaApplicationModel application(f.model, f.console.defaults, nullptr);
        ConsoleController controller({f.model, f.workspace, {}, &application, &picker}, {});
        controller.performMenu("importProfile");
        // One request per command, and an ASSERT because the next line reads the first element.
        ASSERT_EQ(picker.requests.size(), 1u) << c.name;
        EXPECT_EQ(picker.requests[0], (FilePickerRequest{"Import Profile", {"veskprofile"}}));
        // With a picker present the importer flag is down again after all three outcomes. A flag
        // left up would keep telling the window to show an importer of its own.
        EXPECT_FALSE(application.showingProfileImporter()) << c.name;
        EXPECT_EQ(f.model.profileImportStatus(), c.status) << c.name;
    }
}

TEST(ConsoleIntents, CancelChangesNothingButThePendingConfirmation) {
    QuarantinedLocalProfileReview review;
    review.contentHash = "c0";
    for (const auto& action :
         {PendingOperatorAction::start(), PendingOperatorAction::stop(), PendingOperatorAction::recoverControlledPath(),
          PendingOperatorAction::removeHelper(), PendingOperatorAction::clearSessionLog(),
          PendingOperatorAction::deleteQuarantinedProfile({review})}) {
        Fixture f(true);
        f.ready();
        // An active session is put under each action, so the comparison covers a presentation with
        // live session content and not just an idle one.
        f.apply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "ACTIVE", false, "Running")));
        const std::string before = f.presented();
        const std::string log = f.model.sessionLogText();
        f.model.setPendingConfirmation(action);
        // Shows that the pending action is visible in the encoded presentation. Without this, the
        // equality after the cancel would prove nothing, since the text might never have changed.
        EXPECT_NE(f.presented(), before);
        f.controller.perform(ConsoleIntent::cancelAlert);
        EXPECT_EQ(f.presented(), before) << action.id();
        EXPECT_EQ(f.model.sessionLogText(), log);
        // A preflight may have gone out on the model's own account. What must not appear is an
        // operation belonging to the cancelled action, such as a start or a stop.
        EXPECT_TRUE(f.sent().empty() || f.sent() == std::vector{OperatorHelperOperation::preflight});
        EXPECT_EQ(f.model.profileImportStatus(), std::nullopt) << action.id();
    }
}

TEST(ConsoleIntents, StopAsksFirstAndEmergencyIsolationSendsAtOnce) {
    Fixture f(true);
    f.controller.perform(ConsoleIntent::emergencyIsolation);  // no session: nothing
    EXPECT_TRUE(f.sent().empty());
    f.apply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "FAILED", false, "Broken")));
    ASSERT_EQ(f.model.sessionID(), std::nullopt);  // a failed snapshot does not track a session
    f.apply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "ACTIVE", false, "Running")));
    ASSERT_EQ(f.model.sessionID(), "vesk-a");

    f.controller.perform(ConsoleIntent::raiseStop);
    EXPECT_TRUE(f.sent().empty());
    // Clears the pending stop first, so that the empty confirmation checked after the isolation
    // shows that isolation raises none of its own.
    f.controller.perform(ConsoleIntent::cancelAlert);
    f.controller.perform(ConsoleIntent::emergencyIsolation);
    EXPECT_FALSE(f.model.pendingConfirmation());
    // Exactly one operation: neither raising nor cancelling the stop left a request behind, and
    // the isolation went out without a confirmation.
    ASSERT_EQ(f.sent(), std::vector{OperatorHelperOperation::emergencyIsolation});
    const auto& bytes = f.console.lastConnection().request;
    // Decoded from the bytes on the channel. In the confirmation check below, `rfind` with
    // position 0 can match just at the start, which makes it a prefix test, and a missing
    // identifier becomes an empty string that fails the test and is not dereferenced.
    auto request = OperatorHelperRequest::decodeStrict(std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(request->sessionID(), "vesk-a");
    // A fresh identifier from the main queue.
    EXPECT_EQ(request->confirmationID().value_or("").rfind("00000000-0000-4000-8000-", 0), 0u);
    EXPECT_NE(f.model.sessionLogText().find("[EMERGENCY] "), std::string::npos);
}

TEST(ConsoleIntents, ClearingTheLogReportsSuccessAndFailure) {
    for (const bool fileRemoved : {false, true}) {
        Fixture f(true);
        // Gives the log some content. An empty log would look cleared even if the confirmation had
        // done nothing.
        f.model.appendSessionLog("UI", "something");
        ASSERT_FALSE(f.model.sessionLogText().empty());
        // Removing the file behind the store's back is what makes the clear fail. It has to happen
        // after the append above, which is made while the file is still in place.
        if (fileRemoved) std::filesystem::remove(f.model.persistentSessionLogStore().fileURL());
        const std::string before = f.model.sessionLogText();
        f.controller.perform(ConsoleIntent::raiseClearSessionLog);
        f.controller.perform(ConsoleIntent::confirmAlert);
        if (fileRemoved) {
            EXPECT_EQ(f.model.operatorMessage(), "Persistent session log could not be cleared.");
            // After a failed clear the old text is still there in full as a prefix, and the
            // failure line is added behind it. Nothing the operator had logged is lost.
            EXPECT_EQ(f.model.sessionLogText().substr(0, before.size()), before);
            EXPECT_NE(f.model.sessionLogText().find("[FAILURE] Persistent session log could not be cleared.\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(f.model.operatorMessage(), "Persistent session log was cleared.");
            // The log is exactly empty, so the success message goes to `operatorMessage` and is
            // not written as the first line of the cleared log.
            EXPECT_EQ(f.model.sessionLogText(), "");
        }
    }
}

TEST(ConsoleIntents, ReviewRowDeleteConfirmsTheCopyTakenAtTheClick) {
    Fixture f;
    QuarantinedLocalProfileReview review;
    review.contentHash = "c0";
    review.version = 7;
    // One row of each kind: "c0" has a complete review that can be deleted, "c1" has none. The
    // content hash is the key, and it is also the argument a row's delete intent carries.
    f.model.setQuarantinedLocalProfileInspections(
        {{"c0", QuarantinedLocalProfileRevalidation::reviewOnly(review)},
         {"c1", QuarantinedLocalProfileRevalidation::incomplete()}});
    f.controller.perform("raiseDeleteQuarantinedProfile", "c1");  // an incomplete row has no delete
    EXPECT_FALSE(f.model.pendingConfirmation());
    const auto row = f.controller.presentation(900).sidebar.reviewRows.at(0);
    ASSERT_TRUE(row.deleteButton);
    // Uses the intent and argument the row itself offers, as the window would, so the test also
    // covers that the button names the right profile.
    f.controller.perform(row.deleteButton->intent, row.deleteButton->argument);
    EXPECT_EQ(f.model.pendingConfirmation()->id(), "delete-c0");
    // The pending action holds its own copy of the review. Emptying the list therefore neither
    // withdraws the confirmation nor changes which profile it is about.
    f.model.setQuarantinedLocalProfileInspections({});  // the list changes while the alert is open
    // No status before the confirmation, so the message found at the end is known to come from the
    // deletion attempt.
    EXPECT_EQ(f.model.profileImportStatus(), std::nullopt);
    f.controller.perform(ConsoleIntent::confirmAlert);
    EXPECT_FALSE(f.model.pendingConfirmation());
    // The copy names no retained file, so the view model's deletion refuses it.
    EXPECT_EQ(f.model.profileImportStatus(), "Review-only Local profile could not be deleted safely.");
}

TEST(ConsoleIntents, SheetsOpenAndCloseWithTheirFlags) {
    Fixture f(true);
    f.controller.perform(ConsoleIntent::showSessionLog);
    EXPECT_TRUE(f.model.showingSessionLog());
    f.controller.perform(ConsoleIntent::closeSessionLog);
    EXPECT_FALSE(f.model.showingSessionLog());

    // Evidence: the save panel's answer opens the review; Cancel forgets it, so Save sends nothing.
    f.apply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-e", "ACTIVE", false, "Running")));
    // The scripted answer of the save panel. It stays set, so the second `beginEvidenceSave`
    // further down is given the same destination without being asked anew.
    f.console.savePanel.answer = f.console.folder.path() + "/VESK-vesk-e.tar.gz";
    f.controller.perform(ConsoleIntent::beginEvidenceSave);
    ASSERT_TRUE(f.model.showingEvidenceReview());
    EXPECT_EQ(f.model.selectedEvidenceDestination(), f.console.savePanel.answer);
    f.controller.perform("setIncludeSupportDiagnostics", "true");
    EXPECT_TRUE(f.model.includeEvidenceSupportDiagnostics());
    f.controller.perform(ConsoleIntent::cancelEvidenceReview);
    EXPECT_FALSE(f.model.showingEvidenceReview());
    EXPECT_EQ(f.model.selectedEvidenceDestination(), std::nullopt);
    // The cancel dropped the destination, and without one a save does nothing. Sending is
    // therefore tied to a destination chosen in the current review, not to one left over from an
    // earlier review.
    f.controller.perform(ConsoleIntent::saveEvidence);
    EXPECT_TRUE(f.sent().empty());
    f.controller.perform(ConsoleIntent::beginEvidenceSave);
    f.controller.perform(ConsoleIntent::saveEvidence);
    EXPECT_FALSE(f.model.showingEvidenceReview());
    ASSERT_EQ(f.sent(), std::vector{OperatorHelperOperation::exportEvidence});
    // The identifier the model keeps as pending is the one that went out in the request, so both
    // sides name the same export.
    EXPECT_EQ(f.model.pendingEvidenceExportID(),
              OperatorHelperRequest::decodeStrict(std::string(f.console.lastConnection().request.begin(),
                                                              f.console.lastConnection().request.end()))
                  ->exportID());
    f.apply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-e", "STOPPED", true, "Done")));

    // Clear displayed data: the sheet closes before the data is cleared.
    f.apply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "STOPPED", true, "Done")));
    ASSERT_TRUE(f.model.canClearDisplayedSessionData());
    f.controller.perform(ConsoleIntent::showClearSessionData);
    ASSERT_TRUE(f.model.showingClearSessionDataConfirmation());
    f.controller.perform(ConsoleIntent::cancelClearSessionData);
    // Cancelling closes the confirmation but keeps the snapshot, which the second pass below then
    // clears.
    EXPECT_TRUE(f.model.sessionSnapshot());
    f.controller.perform(ConsoleIntent::showClearSessionData);
    std::vector<ObservedField> changes;
    // Installed after the sheet was opened, so the opening is not recorded and the first entry has
    // to come from the confirmation.
    f.model.setChangeHook([&](ObservedField field) { changes.push_back(field); });
    f.controller.perform(ConsoleIntent::confirmClearSessionData);
    EXPECT_FALSE(f.model.sessionSnapshot());
    // At least two changes are needed: `front` must exist, and something must follow the closing
    // of the sheet for the order to mean anything.
    ASSERT_GE(changes.size(), 2u);
    EXPECT_EQ(changes.front(), ObservedField::showingClearSessionDataConfirmation);
}

TEST(ConsoleIntents, StartupGuideSwitchesAndSharingSettings) {
    {
        Fixture f;  // nothing stored: shown at the first window, once
        f.controller.windowShown();
        EXPECT_TRUE(f.controller.guide().showingStartupGuide);
        EXPECT_TRUE(f.console.helper.connections.size() == 1u);  // showing the window opens the subscription
        f.controller.perform("setDontShowGuide", "true");
        EXPECT_TRUE(f.controller.guide().showingStartupGuide);  // the checkbox never closes the guide
        // The checkbox says "don't show" while the stored switch says "show", so "true" is stored
        // as false. The single element also shows that opening the guide stored nothing.
        EXPECT_EQ(f.storedSwitch, std::vector<bool>{false});
        EXPECT_TRUE(f.controller.presentation(900).startupGuide->dontShowChecked);
        f.controller.perform(ConsoleIntent::guideReady);
        EXPECT_FALSE(f.controller.guide().showingStartupGuide);
        f.controller.windowShown();
        EXPECT_FALSE(f.controller.guide().showingStartupGuide);
        // Opening the guide by hand still works after it has been dismissed and turned off for
        // launch; the switch governs the automatic showing alone.
        f.controller.perform(ConsoleIntent::showGuide);
        f.controller.perform(ConsoleIntent::closeGuide);
        EXPECT_FALSE(f.controller.guide().showingStartupGuide);
    }
    {
        // With all three flags off, showing the window leaves the guide closed, while the explicit
        // intent still opens it.
        Fixture f(false, StartupGuideFlags{false, false, false});
        f.controller.windowShown();
        EXPECT_FALSE(f.controller.guide().showingStartupGuide);
        f.controller.perform(ConsoleIntent::showGuide);
        EXPECT_TRUE(f.controller.guide().showingStartupGuide);

        f.controller.perform(ConsoleIntent::openInternetSharingSettings);
        // The scripted workspace opens none of the locations, so all three are tried, in this
        // order. The failed tries are not reported one by one: a single error follows at the end.
        EXPECT_EQ(f.workspace.tried,
                  (std::vector<std::string>{"x-apple.systempreferences:com.apple.preferences.sharing?InternetSharing",
                                            "x-apple.systempreferences:com.apple.Sharing-Settings.extension?InternetSharing",
                                            "file:///System/Library/PreferencePanes/SharingPref.prefPane"}));
        EXPECT_EQ(f.workspace.errors,
                  (std::vector<WorkspaceError>{{"VeskDivezerava", 1,
                                                "macOS Sharing settings could not be opened. Open System Settings and "
                                                "choose General \u2192 Sharing."}}));
        EXPECT_TRUE(f.controller.guide().showingStartupGuide);
    }
}

TEST(ConsoleIntents, PickersTabsAndLiveFollow) {
    Fixture f;
    f.ready();
    // Called by name with text, the way the window does it. The name selects the intent and the
    // argument is parsed by that intent.
    f.controller.perform("selectProfile", "full-internet-ipv4");
    EXPECT_EQ(f.model.profileID(), "full-internet-ipv4");
    f.controller.perform("selectTab", "sessionDetails");
    EXPECT_EQ(f.controller.presentation(900).selectedTab, OperatorConsoleTab::sessionDetails);
    EXPECT_FALSE(f.controller.perform("noSuchIntent", ""));

    f.apply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "ACTIVE", false, "Running")));
    f.controller.perform("selectProfile", "local-network-rfc1918");  // locked while a session runs
    EXPECT_EQ(f.model.profileID(), "full-internet-ipv4");

    ConsoleLocalState local;
    local.observeSessionID("vesk-a");
    // Observed once before the pause is set up, so that the second call with "vesk-a" sees no
    // change and must leave the pause alone. The different identifier after it resets all three
    // fields together: follow is on, and the paused session and its lines are gone.
    local.dnsLiveFollow = false;
    local.pausedDNSSessionID = "vesk-a";
    local.pausedDNSDecisions = {"line"};
    local.observeSessionID("vesk-a");
    EXPECT_FALSE(local.dnsLiveFollow);
    local.observeSessionID("vesk-b");
    EXPECT_TRUE(local.dnsLiveFollow);
    EXPECT_FALSE(local.pausedDNSSessionID);
    EXPECT_TRUE(local.pausedDNSDecisions.empty());
}

// A DNS decision whose log line is longer than a displayed line, as the
// helper sends it: the panel lists the event with every address and its TTL.
TEST(ConsolePanels, ALongDecisionReachesTheDNSPanelWhole) {
    Fixture f;
    f.ready();
    std::vector<std::string> sixty;
    for (int i = 1; i <= 60; ++i) sixty.push_back("10.77.2." + std::to_string(i));
    DNSActivityEvent event;
    // The same instant as the "2026-03-01T12:00:00Z" at the start of the log line built below.
    event.timestamp = Date::fromUnixSeconds(1772366400);
    event.transport = "udp";
    event.queryType = "A";
    event.name = "ppq.apple.com";
    event.decision = DNSActivityDecision::allowed;
    event.addresses = sixty;
    event.ttlSeconds = 60;
    event.policyID = "builtin.apple-activation";
    event.authorizationRootName = "ppq.apple.com";
    std::string line = "2026-03-01T12:00:00Z event=query transport=udp qname=ppq.apple.com qtype=A action=allowed addresses=";
    for (const std::string& address : sixty) line += address + ",";
    line += " ttl_seconds=60";
    // Guards the premise of the test. The sixty addresses with their commas alone take 651
    // characters (9 of 10 and 51 of 11), so cutting the line at 512 certainly loses some of them.
    ASSERT_GT(line.size(), 512u);
    // The log line goes in cut to 512 characters and the event goes in whole. The full address
    // list can therefore reach the panel just from the event, never from the text of the line.
    OperatorSessionSnapshot snapshot({.sessionID = "vesk-a",
                                      .lifecycle = OperatorSessionLifecycle::active,
                                      .phoneInterface = "en5",
                                      .upstreamInterface = "en0",
                                      .recentDNSDecisions = {line.substr(0, 512)},
                                      .dnsActivityEvents = {event},
                                      .detail = "Running"});
    f.apply(replyJson("STATUS", "COMPLETED", "\"session\":" + *json::encode(snapshot, json::standardForm)));
    // Selecting the event by its identifier is what makes the table carry a detail, which is
    // checked at the end.
    f.controller.perform("selectDNSEvent", dnsEventID(event));

    const DNSActivityPanelView panel = evidenceColumn(f.controller.state());
    ASSERT_TRUE(panel.table);
    ASSERT_EQ(panel.table->rows.size(), 1u);
    std::string joined;
    // Addresses are separated by a comma and a space with none at the end, unlike the log line,
    // which has a bare comma after each address.
    for (const std::string& address : sixty) joined += (joined.empty() ? "" : ", ") + address;
    const std::vector<std::string>& cells = panel.table->rows[0].cells;
    // An ASSERT, as the cells are then read by position: index 5 holds the addresses and index 6
    // the TTL.
    ASSERT_EQ(cells.size(), 8u);
    EXPECT_EQ(cells[5], joined);
    EXPECT_EQ(cells[6], "60");
    ASSERT_TRUE(panel.table->detail);
    EXPECT_EQ(panel.table->detail->lines[2], "Published addresses: " + joined + " \u00b7 TTL: 60 \u00b7 role: enforcement");
}

// One session from first contact to a retained marker; the presentation at each step.
TEST(ConsoleTour, TheWholePresentationFollowsOneSession) {
    Fixture f;
    // One step of the tour: what happens, then what the window must read afterwards. `stop` stands
    // for two buttons, since the second and third session controls are expected to be enabled
    // together. An empty `badge` means that the header shows none.
    struct Step {
        const char* name;
        std::function<void(Fixture&)> act;
        std::string sessionRow, helperRow, title, detail, state, sharing;
        bool start, stop;
        std::optional<std::string> badge;
    };
    const Step steps[] = {
        {"no helper yet", [](Fixture&) {}, "No active session", "Connecting to privileged helper\u2026",
         "Controlled USB session", "Checking privileged helper readiness.", "Checking helper",
         "Checking privileged helper\u2026", false, false, std::nullopt},
        {"unreachable", [](Fixture& x) { x.model.applyHelperUnavailable(HelperFailure::connectionUnavailable()); },
         "No active session", "Helper not installed/reachable", "Controlled USB session",
         "Privileged helper is not installed or not reachable: The privileged helper could not be reached.", "Preflight", "Unknown \u2014 helper unavailable", false, false,
         std::nullopt},
        {"ready", [](Fixture& x) { x.ready(); }, "No active session", "Helper connected", "Controlled USB session", "M",
         "Ready", "Off: verified", true, false, std::nullopt},
        {"starting",
         [](Fixture& x) { x.apply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "STARTING", false, "Starting"))); },
         "Session active", "Helper connected", "Starting controlled session", "Starting controlled session\u2026",
         "Starting", "Not checked: start blocked", false, true, "IN PROGRESS"},
        {"active",
         [](Fixture& x) { x.apply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "ACTIVE", false, "Running"))); },
         "Session active", "Helper connected", "Controlled USB session",
         "Controlled path active \u00B7 waiting for observed DNS activity", "Active \u00B7 controlled path open",
         "Not checked: start blocked", false, true, "ACTIVE"},
        {"stopped, teardown unverified: the marker",
         [](Fixture& x) { x.apply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "STOPPED", false, "Partly"))); },
         "Previous session needs recovery", "Helper connected", "Controlled USB session", "M", "Indeterminate",
         "Not checked: start blocked", false, false, std::nullopt},
    };
    // The steps share one fixture, and each acts on the state the previous one left. Their order
    // is part of the test: the last step turns into a recovery marker because a session was active
    // just before it.
    for (const auto& step : steps) {
        step.act(f);
        const auto view = f.controller.presentation(900);
        EXPECT_EQ(view.sidebar.sessionRow.text, step.sessionRow) << step.name;
        EXPECT_EQ(view.sidebar.helperRow.text, step.helperRow) << step.name;
        EXPECT_EQ(view.overview.header.title, step.title) << step.name;
        EXPECT_EQ(view.overview.header.detail, step.detail) << step.name;
        EXPECT_EQ(view.overview.connectionStrip.nodes[3].value, step.state) << step.name;
        EXPECT_EQ(view.overview.readinessRows.secondRow[0].detail, step.sharing) << step.name;
        EXPECT_EQ(view.sidebar.sessionControls[0].enabled, step.start) << step.name;
        EXPECT_EQ(view.sidebar.sessionControls[1].enabled, step.stop) << step.name;
        EXPECT_EQ(view.sidebar.sessionControls[2].enabled, step.stop) << step.name;
        // Turns the badge into an optional title first, so a header without a badge compares as
        // empty and the pointer-like value is not dereferenced.
        EXPECT_EQ(view.overview.header.badge ? std::optional(view.overview.header.badge->title) : std::nullopt, step.badge)
            << step.name;
        // The card belongs to a single step, which is recognised by its name. Renaming that step
        // in the table means changing this comparison too.
        EXPECT_EQ(view.overview.helperUnavailableCard.has_value(), std::string(step.name) == "unreachable") << step.name;
    }
}

// A subscription stopped with no helper fact held (as a removal leaves it)
// waits on nothing: the window reads the helper as unreachable and offers
// Install, keeping the operator's message; started again, it is connecting.
TEST(ConsolePresentation, AStoppedSubscriptionWithoutHelperFactsReadsAsUnreachable) {
    Fixture f;
    // Stopped before any reply was applied, so the model has neither helper facts nor a
    // subscription that could still bring some.
    f.model.stopStateSubscription();
    f.model.setOperatorMessage("Removed.");
    auto view = f.controller.presentation(900);
    EXPECT_EQ(view.sidebar.helperRow.text, "Helper not installed/reachable");
    ASSERT_TRUE(view.overview.helperUnavailableCard);
    EXPECT_EQ(view.overview.helperUnavailableCard->button.title, "Install helper");
    // The header keeps the message set by hand, so reading the helper as unreachable does not
    // overwrite what the operator was last told.
    EXPECT_EQ(view.overview.header.detail, "Removed.");
    EXPECT_EQ(view.overview.connectionStrip.nodes[3].value, "Preflight");
    EXPECT_EQ(view.overview.readinessRows.firstRow[0].detail, "Unknown \u2014 helper unavailable");
    // Searches the whole encoded presentation and not just the fields checked above, so no other
    // row can go on claiming to wait for an answer that will not come.
    EXPECT_EQ(presentedCount(f, "Connecting"), 0u);
    EXPECT_EQ(presentedCount(f, "Checking"), 0u);

    // Nothing answers the new subscription, so the console stays in the waiting state: the row
    // says connecting, and the install card is withdrawn while an answer may still arrive.
    f.model.startStateSubscription();
    view = f.controller.presentation(900);
    EXPECT_EQ(view.sidebar.helperRow.text, "Connecting to privileged helper\u2026");
    EXPECT_FALSE(view.overview.helperUnavailableCard);
}

}  // namespace
}  // namespace vesk

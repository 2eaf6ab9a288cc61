/*
 * Checks the application shell against a view model from the console test support and a bundle in
 * a temporary folder. Tests that need a session state reach it by applying a decoded STATUS reply,
 * then look at the shell's answers or at what its commands left in the view model, the defaults or
 * the save panel. The enabling rules and the notices are tables of cases, and each case gets a
 * fresh Shell so that no state carries over.
 */
#include "VeskDivezerava/core/ApplicationModel.hpp"

#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "VeskDivezerava/core/testing/ConsoleTestSupport.hpp"
#include "platform/bundle/testing/TemporaryApplicationBundle.hpp"

namespace vesk {
namespace {

using testing::Console;
using testing::decodedReply;
using testing::replyJson;
using testing::sessionJson;
using C = MenuCommand;

// Members are initialised in declaration order and destroyed in reverse. The shell keeps
// references to the model and defaults and a pointer to the bundle, so it has to stay last.
struct Shell {
    testing::TemporaryApplicationBundle app;
    Console console;
    OperatorSessionViewModel& model = console.openWithLog();
    DivezeravaApplicationModel shell{model, console.defaults, &app.bundle()};
};

TEST(ApplicationMenus, TitlesShortcutsAndPlacementAreFixed) {
    const auto& items = DivezeravaApplicationModel::menuItems();
    // ASSERT stops the test here on a wrong count, since the lines below index up to items[9].
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(items[2].title, "Remove Privileged Helper\u2026");
    EXPECT_EQ(items[3].placement, "application-info/Diagnostic");
    EXPECT_TRUE(items[3].isToggle);
    EXPECT_EQ(items[5].title, "Quit VESK Davurero");
    EXPECT_EQ(items[5].shortcut, "Command-Q");
    EXPECT_EQ(items[6].shortcut, "Shift-Command-I");
    EXPECT_EQ(items[8].title, "Save Session Evidence Log\u2026");
    EXPECT_EQ(items[8].shortcut, "Shift-Command-S");
    EXPECT_EQ(items[4].shortcut, "Shift-Command-L");
    EXPECT_EQ(items[7].shortcut, "F1");
    EXPECT_EQ(items[9].shortcut, "Shift-Command-K");
    // No two commands share a key.
    std::set<std::string_view> keys;
    for (const auto& item : items) {
        // Four items have no shortcut; without this check the second empty string would count as a
        // clash.
        if (!item.shortcut.empty()) {
            EXPECT_TRUE(keys.insert(item.shortcut).second) << item.shortcut;
        }
    }
}

TEST(ApplicationMenus, EnablingRulesFollowTheViewModel) {
    struct Case {
        const char* name;
        std::function<void(OperatorSessionViewModel&)> arrange;
        // Names only the disabled commands. The loop below expects every other one to be enabled,
        // so each case checks both directions.
        std::set<C> disabled;
    };
    const auto status = [](std::string lifecycle, bool verified) {
        // Captures by copy because the returned function outlives this call's parameters;
        // references to them would dangle.
        return [=](OperatorSessionViewModel& m) {
            m.apply(decodedReply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", lifecycle, verified, "d"))));
        };
    };
    // The sets show which state locks what. An ACTIVE session and an unverified FAILED one disable
    // the same three commands but still let the evidence be saved, while a verified STOPPED
    // session leaves everything enabled.
    const std::vector<Case> cases{
        // The launch line is in the log, so it can be saved.
        {"idle", [](auto&) {}, {C::saveSessionEvidenceLog, C::clearSessionData}},
        {"active session", status("ACTIVE", false), {C::removePrivilegedHelper, C::importProfile, C::clearSessionData}},
        {"finished session", status("STOPPED", true), {}},
        {"unresolved session", status("FAILED", false),
         {C::removePrivilegedHelper, C::importProfile, C::clearSessionData}},
        {"work running",
         [&](OperatorSessionViewModel& m) {
             // Starts from the finished session, where nothing is disabled, so the four commands
             // listed for this case are disabled by the running work alone.
             status("STOPPED", true)(m);
             m.setIsWorking(true);
         },
         {C::removePrivilegedHelper, C::importProfile, C::saveSessionEvidenceLog, C::clearSessionData}},
        {"empty log", [](OperatorSessionViewModel& m) { m.setSessionLogText(""); },
         {C::savePersistentSessionLog, C::saveSessionEvidenceLog, C::clearSessionData}},
    };
    for (const Case& c : cases) {
        Shell s;
        c.arrange(s.model);
        // Walks the real menu, so an item added later is checked in all six cases and is expected
        // to be enabled until a case lists it.
        for (const auto& item : DivezeravaApplicationModel::menuItems())
            EXPECT_EQ(s.shell.isEnabled(item.command), !c.disabled.contains(item.command))
                << c.name << ": " << item.title;
    }
}

TEST(ApplicationMenus, CommandsReachTheViewModel) {
    Shell s;
    // A verified STOPPED session is the state in which every command is enabled, so perform()
    // refuses none of the calls below. They all run on one model, so a command that disabled a
    // later one would make this test fail.
    s.model.apply(decodedReply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "STOPPED", true, "d"))));
    s.shell.perform(C::removePrivilegedHelper);
    EXPECT_EQ(s.model.pendingConfirmation(), PendingOperatorAction::removeHelper());
    s.shell.perform(C::clearSessionData);
    EXPECT_TRUE(s.model.showingClearSessionDataConfirmation());
    s.shell.perform(C::importProfile);
    EXPECT_TRUE(s.shell.showingProfileImporter());
    // The switch is seen on before it is flipped, so the off state below must come from the
    // command.
    EXPECT_TRUE(s.shell.isChecked(C::enablePersistentSessionLog));
    s.shell.perform(C::enablePersistentSessionLog);
    EXPECT_FALSE(s.model.persistentSessionLogEnabled());
    s.shell.perform(C::saveSessionEvidenceLog);
    // Guards the index on the next line. The proposed name is built around the session ID:
    // "vesk-a" becomes "VESK-vesk-a.tar.gz".
    ASSERT_EQ(s.console.savePanel.requests.size(), 1u);
    EXPECT_EQ(s.console.savePanel.requests[0].proposedName, "VESK-vesk-a.tar.gz");
}

TEST(ApplicationAbout, VersionTextWithUnknownForMissingKeys) {
    Shell s;
    EXPECT_EQ(s.shell.aboutVersionText(), "Version unknown (build unknown) \u00b7 unknown");
    // The same shell is asked again after the property list is rewritten, so this also shows that
    // it keeps no copy of the earlier answers.
    s.app.writeInfo("<key>CFBundleShortVersionString</key><string>1.2</string><key>CFBundleVersion</key><string>45</string>"
                    "<key>VeskBuildDate</key><string>2025-01-31</string>");
    EXPECT_EQ(s.shell.aboutVersionText(), "Version 1.2 (build 45) \u00b7 2025-01-31");
    // Two different ways to "unknown": the build number is present but an integer rather than
    // text, and the build date is absent.
    s.app.writeInfo("<key>CFBundleShortVersionString</key><string>1.2</string><key>CFBundleVersion</key><integer>45</integer>");
    EXPECT_EQ(s.shell.aboutVersionText(), "Version 1.2 (build unknown) \u00b7 unknown");
}

// The console shows the notices itself: the bundle's file as it is, or the
// error when it is missing, not a regular file, a link, or past the bound.
TEST(ApplicationNotices, TheBundlesDocumentElseTheError) {
    const std::string unavailable = "Third-party notices are unavailable in this copy of VESK Davurero.";
    const std::string notices = "# Third-party notices\n\n- Qt 6 \u2014 LGPL-3.0-only\n";
    struct Case {
        const char* name;
        std::function<void(testing::TemporaryApplicationBundle&)> arrange;
        std::optional<std::string> shown;  // the text, or nothing for the error
    };
    const std::string resource = "/Contents/Resources/THIRD_PARTY_NOTICES.md";
    const std::vector<Case> cases{
        {"missing", [](testing::TemporaryApplicationBundle&) {}, std::nullopt},
        {"there", [&](testing::TemporaryApplicationBundle& app) { app.writeResource("THIRD_PARTY_NOTICES.md", notices); }, notices},
        {"a link", [&](testing::TemporaryApplicationBundle& app) {
             // The link's target holds the very text that the "there" case accepts, so a refusal
             // can only come from the link.
             app.writeResource("OTHER.md", notices);
             std::filesystem::create_symlink(app.path() + "/Contents/Resources/OTHER.md", app.path() + resource);
         }, std::nullopt},
        {"a folder", [&](testing::TemporaryApplicationBundle& app) {
             // Something with the right name exists here, so finding the resource is not enough;
             // reading it must fail too.
             std::filesystem::create_directories(app.path() + resource);
         }, std::nullopt},
        {"past the bound", [&](testing::TemporaryApplicationBundle& app) {
             // The limit is 1024 * 1024 = 1,048,576 bytes, so this file has 1,048,577, the
             // smallest size over it.
             app.writeResource("THIRD_PARTY_NOTICES.md", std::string(DivezeravaApplicationModel::thirdPartyNoticesLimit + 1, 'x'));
         }, std::nullopt},
    };
    for (const Case& c : cases) {
        Shell s;
        // The file is put in place after the shell is built, so the document has to be looked up
        // when asked for, not at construction.
        c.arrange(s.app);
        s.shell.perform(C::thirdPartyNotices);  // the console's to show: nothing happens here
        const auto read = s.shell.thirdPartyNotices();
        if (c.shown) {
            // ASSERT keeps value() from being read on a failed result, as the one in the other
            // branch does for error(). It also ends the whole test, so later cases do not run.
            ASSERT_TRUE(read.ok()) << c.name;
            EXPECT_EQ(read.value(), *c.shown) << c.name;
        } else {
            ASSERT_FALSE(read.ok()) << c.name;
            EXPECT_EQ(read.error(), (ApplicationError{"VeskDivezerava", 1, unavailable})) << c.name;
        }
    }
    // Shell always supplies a bundle, so the null case is built by hand, with the console declared
    // first because the model refers to it.
    Console console;
    DivezeravaApplicationModel without(console.openWithLog(), console.defaults, nullptr);
    EXPECT_FALSE(without.thirdPartyNotices().ok());
}

TEST(ApplicationStartupGuide, TheStoredSwitchDefaultsToShownAndIsKept) {
    Shell s;
    EXPECT_TRUE(s.shell.showStartupGuideOnLaunch());
    s.shell.setShowStartupGuideOnLaunch(false);
    // boolValue() gives an optional, and an empty one does not equal false, so this passes only if
    // the value was really stored.
    EXPECT_EQ(s.console.defaults.boolValue("VESK.showStartupGuide"), false);
    EXPECT_FALSE(s.shell.showStartupGuideOnLaunch());
}

TEST(ApplicationProfileImporter, FailureTextAndFirstPickedFile) {
    Shell s;
    s.shell.profileImporterFailed("The operation couldn\u2019t be completed.");
    EXPECT_EQ(s.model.profileImportStatus(),
              "Profile import was cancelled or unavailable: The operation couldn\u2019t be completed.");
    // An empty pick must leave the text of the earlier failure in place.
    s.shell.profileImporterFinished({});
    EXPECT_EQ(s.model.profileImportStatus(),
              "Profile import was cancelled or unavailable: The operation couldn\u2019t be completed.");
    // The file exists but holds only "{}". The status changing to a rejection shows that an import
    // was attempted, where the empty pick attempted none.
    s.shell.profileImporterFinished({s.console.folder.write("x.txt", "{}"), "ignored.veskprofile"});
    EXPECT_EQ(s.model.profileImportStatus(), "Import rejected: the profile could not be read or safely stored.");
}

}  // namespace
}  // namespace vesk

/*
 * Checks how the console's view model judges whether the helper can be installed, installs it and
 * removes it. The readiness tests lay out an application bundle on disk, spoil one part of it and
 * compare the blockers found. The install and removal tests use InstallConsole, which joins such a
 * bundle to an installer that records its calls. Time and replies move only when a test advances
 * or runs the console's queue, so delays can be checked to the millisecond. Helper connections are
 * numbered in the order they open: after a start, 0 carries the preflight and 1 the state
 * subscription.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "VeskDivezerava/core/testing/ConsoleTestSupport.hpp"
#include "platform/bundle/testing/TemporaryApplicationBundle.hpp"
#include "platform/helperinstaller/testing/FakeHelperInstaller.hpp"

namespace vesk {
namespace {

using testing::Console;
using testing::decodedReply;
using testing::preflightJson;
using testing::replyJson;
using testing::sessionJson;
using B = OperatorHelperInstallationBlocker;

const std::string goodExecutables =
    "<key>SMPrivilegedExecutables</key><dict><key>com.tessaline.nodus.helper</key>"
    "<string>identifier \"com.tessaline.nodus.helper\" and anchor trusted</string></dict>";

// Blockers are compared as an ordered vector, so their order is part of the expectation: bundle
// first, then requirement, then embedded helper. An empty list means ready to install.
TEST(HelperInstallationReadiness, ComesFromTheBundleLayout) {
    struct Case {
        const char* name;
        std::string bundleName;
        std::string info;
        mode_t helperMode;  // 0: no helper
        std::vector<B> blockers;
    };
    // The extension matches in either case. One entry that is not text spoils the whole list, even
    // when the helper's own entry is sound, while an unexpanded $(...) is reported as unresolved
    // rather than missing. A helper with mode 0644 exists but has no execute bit, so it counts as
    // missing.
    const std::vector<Case> cases{
        {"ready", "VeskDivezerava.app", goodExecutables, 0755, {}},
        {"upper-case extension", "VeskDivezerava.APP", goodExecutables, 0755, {}},
        {"not a bundle", "VeskDivezerava", goodExecutables, 0755, {B::divezeravaIsNotApplicationBundle}},
        {"requirement not a dictionary", "V.app", "<key>SMPrivilegedExecutables</key><string>identifier x</string>", 0755,
         {B::privilegedHelperRequirementMissing}},
        {"a non-text entry", "V.app",
         "<key>SMPrivilegedExecutables</key><dict><key>com.tessaline.nodus.helper</key><string>identifier x</string>"
         "<key>other</key><integer>1</integer></dict>",
         0755, {B::privilegedHelperRequirementMissing}},
        {"another label only", "V.app",
         "<key>SMPrivilegedExecutables</key><dict><key>com.example</key><string>identifier x</string></dict>", 0755,
         {B::privilegedHelperRequirementMissing}},
        {"placeholder", "V.app",
         "<key>SMPrivilegedExecutables</key><dict><key>com.tessaline.nodus.helper</key><string>$(HELPER_REQ)</string></dict>",
         0755, {B::privilegedHelperRequirementUnresolved}},
        {"helper not executable", "V.app", goodExecutables, 0644, {B::embeddedHelperMissing}},
        {"no helper, no list", "V", "", 0,
         {B::divezeravaIsNotApplicationBundle, B::privilegedHelperRequirementMissing, B::embeddedHelperMissing}},
    };
    for (const Case& c : cases) {
        // Declared before the console, so it is destroyed after it: the console keeps a pointer to
        // this bundle.
        testing::TemporaryApplicationBundle app(c.bundleName);
        if (!c.info.empty()) app.writeInfo(c.info);
        if (c.helperMode != 0) app.writeHelper(c.helperMode);
        Console console;
        console.bundle = &app.bundle();
        EXPECT_EQ(console.open().helperInstallationReadiness().blockers, c.blockers) << c.name;
    }
    // A console given no bundle has as many blockers as the case with neither helper nor list.
    // Only the count is compared here.
    Console bare;
    EXPECT_EQ(bare.open().helperInstallationReadiness().blockers.size(), 3u);
}

// A bundle that a user other than root could have changed is not the signed
// bundle, and a helper or unit that one could have changed is not embedded.
TEST(HelperInstallationReadiness, ABundleChangeableByOthersIsRefused) {
    // One case gives the information list to user 1, which an ordinary user may not do with chown.
    if (::geteuid() != 0) GTEST_SKIP() << "sealed bundles need root";
    struct Case {
        const char* name;
        std::function<void(testing::TemporaryApplicationBundle&)> change;
        std::vector<B> blockers;
    };
    // The mode is set with chmod after the file exists because the umask does not apply to chmod;
    // at creation it could strip the very group or world write bit under test.
    const auto chmodIn = [](const char* relative, mode_t mode) {
        return [=](testing::TemporaryApplicationBundle& app) { ::chmod((app.path() + "/" + relative).c_str(), mode); };
    };
    // Each mode adds one write bit: 0664 and 0775 for the group, 0757 and 0646 for everyone else.
    // The helper at 0775 is still executable, so only the write bit can refuse it. An open
    // Contents folder costs both the bundle and the helper, since entries in it could be swapped.
    // A linked information list also loses its requirement, whereas one with the wrong mode or
    // owner does not.
    const std::vector<Case> cases{
        {"untouched", [](testing::TemporaryApplicationBundle&) {}, {}},
        {"group-writable information list", chmodIn("Contents/Info.plist", 0664), {B::divezeravaIsNotApplicationBundle}},
        {"world-writable Contents folder", chmodIn("Contents", 0757),
         {B::divezeravaIsNotApplicationBundle, B::embeddedHelperMissing}},
        {"group-writable helper", chmodIn(testing::TemporaryApplicationBundle::helperRelativePath, 0775),
         {B::embeddedHelperMissing}},
        {"world-writable unit", chmodIn("Contents/Resources/com.tessaline.nodus.helper.socket", 0646),
         {B::embeddedHelperMissing}},
        {"information list owned by a user",
         [](testing::TemporaryApplicationBundle& app) { ::chown((app.path() + "/Contents/Info.plist").c_str(), 1, 1); },
         {B::divezeravaIsNotApplicationBundle}},
        {"information list is a link",
         [](testing::TemporaryApplicationBundle& app) {
             // The list is moved, not rewritten, so the link leads to the same good content and
             // only its being a link can cause the refusal.
             std::filesystem::rename(app.path() + "/Contents/Info.plist", app.path() + "/Contents/Resources/Info.plist");
             std::filesystem::create_symlink(app.path() + "/Contents/Resources/Info.plist", app.path() + "/Contents/Info.plist");
         },
         {B::divezeravaIsNotApplicationBundle, B::privilegedHelperRequirementMissing}},
        {"helper is a link",
         [](testing::TemporaryApplicationBundle& app) {
             // A rename keeps the mode, so the link's target is still an executable helper.
             const std::string helper = app.path() + "/" + testing::TemporaryApplicationBundle::helperRelativePath;
             std::filesystem::rename(helper, app.path() + "/Contents/Resources/helper");
             std::filesystem::create_symlink(app.path() + "/Contents/Resources/helper", helper);
         },
         {B::embeddedHelperMissing}},
    };
    for (const Case& c : cases) {
        testing::TemporaryApplicationBundle app;
        app.writeInfo(goodExecutables);
        app.writeHelper();
        // The change comes after both files are written and before the console opens, so readiness
        // is judged on the altered bundle.
        c.change(app);
        Console console;
        console.bundle = &app.bundle();
        EXPECT_EQ(console.open().helperInstallationReadiness().blockers, c.blockers) << c.name;
    }
}

// A console with a ready bundle and a fake installer.
struct InstallConsole {
    // The order of these members matters. The initialiser of model calls open(), which uses the
    // three above it, so they must be built first. The console also holds pointers to app and
    // installer, and so has to be destroyed before them.
    testing::TemporaryApplicationBundle app;
    FakeHelperInstaller installer;
    Console console;
    OperatorSessionViewModel& model;

    explicit InstallConsole(bool ready = true) : model(open(ready)) {}
    // With ready false neither file is written, so readiness has blockers and an install stops
    // before it reaches the installer.
    OperatorSessionViewModel& open(bool ready) {
        if (ready) {
            app.writeInfo(goodExecutables);
            app.writeHelper();
        }
        console.bundle = &app.bundle();
        console.helperInstaller = &installer;
        return console.openWithLog();
    }
    bool logHas(const std::string& text) const { return model.sessionLogText().find(text) != std::string::npos; }
};

// The whole call list is compared, so the right must be obtained before the bless, and a further
// call would fail the test.
TEST(HelperInstall, BlessesThenReconnectsHalfASecondLater) {
    InstallConsole f;
    f.model.installHelper();
    EXPECT_EQ(f.installer.calls, (std::vector<FakeHelperInstaller::Call>{
                                     {"authorize", "com.apple.ServiceManagement.blesshelper"},
                                     {"bless", "com.tessaline.nodus.helper"}}));
    EXPECT_EQ(f.model.operatorMessage(), "Helper installation completed. Checking readiness.");
    EXPECT_TRUE(f.logHas("[HELPER] Install helper requested by operator.\n"));
    EXPECT_TRUE(f.logHas("[HELPER] Helper installation completed; establishing state subscription.\n"));
    EXPECT_FALSE(f.model.isWorking());
    // Brackets the delay exactly: no connection at 499 ms, one at 499 + 1 = 500 ms.
    f.console.queue.advance(std::chrono::milliseconds(499));
    EXPECT_TRUE(f.console.helper.connections.empty());
    f.console.queue.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(f.console.helper.connections.size(), 1u);
    // The bytes sent are decoded with the strict request parser, which shows that the reconnect
    // starts with a preflight and not with the subscription.
    auto sent = OperatorHelperRequest::decodeStrict(
        std::string(f.console.connection(0).request.begin(), f.console.connection(0).request.end()));
    EXPECT_EQ(sent->operation(), OperatorHelperOperation::preflight);
}

// A refused authorization gives the general text even when the installer supplies one ("denied" is
// not shown). A refused bless shows the installer's own text if there is one and the general text
// otherwise.
TEST(HelperInstall, RefusalsLeaveTheirTextsAndNoWorkRunning) {
    struct Case {
        const char* name;
        std::optional<std::string> step;
        std::optional<std::string> error;
        std::string description;
    };
    const std::string unreachable = "The privileged helper could not be reached.";
    const std::vector<Case> cases{
        {"authorization cancelled", "authorize", std::nullopt, unreachable},
        {"authorization refused with a text", "authorize", "denied", unreachable},
        {"bless refused without an error", "bless", std::nullopt, unreachable},
        {"bless refused with an error", "bless", "The embedded helper is not executable.",
         "The embedded helper is not executable."},
    };
    for (const Case& c : cases) {
        InstallConsole f;
        f.installer.refusedStep = c.step;
        f.installer.refusalError = c.error;
        f.model.installHelper();
        EXPECT_EQ(f.model.operatorMessage(), "Helper installation was not completed: " + c.description) << c.name;
        EXPECT_TRUE(f.logHas("[FAILURE] Helper installation failed: " + c.description + "\n")) << c.name;
        EXPECT_FALSE(f.model.isWorking()) << c.name;
        // Two seconds is well past the half-second reconnect delay, so a failed install has
        // scheduled no connection.
        f.console.queue.advance(std::chrono::seconds(2));
        EXPECT_TRUE(f.console.helper.connections.empty()) << c.name;
    }
    // With blockers present the operator gets the readiness text and nothing else happens. The log
    // is compared with its earlier state because even the line saying that an install was
    // requested must not appear.
    InstallConsole blocked(false);
    const std::string before = blocked.model.sessionLogText();
    blocked.model.installHelper();
    EXPECT_EQ(blocked.model.operatorMessage(), blocked.model.helperInstallationReadiness().operatorMessage());
    EXPECT_TRUE(blocked.installer.calls.empty());
    EXPECT_EQ(blocked.model.sessionLogText(), before);
}

TEST(HelperRemove, IgnoredWhileASessionIsActiveWorkRunsOrASessionIsUnresolved) {
    struct Case {
        const char* name;
        std::function<void(InstallConsole&)> arrange;
    };
    // Both unresolved cases assert that no session ID is left. The refusal therefore has to come
    // from the stored marker for the unverified session, not from a known ID. An ASSERT inside
    // these lambdas leaves only the lambda, not the test.
    const std::vector<Case> cases{
        {"active session",
         [](InstallConsole& f) {
             f.model.apply(decodedReply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "ACTIVE", false, "d"))));
         }},
        {"work running", [](InstallConsole& f) { f.model.setIsWorking(true); }},
        // The helper became unreachable mid-session: no session ID is known
        // any more, but the session still awaits verification.
        {"unresolved session",
         [](InstallConsole& f) {
             f.model.apply(decodedReply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "ACTIVE", false, "d"))));
             f.model.applyHelperUnavailable(HelperFailure::connectionUnavailable());
             ASSERT_FALSE(f.model.sessionID());
         }},
        {"session ended unverified",
         [](InstallConsole& f) {
             f.model.apply(decodedReply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "FAILED", false, "d"))));
             ASSERT_FALSE(f.model.sessionID());
         }},
    };
    for (const Case& c : cases) {
        InstallConsole f;
        c.arrange(f);
        EXPECT_FALSE(f.model.canRemoveHelper()) << c.name;
        // Called although canRemoveHelper() is false: the method has to refuse by itself, without
        // relying on a disabled control.
        f.model.removeHelper();
        EXPECT_TRUE(f.installer.calls.empty()) << c.name;
    }
}

TEST(HelperRemove, SuccessClearsTheHelperFactsAndKeepsTheSubscriptionClosed) {
    InstallConsole f;
    f.model.startStateSubscription();
    // The reply offers en5 as the only candidate, so apply() selects it. Running the queue then
    // brings up the subscription on connection 1.
    f.console.connection(0).reply(testing::bytesOf(replyJson("PREFLIGHT", "COMPLETED", preflightJson(R"("en5")"))));
    f.console.queue.runDue();
    ASSERT_EQ(f.model.selectedInterface(), "en5");
    ASSERT_TRUE(f.model.hasStateSubscription());
    // A stopped session with verified teardown leaves no unresolved marker, so removal is allowed,
    // yet it leaves a last session ID that the removal has to clear.
    f.model.apply(decodedReply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "STOPPED", true, "d"))));
    ASSERT_TRUE(f.model.lastSessionID());
    const std::size_t opened = f.console.helper.connections.size();

    f.model.removeHelper();
    // Removal asks for a different right from the one installation uses.
    EXPECT_EQ(f.installer.calls, (std::vector<FakeHelperInstaller::Call>{
                                     {"authorize", "com.apple.ServiceManagement.daemons.modify"},
                                     {"remove", "com.tessaline.nodus.helper"}}));
    EXPECT_FALSE(f.model.preflight());
    EXPECT_FALSE(f.model.sessionSnapshot());
    EXPECT_FALSE(f.model.lastSessionID());
    EXPECT_EQ(f.model.selectedInterface(), "");
    const std::string removed =
        "VESK privileged helper was removed. Install Helper before starting another controlled session.";
    EXPECT_EQ(f.model.operatorMessage(), removed);
    EXPECT_EQ(f.model.sessionStatus(), "No controlled session is active.");
    EXPECT_TRUE(f.logHas("[HELPER] Privileged helper removed successfully.\n"));
    EXPECT_FALSE(f.model.isWorking());
    // The old subscription is gone and nothing is opened, now or later: no
    // reply can replace the removal's message.
    EXPECT_TRUE(f.console.connection(1).invalidated);
    EXPECT_FALSE(f.model.hasStateSubscription());
    EXPECT_FALSE(f.model.isEstablishingStateSubscription());
    EXPECT_TRUE(f.model.isStateSubscriptionStopped());
    // Sixty simulated seconds would run a reconnect scheduled within that time. The missing
    // failure message shows that a wanted removal is not presented as a lost connection.
    f.console.queue.advance(std::chrono::seconds(60));
    EXPECT_EQ(f.console.helper.connections.size(), opened);
    EXPECT_EQ(f.model.operatorMessage(), removed);
    EXPECT_FALSE(f.model.helperConnectionFailureMessage());

    // The next install opens it again, half a second after the bless.
    f.model.installHelper();
    // The stopped state ends with the install call itself, but the connection opens only once the
    // delay has passed.
    EXPECT_FALSE(f.model.isStateSubscriptionStopped());
    f.console.queue.advance(OperatorSessionViewModel::reconnectAfterInstall);
    EXPECT_EQ(f.console.helper.connections.size(), opened + 1);
}

// A failed removal leaves the helper installed: the console follows it again
// at once, so the helper's end afterwards shows as it does in any other run,
// and the preflight on screen is the one the helper answers now.
TEST(HelperRemove, AFailedRemovalFollowsTheHelperAgain) {
    InstallConsole f;
    f.model.startStateSubscription();
    f.console.connection(0).reply(testing::bytesOf(replyJson("PREFLIGHT", "COMPLETED", preflightJson(R"("en5")"))));
    f.console.queue.runDue();
    ASSERT_TRUE(f.model.hasStateSubscription());
    const std::size_t opened = f.console.helper.connections.size();

    // Authorization succeeds and only the removal step is refused, so the failure comes after the
    // console has given up its old subscription.
    f.installer.refusedStep = "remove";
    f.installer.refusalError = "Failed to disable unit";
    EXPECT_EQ(f.model.removeHelper(), "VESK privileged helper was not removed: Failed to disable unit");
    EXPECT_EQ(f.model.operatorMessage(), "VESK privileged helper was not removed: Failed to disable unit");
    EXPECT_TRUE(f.logHas("[FAILURE] Privileged helper removal failed: Failed to disable unit\n"));
    EXPECT_FALSE(f.model.isWorking());
    // Unlike a successful removal, a failed one keeps the old preflight on screen until the new
    // answer arrives.
    EXPECT_TRUE(f.model.preflight());
    // The old subscription is gone; a new one is on its way, its PREFLIGHT first.
    EXPECT_TRUE(f.console.connection(1).invalidated);
    EXPECT_FALSE(f.model.isStateSubscriptionStopped());
    ASSERT_EQ(f.console.helper.connections.size(), opened + 1);
    // Answers with en6 instead of en5, so the selection can change only if this new reply was
    // really applied. The second connection after it is the new subscription.
    f.console.connection(opened).reply(
        testing::bytesOf(replyJson("PREFLIGHT", "COMPLETED", preflightJson(R"("en6")"), "Read-only preflight completed.")));
    f.console.queue.runDue();
    EXPECT_EQ(f.model.selectedInterface(), "en6");
    ASSERT_EQ(f.console.helper.connections.size(), opened + 2);
    ASSERT_TRUE(f.model.hasStateSubscription());

    // The helper ends: the console says so, shows none of its facts, and keeps trying to reach it.
    f.console.connection(opened + 1).fail("closed");
    f.console.queue.runDue();
    EXPECT_TRUE(f.model.helperConnectionFailureMessage());
    EXPECT_FALSE(f.model.preflight());
    EXPECT_TRUE(f.model.hasScheduledReconnect());
}

}  // namespace
}  // namespace vesk

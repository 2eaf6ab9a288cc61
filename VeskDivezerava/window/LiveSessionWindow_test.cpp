// The console window drives a live session: in the namespaces of a
// simulated phone, the window (offscreen, run from the console's sealed
// bundle and talking to the built helper daemon through its real client)
// has the operator pick the built-in local profile and the phone's
// interface and press Start; it shows the session active with the phone's
// leased address and the gate's DNS decisions, saves a screenshot of it,
// and is stopped from its own controls, ending with the teardown verified.
//
// The window runs as a child of the test (the daemon accepts only a console
// inside a root-owned bundle); the test plays the phone. The two meet
// through files in a folder of the test: the window writes "gate-running"
// once the session's DNS gate runs, the test writes "resolved" once the
// phone has its lease and has asked its names. The window reports what it
// showed as "key=value" lines.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>

#include <cstdio>
#include <future>
#include <map>

#include <gtest/gtest.h>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "VeskDivezerava/window/ConsoleApplication.hpp"
#include "VeskDivezerava/window/testing/WindowTestSupport.hpp"
#include "helper/testing/PrivateNamespace.hpp"
#include "platform/defaults/testing/InMemoryUserDefaults.hpp"
#include "platform/helperchannel/UnixHelperConnector.hpp"
#include "platform/workspace/testing/ScriptedWorkspace.hpp"
#include "system-tests/testing/DaemonSession.hpp"

namespace vesk {

namespace {

constexpr const char* socketVariable = "VESK_WINDOW_LIVE_SESSION";
constexpr const char* folderVariable = "VESK_WINDOW_LIVE_SESSION_FOLDER";

// ---- The window's side, run from the console's bundle ----

class LiveWindow {
public:
    LiveWindow(HelperConnector& helper, std::string folder) : folder_(std::move(folder)) {
        defaults_.setBool(ConsoleApplication::showStartupGuideKey, false);
        app_ = std::make_unique<ConsoleApplication>(helper, defaults_, support_.path(), &workspace_);
    }
    ~LiveWindow() {
        app_.reset();
        testing::settleWindow();
    }

    bool show() { return app_->show(); }
    ConsoleApplication& app() { return *app_; }

    bool waitUntil(const std::function<bool()>& condition, int seconds) { return testing::waitInWindow(condition, seconds); }
    QObject* find(const QString& name) { return testing::findWindowObject(app_->engine(), name); }
    std::string text(const QString& name) { return testing::windowText(app_->engine(), name); }
    bool visible(const QString& name) {
        QObject* object = find(name);
        return object && object->property("visible").toBool();
    }
    bool click(const QString& name) { return testing::clickWindowItem(app_->engine(), name); }
    bool pick(const QString& picker, const QString& key) { return testing::pickInWindow(app_->engine(), picker, key); }
    std::optional<OperatorSessionSnapshot> session() { return app_->model().sessionSnapshot(); }

    void report(const std::string& key, const std::string& value) { testing::reportWindowValue(key, value); }
    void mark(const std::string& name) { testing::session::writeFile(folder_ + "/" + name, "", 0644); }
    bool marked(const std::string& name) { return testing::session::exists(folder_ + "/" + name); }

private:
    std::string folder_;
    testing::TemporaryDirectory support_;
    InMemoryUserDefaults defaults_;
    ScriptedWorkspace workspace_;
    std::unique_ptr<ConsoleApplication> app_;
};

// The operator's steps, each reported; ends early when one cannot be taken.
void driveLiveSession(LiveWindow& w) {
    if (!w.show()) return w.report("failed", "no window");
    // The helper's preflight offers the phone's interface.
    const bool offered = w.waitUntil([&] {
        const auto& preflight = w.app().model().preflight();
        return preflight && !preflight->phoneInterfaceCandidates().empty();
    }, 30);
    w.report("helper", w.find("helperRow")->property("label").toMap()["text"].toString().toStdString());
    if (!offered) return w.report("failed", "no interface offered");

    w.report("picked", w.pick("profilePicker", "local-network-rfc1918") && w.pick("interfacePicker", "en5") ? "yes" : "no");
    w.report("nextProfile", w.text("nextProfileName"));
    if (!w.click("startSessionButton")) return w.report("failed", "no start button");
    w.report("alert", w.text("alertTitle"));
    if (!w.click("alertPrimary")) return w.report("failed", "no confirmation");

    const bool gate = w.waitUntil([&] { auto s = w.session(); return s && s->dnsGateRunning(); }, 60);
    w.report("startingDetail", w.text("sessionHeaderDetail"));
    if (!gate) return w.report("failed", "the gate never ran: " + w.app().model().sessionStatus());
    w.mark("gate-running");
    if (!w.waitUntil([&] { return w.marked("resolved"); }, 90)) return w.report("failed", "the phone never resolved");

    // Active, with the lease and the decisions on screen.
    const bool shown = w.waitUntil([&] {
        auto s = w.session();
        return s && s->lifecycle() == OperatorSessionLifecycle::active && s->phoneAddress() &&
               s->dnsActivityEvents().size() >= 2;
    }, 30);
    w.report("activeShown", shown ? "yes" : "no");
    w.report("sessionID", w.app().model().sessionID().value_or("none"));
    w.report("sessionRow", w.find("sessionRow")->property("label").toMap()["text"].toString().toStdString());
    w.report("activeTitle", w.text("sessionHeaderTitle"));
    w.report("activeDetail", w.text("sessionHeaderDetail"));
    w.report("overviewStatus", w.text("overviewStatusText"));
    if (!w.click("tab-sessionDetails")) return w.report("failed", "no details tab");
    if (!w.visible("dnsActivityPanel") && !testing::pressScrolledWindowItem(w.app().engine(), "detailsScroll", "diagnosticsDisclosure"))
        return w.report("failed", "no diagnostics");
    w.report("phoneAddress", w.text("detailsPhoneAddressValue"));
    w.report("dnsSummary", w.text("dnsSummaryHeader"));
    w.report("dnsRow0", testing::windowRowCells(w.find("dnsRow-0")));
    w.report("dnsRow1", testing::windowRowCells(w.find("dnsRow-1")));
    w.report("dnsPermitted", w.text("dnsPermittedHeader"));
    const std::string screenshots = VESK_WINDOW_SCREENSHOT_DIR;
    w.report("detailsColours",
             std::to_string(testing::saveWindowScreenshot(w.app().window(), screenshots + "/live-session-details.png")));
    w.report("detailsLayout", testing::layoutFaultsAtBothSizes(w.app().window()));
    if (!w.click("tab-overview")) return w.report("failed", "no overview tab");
    w.report("activeColours",
             std::to_string(testing::saveWindowScreenshot(w.app().window(), screenshots + "/live-session-active.png")));
    w.report("activeLayout", testing::layoutFaultsAtBothSizes(w.app().window()));

    // Stopped from the window: asked first, then the helper's stop and its verification.
    if (!w.click("stopSessionButton")) return w.report("failed", "no stop button");
    w.report("stopAlert", w.text("alertTitle"));
    if (!w.click("alertPrimary")) return w.report("failed", "no stop confirmation");
    const bool ended = w.waitUntil([&] {
        auto s = w.session();
        return !w.app().model().isWorking() && (!s || s->lifecycle() != OperatorSessionLifecycle::active);
    }, 60);
    w.report("ended", ended ? "yes" : "no");
    const auto s = w.session();
    w.report("stoppedLifecycle", s ? std::string(rawValue(s->lifecycle())) : "none");
    w.report("teardownVerified", s && s->teardownVerified() ? "yes" : "no");
    w.report("stoppedStatus", w.app().model().sessionStatus());
    w.report("stoppedMessage", w.app().model().operatorMessage());
    w.report("stoppedDetail", w.text("sessionHeaderDetail"));
    w.report("stoppedColours",
             std::to_string(testing::saveWindowScreenshot(w.app().window(), screenshots + "/live-session-stopped.png")));
    w.report("stoppedLayout", testing::layoutFaultsAtBothSizes(w.app().window()));
}

}  // namespace

// Called by the test program's main when run as the console.
int runLiveSessionWindowIfAsked() {
    const char* socketPath = std::getenv(socketVariable);
    const char* folder = std::getenv(folderVariable);
    if (!socketPath || !folder) return -1;
    UnixHelperConnector connector(socketPath);
    {
        LiveWindow window(connector, folder);
        driveLiveSession(window);
    }
    std::printf("done=yes\n");
    std::fflush(stdout);
    return 0;
}

namespace {

// ---- The test's side: the machine and the phone ----

using namespace testing::session;
using testing::SessionNetwork;


TEST(LiveSessionWindow, TheOperatorStartsWatchesAndStopsASessionOfTheSimulatedPhone) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    if (const std::string missing = liveSessionUnavailable(self); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const LiveSessionMachine machine(self);
    ASSERT_TRUE(machine.ready());
    const std::string folder = machine.bundle.base() + "/window";
    fs::create_directories(folder);

    ::setenv(socketVariable, machine.daemon.socketPath().c_str(), 1);
    ::setenv(folderVariable, folder.c_str(), 1);
    auto window = std::async(std::launch::async, [&] { return PosixToolRunner(300s).run(machine.bundle.driver(), {}); });
    // The phone: its lease once the gate runs, then a permitted name and a public one.
    const bool gate = waitFor([&] {
        return exists(folder + "/gate-running") || window.wait_for(0s) == std::future_status::ready;
    }, 120s) && exists(folder + "/gate-running");
    std::string answer, otherCode;
    if (gate && machine.network.takeLease(15)) {
        answer = machine.network.resolve("ppq.apple.com");
        otherCode = machine.network.responseCode("public.test");
    }
    writeFile(folder + "/resolved", "");
    const CommandResult result = window.get();
    ::unsetenv(socketVariable);
    ::unsetenv(folderVariable);
    auto seen = testing::reportedWindowValues(result.output);
    const std::string output = result.output;
    ASSERT_EQ(seen["done"], "yes") << output;
    ASSERT_EQ(seen.count("failed"), 0u) << output;
    EXPECT_EQ(answer, std::string(SessionNetwork::permittedServer) + "\n");
    EXPECT_EQ(otherCode, "SERVFAIL");

    // Picked and started by the operator's controls.
    EXPECT_EQ(seen["helper"], "Helper connected") << output;
    EXPECT_EQ(seen["picked"], "yes") << output;
    EXPECT_EQ(seen["nextProfile"], "Local Network (RFC 1918)") << output;
    EXPECT_EQ(seen["alert"], "Start Local Network (RFC 1918) session") << output;
    // Active as the daemon's STATUS has it, with the lease and both decisions.
    EXPECT_EQ(seen["activeShown"], "yes") << output;
    EXPECT_EQ(seen["sessionRow"], "Session active") << output;
    EXPECT_EQ(seen["activeTitle"], "Controlled USB session") << output;
    EXPECT_EQ(seen["activeDetail"], "Controlled path active \u00b7 2 DNS events observed") << output;
    EXPECT_EQ(seen["overviewStatus"], "Runtime reports the controlled path is up.") << output;
    EXPECT_EQ(seen["phoneAddress"], machine.network.lease("ip")) << output;
    EXPECT_EQ(seen["dnsSummary"], "2 DNS policy decisions in the current live window") << output;
    EXPECT_EQ(seen["dnsPermitted"], "1 published") << output;
    const std::string rows = seen["dnsRow0"] + "\n" + seen["dnsRow1"];
    for (const char* shown : {"| ppq.apple.com | Allowed | 10.77.1.10 |", "| public.test | Error | Not published |"})
        EXPECT_NE(rows.find(shown), std::string::npos) << shown << " not in:\n" << rows;
    // The screenshots show something, and nothing a person would see as misplaced.
    for (const char* shot : {"activeColours", "detailsColours", "stoppedColours"})
        EXPECT_GT(std::stoul("0" + seen[shot]), 8u) << shot << " looks blank\n" << output;
    for (const char* layout : {"activeLayout", "detailsLayout", "stoppedLayout"}) EXPECT_EQ(seen[layout], "") << layout;
    // Stopped from the window: the helper's stop verified the teardown, and nothing of the session is left.
    EXPECT_EQ(seen["stopAlert"], "Stop this controlled session?") << output;
    EXPECT_EQ(seen["ended"], "yes") << output;
    EXPECT_EQ(seen["stoppedLifecycle"], "STOPPED") << output;
    EXPECT_EQ(seen["teardownVerified"], "yes") << output;
    EXPECT_EQ(seen["stoppedMessage"], "Controlled session stopped and teardown was verified.") << output;
    EXPECT_EQ(seen["stoppedStatus"], "Runtime teardown finished and the controlled path is clear.") << output;
    EXPECT_NE(machine.runtimeLog(seen["sessionID"]).find("VESK runtime: teardown finished"), std::string::npos)
        << machine.runtimeLog(seen["sessionID"]);
    EXPECT_FALSE(exists("/etc/pf_tessaline_bootpd.plist"));
    EXPECT_EQ(machine.network.fetch(SessionNetwork::permittedServer), "");
}

}  // namespace
}  // namespace vesk

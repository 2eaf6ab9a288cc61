// The product as a user installs and runs it, from the console window alone.
// In a private mount namespace whose /etc, /usr/libexec and /var are
// copies of the machine's (overlays whose changes end with the namespace) and
// whose /run is its own: the console bundle is installed root-owned under a
// temporary prefix; an operator (an account of the test's own, in the
// operator group) runs the console from it, offscreen; Install helper goes
// through Debian's pkexec, which asks polkitd on a system bus of the test's
// own, where a rule lets the operator group run the bundle's installer tool
// and nothing else; the installer puts the helper, its units, the whole
// session runtime and the udev rule that names a phone's interface at their
// fixed paths and asks systemctl to start the socket. systemd is not the service manager here, so systemctl is the
// stand-in of helper/testing/systemctl-stand-in.sh: it runs the installed
// units with systemd's own socket activator, the socket unit's path and the
// service unit's ExecStart line as installed, nothing added.
//
// From the window: the helper is installed and connected; readiness finds
// the phone (a veth in a namespace, on a fixture USB tree) and Internet
// Sharing off; a session
// starts under the built-in local-network profile; the phone takes its
// lease, a permitted name resolves and its server answers, another server
// does not; the DNS panel shows the decisions; a bounded capture holds the
// phone's packets; a diagnostic transcript is written; Stop ends the session
// with its teardown verified; recovery verification passes; the evidence is
// saved through the window's save sheet and verified; Remove helper takes the
// installation away and keeps the evidence. The console has no control of
// its own for a capture or a diagnostic, and offers Verify recovery only for
// a session whose teardown is unverified: those three are sent through the
// console's own request path, and the window shows what they did (the
// capture in the session's status, the diagnostic's reply in the session
// log sheet, the verification in the current status). Screenshots of each
// step, the sheets' own windows among them, go under the build tree.
//
// The console (a copy of this test program inside the installed bundle)
// reports what it showed as "key=value" lines; it and the test (which plays
// the phone and the machine) meet through marks in a folder of the operator's.

#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "VeskCore/foundations/Uuid.hpp"
#include "VeskDivezerava/window/testing/InstalledConsoleProgram.hpp"
#include "VeskDivezerava/window/testing/WindowTestSupport.hpp"
#include "helper/testing/LocalUser.hpp"
#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionNetwork.hpp"
#include "helper/testing/SessionTestSupport.hpp"
#include "platform/helperinstaller/InstalledHelperLayout.hpp"
#include "platform/process/PosixToolRunner.hpp"
#include "system-tests/testing/FixtureUsbTree.hpp"
#include "tools/vesk-session-driver/EvidenceArchiveCheck.hpp"

namespace vesk {

// Named, not anonymous: the window tests are compiled in one unit.
namespace installed_product {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::session::exists;
using testing::session::readFile;
using testing::session::waitFor;
using testing::session::writeFile;

constexpr const char* folderVariable = "VESK_INSTALLED_PRODUCT_FOLDER";
constexpr const char* label = "com.tessaline.nodus.helper";

// ---- The console's side: run by the operator from the installed bundle ----

class ProductConsole {
public:
    explicit ProductConsole(std::string folder)
        : folder_(std::move(folder)), console_(UnixHelperConnector::defaultSocketPath, "/") {}

    ConsoleApplication& app() { return console_.app(); }
    bool logged(const std::string& category, const std::string& message) { return console_.logged(category, message); }
    OperatorSessionViewModel& model() { return app().model(); }
    bool waitUntil(const std::function<bool()>& condition, int seconds) { return testing::waitInWindow(condition, seconds); }
    QObject* find(const QString& name) { return testing::findWindowObject(app().engine(), name); }
    std::string text(const QString& name) { return testing::windowText(app().engine(), name); }
    bool click(const QString& name) { return testing::clickWindowItem(app().engine(), name); }
    bool visible(const QString& name) {
        QObject* object = find(name);
        return object && object->property("visible").toBool();
    }
    // Whether the named item can be seen from its top to its bottom, neither
    // scrolled out of the window nor cut by what clips it (a row of a table
    // that scrolls sideways is wider than its view).
    bool shown(const QString& name) {
        auto* item = qobject_cast<QQuickItem*>(find(name));
        if (!item || !testing::effectivelyShown(item)) return false;
        const QRectF whole(0, 0, item->width(), item->height());
        const QRectF seen = testing::visibleSceneRect(item, whole), scene = item->mapRectToScene(whole);
        return !seen.isEmpty() && seen.top() == scene.top() && seen.bottom() == scene.bottom();
    }
    // Whether a line of the session log sheet that holds `text` can be seen.
    bool logLineShown(const std::string& text) {
        auto* list = qobject_cast<QQuickItem*>(find("sessionLogLines"));
        auto* rows = list ? list->property("contentItem").value<QQuickItem*>() : nullptr;
        if (!rows) return false;
        for (QQuickItem* row : rows->childItems()) {
            const QRectF whole(0, 0, row->width(), row->height());
            if (row->property("line").toString().toStdString().find(text) != std::string::npos && testing::effectivelyShown(row) &&
                !testing::visibleSceneRect(row, whole).isEmpty())
                return true;
        }
        return false;
    }
    std::string rowLabel(const QString& name) {
        QObject* row = find(name);
        return row ? row->property("label").toMap()["text"].toString().toStdString() : "(missing)";
    }
    std::optional<OperatorSessionSnapshot> session() { return model().sessionSnapshot(); }
    bool triggerMenu(const QString& name) {
        QObject* item = find(name);
        if (!item || !item->property("enabled").toBool()) return false;
        QMetaObject::invokeMethod(item, "triggered");
        testing::settleWindow();
        return true;
    }

    void report(const std::string& key, const std::string& value) { testing::reportWindowValue(key, value); }
    void mark(const std::string& name) { writeFile(folder_ + "/" + name, "", 0644); }
    const std::string& folder() const { return folder_; }
    bool waitForMark(const std::string& name, int seconds) {
        return waitUntil([&] { return exists(folder_ + "/" + name); }, seconds);
    }
    // Saved where the operator may write; the test moves it under the build tree.
    void screenshot(const std::string& name) {
        report(name + "-colours",
               std::to_string(testing::saveWindowScreenshot(app().window(), folder_ + "/screenshots/" + name + ".png")));
        report(name + "-layout", testing::layoutFaultsAtBothSizes(app().window()));
    }
    // A sheet is a window of its own, and so is its screenshot. The session
    // log's lines are wrapped anywhere, as a log's are, so its layout is not
    // held to a text's (`checkLayout` false).
    void sheetScreenshot(const std::string& name, const QString& sheet, bool checkLayout = true) {
        auto* window = qobject_cast<QQuickWindow*>(find(sheet));
        if (!window || !window->isVisible()) return report(name + "-layout", "no sheet shown");
        report(name + "-colours", std::to_string(testing::saveWindowScreenshot(window, folder_ + "/screenshots/" + name + ".png")));
        std::string faults;
        if (checkLayout)
            for (const std::string& fault : testing::windowLayoutFaults(window)) faults += (faults.empty() ? "" : "; ") + fault;
        report(name + "-layout", faults);
    }
    bool settledOnHelper() {
        return !model().isConnectingToHelper() && !model().helperConnectionFailureMessage() && model().preflight();
    }
    // The request path of the console itself, for what the window has no
    // control of; the reply's outcome and message as its log line has them
    // (pushes that arrive meanwhile replace the message on screen).
    std::string request(OperatorHelperOperation operation, OperatorSessionViewModel::RequestOperands operands) {
        model().perform(operation, std::move(operands));
        waitUntil([&] { return !model().isWorking(); }, 60);
        const std::string& log = model().sessionLogText();
        const std::size_t line = log.rfind("[RESPONSE] Helper replied: helper_operation=" + std::string(rawValue(operation)) + ";");
        if (line == std::string::npos) return "no reply";
        const std::string reply = log.substr(line, log.find('\n', line) - line);
        const std::size_t outcome = reply.find("; outcome="), message = reply.find("; message=");
        if (outcome == std::string::npos || message == std::string::npos) return reply;
        const std::size_t outcomeEnd = reply.find(';', outcome + 10);
        return reply.substr(outcome + 10, outcomeEnd - outcome - 10) + ": " + reply.substr(message + 10, reply.size() - message - 11);
    }

private:
    std::string folder_;
    testing::InstalledConsoleProgram console_;
};

// The visible button of the window with `text` (a dialog's own buttons have no names).
QQuickItem* buttonWithText(QQuickWindow* window, const QString& text) {
    std::function<QQuickItem*(QQuickItem*)> search = [&](QQuickItem* item) -> QQuickItem* {
        if (!item || !item->isVisible()) return nullptr;
        if (item->inherits("QQuickAbstractButton") && item->property("text").toString() == text) return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = search(child)) return found;
        return nullptr;
    };
    return search(window->contentItem());
}

// Start from the window, confirmed, with the profile and interface picked.
bool startFromWindow(ProductConsole& c) {
    if (!testing::pickInWindow(c.app().engine(), "profilePicker", "local-network-rfc1918") ||
        !testing::pickInWindow(c.app().engine(), "interfacePicker", "en5"))
        return false;
    if (!c.click("startSessionButton")) return false;
    c.report("startAlert", c.text("alertTitle"));
    return c.click("alertPrimary") &&
           c.waitUntil([&] { auto s = c.session(); return s && s->dnsGateRunning(); }, 90);
}

// The operator's steps, each reported; ends early when one cannot be taken.
void driveProduct(ProductConsole& c) {
    if (!c.app().show()) return c.report("failed", "no window");
    // 1. No helper yet, and nothing blocks installing it.
    c.waitUntil([&] { return c.model().helperConnectionFailureMessage().has_value(); }, 30);
    c.report("beforeRow", c.rowLabel("helperRow"));
    c.report("beforeReadiness", c.model().helperInstallationReadiness().operatorMessage());
    c.screenshot("product-01-helper-missing");

    // 2. Install helper: pkexec runs the bundle's installer as root.
    if (!c.click("installHelperButton")) return c.report("failed", "no install button");
    // Later replies replace the message; the log keeps what the install did.
    c.report("installLogged", c.logged("HELPER", "Helper installation completed; establishing state subscription.") ? "yes" : "no");
    c.mark("installed");
    c.report("connected", c.waitUntil([&] { return c.settledOnHelper(); }, 60) ? "yes" : "no");
    c.report("afterRow", c.rowLabel("helperRow"));
    c.screenshot("product-02-installed");

    // 3. Readiness: the phone on en5 and Internet Sharing off.
    const bool ready = c.waitUntil([&] {
        const auto& preflight = c.model().preflight();
        return preflight && preflight->macReady() && !preflight->phoneInterfaceCandidates().empty();
    }, 60);
    const auto& preflight = c.model().preflight();
    c.report("ready", ready ? "yes" : "no");
    c.report("candidates", preflight && !preflight->phoneInterfaceCandidates().empty() ? preflight->phoneInterfaceCandidates()[0] : "none");
    c.report("sharing", preflight ? std::string(rawValue(preflight->internetSharingState())) : "none");
    c.report("device", preflight && preflight->connectedDevice() ? preflight->connectedDevice()->udid().value_or("none") : "none");
    c.screenshot("product-03-ready");
    if (!ready) return c.report("failed", "not ready: " + c.text("overviewStatusText"));

    // 4. Start; the phone takes its lease and asks its names.
    if (!startFromWindow(c)) return c.report("failed", "the first session did not start: " + c.model().sessionStatus());
    c.mark("gate-running");
    if (!c.waitForMark("phone-done", 120)) return c.report("failed", "the phone never finished");
    const bool shown = c.waitUntil([&] {
        auto s = c.session();
        return s && s->lifecycle() == OperatorSessionLifecycle::active && s->phoneAddress() && s->dnsActivityEvents().size() >= 2;
    }, 30);
    c.report("activeShown", shown ? "yes" : "no");
    c.report("sessionRow", c.rowLabel("sessionRow"));
    c.screenshot("product-04-active");

    // 5. The DNS panel.
    if (!c.click("tab-sessionDetails")) return c.report("failed", "no details tab");
    if (!c.visible("dnsActivityPanel") &&
        !testing::pressScrolledWindowItem(c.app().engine(), "detailsScroll", "diagnosticsDisclosure"))
        return c.report("failed", "no diagnostics");
    c.report("phoneAddress", c.text("detailsPhoneAddressValue"));
    c.report("dnsSummary", c.text("dnsSummaryHeader"));
    c.report("dnsRow0", testing::windowRowCells(c.find("dnsRow-0")));
    c.report("dnsRow1", testing::windowRowCells(c.find("dnsRow-1")));
    c.report("dnsPermitted", c.text("dnsPermittedHeader"));
    // The decisions' summary and rows lie below the passport and status: in view for the screenshot.
    testing::scrollWindowItemIntoView(c.app().engine(), "detailsScroll", "dnsSummaryHeader");
    c.report("dnsRowsShown", c.shown("dnsRow-0") && c.shown("dnsRow-1") ? "yes" : "no");
    c.screenshot("product-05-dns");

    // 6. A bounded capture while the phone asks again, and a diagnostic transcript.
    const std::string session = c.model().sessionID().value_or("");
    c.report("sessionID", session);
    c.report("captureReply", c.request(OperatorHelperOperation::startBoundedCapture,
                                       {.sessionID = session, .confirmationID = randomUuidString(UuidCase::lower)}));
    c.report("captureStarted", c.waitUntil([&] { auto s = c.session(); return s && s->captureInProgress(); }, 20) ? "yes" : "no");
    testing::scrollWindowItemIntoView(c.app().engine(), "detailsScroll", "detailsStatusColumn");
    c.report("captureRunning", c.text("sessionCaptureValue"));
    c.screenshot("product-06-capture");
    c.mark("capturing");
    if (!c.waitForMark("captured", 60)) return c.report("failed", "the phone's capture traffic never came");
    c.report("diagnosticReply", c.request(OperatorHelperOperation::runDiagnosticRecipe,
                                          {.sessionID = session, .diagnosticRecipeID = OperatorDiagnosticRecipeID::runtimeTail}));
    // What the diagnostic did, as the window shows it: the helper's reply,
    // the last line of the persistent session log.
    if (!c.click("sessionLogButton")) return c.report("failed", "no session log button");
    if (QObject* lines = c.find("sessionLogLines")) QMetaObject::invokeMethod(lines, "positionViewAtEnd");
    testing::settleWindow();
    c.report("diagnosticShown", c.logLineShown("helper_operation=RUN_DIAGNOSTIC_RECIPE; outcome=COMPLETED") ? "yes" : "no");
    c.sheetScreenshot("product-07-diagnostic", "sessionLogSheet", false);
    if (!c.click("sessionLogClose")) return c.report("failed", "no session log close button");

    // 7. Stop, from the window.
    if (!c.click("tab-overview") || !c.click("stopSessionButton")) return c.report("failed", "no stop button");
    c.report("stopAlert", c.text("alertTitle"));
    if (!c.click("alertPrimary")) return c.report("failed", "no stop confirmation");
    const bool stopped = c.waitUntil([&] {
        auto s = c.session();
        return !c.model().isWorking() && s && s->lifecycle() != OperatorSessionLifecycle::active && s->captureMetadata();
    }, 90);
    auto s = c.session();
    c.report("stopped", stopped ? "yes" : "no");
    c.report("stoppedLifecycle", s ? std::string(rawValue(s->lifecycle())) : "none");
    c.report("teardownVerified", s && s->teardownVerified() ? "yes" : "no");
    c.report("capturedPackets", s && s->captureMetadata() ? std::to_string(s->captureMetadata()->packetCount) : "none");
    c.click("tab-sessionDetails");
    c.report("captureLine", c.text("sessionCaptureValue"));
    c.screenshot("product-08-stopped");

    // 8. Verify recovery. The window offers it only for a session whose
    // teardown is unverified, which a verified stop does not leave, so the
    // request goes through the console's request path; the window shows its result.
    c.report("recoveryReply", c.request(OperatorHelperOperation::verifyRecovery, {.sessionID = session}));
    c.click("tab-overview");
    c.report("recoveryShown", c.text("overviewStatusText"));
    c.screenshot("product-09-recovery-verified");

    // 9. Export evidence through the save sheet and the evidence review.
    bool sheetAccepted = false;
    QTimer::singleShot(1500, [&] {
        c.report("saveSheetFile", c.text("fileNameTextField"));
        c.screenshot("product-10-save-sheet");
        QQuickItem* save = buttonWithText(c.app().window(), "Save");
        if (!save) return;
        const QPointF centre = save->mapToScene(QPointF(save->width() / 2, save->height() / 2));
        QTest::mouseClick(save->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        sheetAccepted = true;
    });
    if (!c.triggerMenu("menu.saveSessionEvidenceLog")) return c.report("failed", "no evidence menu");
    c.report("saveSheetAccepted", sheetAccepted ? "yes" : "no");
    if (!c.waitUntil([&] { return c.model().showingEvidenceReview(); }, 20)) return c.report("failed", "no evidence review");
    if (!c.click("supportDiagnosticsToggle")) return c.report("failed", "no diagnostics toggle");
    c.sheetScreenshot("product-11-evidence-review", "evidenceReviewSheet");
    if (!c.click("evidenceSave")) return c.report("failed", "no save button");
    c.waitUntil([&] { return c.model().evidenceLocation().has_value() || c.model().operatorMessage().find("could not") != std::string::npos; },
                120);
    // Saved once the size and digest the helper announced match the file.
    c.report("evidenceSaved",
             c.model().sessionLogText().find("[EVIDENCE] Evidence archive saved by bounded transfer: bytes=") != std::string::npos
                 ? "yes"
                 : "no");
    c.report("evidenceLocation", c.model().evidenceLocation().value_or("none"));
    c.screenshot("product-12-evidence-saved");

    // 10. Remove helper.
    if (!c.triggerMenu("menu.removePrivilegedHelper")) return c.report("failed", "no remove command");
    c.report("removeAlert", c.text("alertTitle"));
    if (!c.click("alertPrimary")) return c.report("failed", "no remove confirmation");
    // Its own report: the console then finds the helper gone and says so.
    c.report("removed", c.waitUntil([&] { return c.logged("HELPER", "Privileged helper removed successfully."); }, 60) ? "yes" : "no");
    c.report("reinstallOffered", c.waitUntil([&] { return c.visible("installHelperButton"); }, 30) ? "yes" : "no");
    c.screenshot("product-13-removed");
}

}  // namespace installed_product

// Called by the test program's main when run as the installed product's console.
int runInstalledProductWindowIfAsked() {
    const char* folder = std::getenv(installed_product::folderVariable);
    if (!folder) return -1;
    {
        installed_product::ProductConsole console(folder);
        installed_product::driveProduct(console);
    }
    std::printf("done=yes\n");
    std::fflush(stdout);
    return 0;
}

namespace installed_product {

// ---- The test's side: the machine, its service manager, polkit and the phone ----

std::string buildTree() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path().string(); }

// Why this test cannot run here, or empty.
std::string productUnavailable() {
    if (!std::getenv("VESK_SOURCE_DIR")) return "VESK_SOURCE_DIR is not set";
    if (!fs::exists(buildTree() + "/VeskDivezerava.app/Contents/Info.plist")) return "the console bundle is not built";
    for (const char* tool : {"/usr/bin/pkexec", "/usr/lib/polkit-1/polkitd", "/usr/bin/dbus-daemon",
                             "/usr/bin/systemd-socket-activate", "/usr/bin/systemctl", "/usr/sbin/nft", "/usr/sbin/udhcpc",
                             "/usr/bin/dig", "/usr/bin/curl", "/usr/sbin/dnsmasq"})
        if (!fs::exists(tool)) return std::string(tool) + " is not installed";
    // pkexec gains root through its set-user-ID bit, which no_new_privs turns off.
    if (testing::shellOutput("sed -n 's/^NoNewPrivs:[[:space:]]*//p' /proc/self/status") != "0\n")
        return "this process may not gain privileges (no_new_privs): pkexec cannot run";
    return {};
}

// The machine of this namespace, made in this order: its own /usr/libexec,
// /var and /run (its /etc is its own already), the system bus with polkitd
// and the rule, the service manager's stand-in, the installed console bundle
// with this program in it, the operator, the session's network and the
// phone on USB (a fixture USB tree where sysfs lists USB devices).
class ProductMachine {
public:
    static constexpr const char* base = "/run/vesk-installed-product";

    ProductMachine() {
        made_ = folders_ && systemBus() && serviceManager() && bundle() && network_.build() && networkFacts() &&
                step("the phone on USB", usb_.mounted() && usb_.plugPhone("en5") ? 0 : 1);
    }
    // polkitd and the bus end with the namespace, the accounts with their objects.

    ::testing::AssertionResult ready() const {
        if (!made_) return ::testing::AssertionFailure() << "the machine could not be made: " << why_;
        if (!operators_.made() || !operator_.made()) return ::testing::AssertionFailure() << "no operator account";
        return ::testing::AssertionSuccess();
    }

    // The console from the installed bundle, as the operator, while the test goes on.
    std::future<CommandResult> runConsole() const {
        ::setenv(folderVariable, folder().c_str(), 1);
        ::setenv("HOME", home().c_str(), 1);
        return std::async(std::launch::async, [this] { return operator_.run(console(), {}, 420s); });
    }

    std::string folder() const { return std::string(base) + "/console"; }
    std::string home() const { return std::string(base) + "/home"; }
    std::string console() const { return bundlePath() + "/Contents/MacOS/vesk-window-test"; }
    std::string bundlePath() const { return std::string(base) + "/opt/VeskDivezerava.app"; }
    std::string serviceManagerState() const { return std::string(base) + "/service-manager"; }
    const testing::SessionNetwork& network() const { return network_; }

private:
    bool step(const char* what, int status) {
        if (status != 0) why_ = what;
        return status == 0;
    }
    bool privateFolders() {
        // /etc is the namespace's own already; /usr/libexec and /var become so.
        for (const char* folder : {"/usr/libexec", "/var"})
            if (const std::string failure = testing::ownCopyOf(folder); !failure.empty()) {
                why_ = failure;
                return false;
            }
        std::string commands = "set -e; mount -t tmpfs -o mode=0755 tmpfs /run; mkdir -p " + std::string(base) + " /run/dbus;";
        return step("private folders", testing::shell(commands));
    }
    bool systemBus() {
        const std::string rule =
            "polkit.addRule(function(action, subject) {\n"
            "  if (action.id == \"org.freedesktop.policykit.exec\" &&\n"
            "      action.lookup(\"program\") == \"" + bundlePath() + "/" + LinuxHelperInstaller::installerToolRelativePath + "\" &&\n"
            "      subject.isInGroup(\"" + operators_.name() + "\"))\n"
            "    return polkit.Result.YES;\n"
            "});\n";
        writeFile("/etc/polkit-1/rules.d/50-vesk-operators.rules", rule, 0644);
        if (!step("system bus", testing::shell("dbus-daemon --system --fork >/dev/null 2>&1"))) return false;
        testing::shell("/usr/lib/polkit-1/polkitd --no-debug >" + std::string(base) + "/polkitd.log 2>&1 &");
        return step("polkitd", waitFor([] {
            return testing::shell("dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                  "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null | "
                                  "grep -q 'boolean true'") == 0;
        }, 15s) ? 0 : 1);
    }
    bool serviceManager() {
        const std::string standIn = readFile(testing::session::sourceFile("helper/testing/systemctl-stand-in.sh"));
        std::string text = standIn;
        text.replace(text.find("@STATE@"), 7, serviceManagerState());
        writeFile(std::string(base) + "/systemctl", text, 0755);
        return step("systemctl stand-in", testing::shell("mount --bind " + std::string(base) + "/systemctl /usr/bin/systemctl"));
    }
    bool bundle() {
        fs::create_directories(std::string(base) + "/opt");
        if (!step("install-bundle.sh", testing::shell(testing::session::sourceFile("scripts/install-bundle.sh") + " --prefix " +
                                                         base + "/opt --build " + buildTree() + " >" + base +
                                                         "/install-bundle.log 2>&1")))
            return false;
        fs::copy_file(fs::read_symlink("/proc/self/exe"), console());
        ::chmod(console().c_str(), 0755);
        // The operator's own folders: its home and the one it meets the test in.
        for (const std::string& folder : {home(), folder(), folder() + "/screenshots"}) {
            fs::create_directories(folder);
            if (::chown(folder.c_str(), operator_.uid(), operator_.gid()) != 0) return step("operator folders", 1);
            ::chmod(folder.c_str(), 0700);
        }
        ::chmod(folder().c_str(), 0755);
        return true;
    }
    // The machine's route to the private network and its resolver, behind en0.
    bool networkFacts() {
        ::unlink("/etc/resolv.conf");
        writeFile("/etc/resolv.conf", "nameserver " + std::string(testing::SessionNetwork::privateResolver) + "\n", 0644);
        return step("private route", testing::shell("ip route add 10.0.0.0/8 via 10.77.0.2"));
    }

    std::string why_;
    // First: the accounts below are made in the private /etc.
    const bool folders_ = privateFolders();
    testing::LocalGroup operators_;
    testing::LocalUser operator_{&operators_};
    testing::SessionNetwork network_{std::string(base)};
    // The phone on USB, where the installed ioreg reads it.
    const testing::FixtureUsbTree usb_;
    bool made_ = false;
};

void copyScreenshots(const std::string& from) {
    const std::string to = VESK_WINDOW_SCREENSHOT_DIR;
    fs::create_directories(to);
    std::error_code ignored;
    // An earlier run's, whose steps may have had other numbers, go first.
    for (const auto& entry : fs::directory_iterator(to, ignored))
        if (entry.path().filename().string().starts_with("product-")) fs::remove(entry.path(), ignored);
    for (const auto& entry : fs::directory_iterator(from, ignored))
        fs::copy_file(entry.path(), to + "/" + entry.path().filename().string(), fs::copy_options::overwrite_existing, ignored);
}

TEST(InstalledProductWindow, AnOperatorInstallsTheHelperAndRunsASessionFromTheWindow) {
    if (const std::string missing = productUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    auto machine = std::make_unique<ProductMachine>();
    ASSERT_TRUE(machine->ready()) << readFile(std::string(ProductMachine::base) + "/install-bundle.log");
    const testing::SessionNetwork& phone = machine->network();
    const std::string folder = machine->folder();
    const std::string runtime(InstalledHelperLayout::runtimeDirectory);
    auto console = machine->runConsole();
    const auto consoleEnded = [&] { return console.wait_for(0s) == std::future_status::ready; };
    const auto marked = [&](const std::string& name, std::chrono::seconds limit) {
        return waitFor([&] { return exists(folder + "/" + name) || consoleEnded(); }, limit) && exists(folder + "/" + name);
    };

    // Installed: the runtime where a release helper looks for it.
    std::map<std::string, struct stat> placed;
    if (marked("installed", 180s)) {
        for (const std::string& file : {"/usr/libexec/" + std::string(label), "/etc/systemd/system/" + std::string(label) + ".service",
                                        "/etc/systemd/system/" + std::string(label) + ".socket", runtime + "/VeskSessionRuntime.sh",
                                        runtime + "/vesk-restricted-dns-gate", runtime + "/bootpd",
                                        runtime + "/linux-standins/ioreg", runtime + "/linux-standins/internet-sharing",
                                        runtime + "/linux-standins/route", runtime + "/linux-standins/netstat",
                                        runtime + "/linux-standins/networksetup", runtime + "/linux-standins/scutil",
                                        runtime + "/linux-standins/pfctl", runtime + "/linux-standins/host-firewall",
                                        runtime + "/linux-standins/phone-interface-name",
                                        "/etc/udev/rules.d/" + std::string(InstalledHelperLayout::udevRuleName)}) {
            struct stat status {};
            if (::lstat(file.c_str(), &status) == 0) placed[file] = status;
        }
    }
    // The phone: its lease, a permitted and a public name, both servers.
    std::string answer, publicCode, permittedPage, otherPage, capturedAnswers;
    if (marked("gate-running", 240s) && phone.takeLease(20)) {
        answer = phone.resolve("ppq.apple.com");
        publicCode = phone.responseCode("public.test");
        permittedPage = phone.fetch(testing::SessionNetwork::permittedServer);
        otherPage = phone.fetch(testing::SessionNetwork::otherServer);
    }
    writeFile(folder + "/phone-done", "", 0644);
    // Its queries while the capture runs, a second apart: tcpdump listens a
    // moment after it starts.
    if (marked("capturing", 120s)) {
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(1s);
            capturedAnswers = phone.resolve("ppq.apple.com") + phone.responseCode("public.test");
        }
    }
    writeFile(folder + "/captured", "", 0644);

    const CommandResult result = console.get();
    ::unsetenv(folderVariable);
    copyScreenshots(folder + "/screenshots");
    auto seen = testing::reportedWindowValues(result.output);
    const std::string& output = result.output;
    // What the helper and its sessions wrote, for a failure's message.
    std::string logs = readFile(machine->serviceManagerState() + "/" + label + ".log");
    std::error_code noSessions;
    for (const auto& entry : fs::directory_iterator("/var/db/vesk-davurero/sessions", noSessions))
        logs += "\n" + entry.path().string() + ":\n" + readFile(entry.path().string() + "/runtime.log") +
                testing::shellOutput("ls -l " + entry.path().string());
    ASSERT_EQ(seen["done"], "yes") << "status " << result.status << "\n" << output << logs;
    EXPECT_EQ(seen.count("failed"), 0u) << output;

    // Installed through pkexec from the sealed bundle: root's files at the fixed paths.
    EXPECT_EQ(seen["beforeRow"], "Helper not installed/reachable") << output;
    EXPECT_EQ(seen["beforeReadiness"], "Signed helper package is ready for the macOS authorization request.") << output;
    EXPECT_EQ(seen["installLogged"], "yes") << output;
    EXPECT_EQ(placed.size(), 16u);
    for (const auto& [file, status] : placed) {
        EXPECT_EQ(status.st_uid, 0u) << file;
        EXPECT_EQ(status.st_mode & 022, 0u) << file;
        EXPECT_TRUE(S_ISREG(status.st_mode)) << file;
    }
    // Every call came from the installer that pkexec ran for the operator.
    EXPECT_EQ(readFile(machine->serviceManagerState() + "/through-pkexec"), readFile(machine->serviceManagerState() + "/calls"));
    // Connected to the installed helper, which the socket activator started.
    EXPECT_EQ(seen["connected"], "yes") << output;
    EXPECT_EQ(seen["afterRow"], "Helper connected") << output;
    // Readiness: the phone on en5, Internet Sharing off.
    EXPECT_EQ(seen["ready"], "yes") << output;
    EXPECT_EQ(seen["candidates"], "en5") << output;
    EXPECT_EQ(seen["sharing"], "inactive") << output;
    EXPECT_EQ(seen["device"], testing::FixtureUsbTree::phoneUDID) << output;
    // The session from the window: the lease, the gate's decisions, the filter.
    EXPECT_EQ(seen["startAlert"], "Start Local Network (RFC 1918) session") << output;
    EXPECT_EQ(seen["activeShown"], "yes") << output;
    EXPECT_EQ(seen["sessionRow"], "Session active") << output;
    EXPECT_EQ(answer, std::string(testing::SessionNetwork::permittedServer) + "\n");
    EXPECT_EQ(publicCode, "SERVFAIL");
    EXPECT_EQ(permittedPage, "permitted\n");
    EXPECT_EQ(otherPage, "");
    EXPECT_EQ(seen["phoneAddress"], phone.lease("ip")) << output;
    EXPECT_EQ(seen["dnsSummary"], "2 DNS policy decisions in the current live window") << output;
    EXPECT_EQ(seen["dnsPermitted"], "1 published") << output;
    EXPECT_EQ(seen["dnsRowsShown"], "yes") << output;
    for (const char* row : {"| ppq.apple.com | Allowed | 10.77.1.10 |", "| public.test | Error | Not published |"})
        EXPECT_NE((seen["dnsRow0"] + "\n" + seen["dnsRow1"]).find(row), std::string::npos)
            << row << " not in:\n" << seen["dnsRow0"] << "\n" << seen["dnsRow1"];
    // The capture, finished by the stop, holds the phone's packets.
    EXPECT_EQ(seen["captureReply"].rfind("ACCEPTED: Bounded downstream DNS/DHCP capture started", 0), 0u) << output;
    EXPECT_EQ(seen["captureStarted"], "yes") << output;
    EXPECT_EQ(seen["captureRunning"], "Collecting DNS/DHCP traffic") << output;
    EXPECT_EQ(capturedAnswers, std::string(testing::SessionNetwork::permittedServer) + "\nSERVFAIL");
    EXPECT_GE(std::stoi("0" + seen["capturedPackets"]), 2) << output << logs;
    EXPECT_EQ(seen["captureLine"], seen["capturedPackets"] + " packets collected \u00b7 integrity verified") << output;
    // Stopped from the window, its teardown verified.
    EXPECT_EQ(seen["stopAlert"], "Stop this controlled session?") << output;
    EXPECT_EQ(seen["stopped"], "yes") << output;
    EXPECT_EQ(seen["stoppedLifecycle"], "STOPPED") << output;
    EXPECT_EQ(seen["teardownVerified"], "yes") << output;
    // A diagnostic transcript; the recovery verified.
    EXPECT_EQ(seen["diagnosticReply"], "COMPLETED: Diagnostic transcript saved for the allowlisted recipe: Runtime log tail.") << output;
    EXPECT_EQ(seen["diagnosticShown"], "yes") << output;
    EXPECT_EQ(seen["recoveryReply"], "COMPLETED: Recovery verification passed. The VESK controlled path is clear.") << output;
    EXPECT_EQ(seen["recoveryShown"], "Ready to start a controlled session with the selected device interface and profile.") << output;
    // The evidence, saved through the save sheet and verified, holds the transcript.
    EXPECT_EQ(seen["saveSheetAccepted"], "yes") << output;
    EXPECT_EQ(seen["saveSheetFile"].rfind("VESK-" + seen["sessionID"], 0), 0u) << output;
    EXPECT_EQ(seen["evidenceSaved"], "yes") << output;
    const std::string archive = seen["evidenceLocation"];
    EXPECT_EQ(fs::path(archive).parent_path().string(), machine->home()) << output;
    const std::string digest = testing::shellOutput("sha256sum '" + archive + "' | cut -c1-64 | tr -d '\\n'");
    const auto verified = verifySavedEvidenceArchive(archive, digest);
    ASSERT_TRUE(verified.ok()) << verified.error();
    EXPECT_TRUE(verified->acceptedForProfileEvidenceOnly());
    EXPECT_NE(testing::shellOutput("tar -tzf '" + archive + "'").find("diagnostic-runtime_tail.txt"), std::string::npos);
    // Removed: nothing of the installation is left; the evidence stays.
    EXPECT_EQ(seen["removeAlert"], "Remove the VESK privileged helper?") << output;
    EXPECT_EQ(seen["removed"], "yes") << output;
    EXPECT_EQ(seen["reinstallOffered"], "yes") << output;
    for (const std::string& file : {"/usr/libexec/" + std::string(label), std::string("/usr/libexec/vesk-davurero"),
                                    "/etc/systemd/system/" + std::string(label) + ".service",
                                    "/etc/systemd/system/" + std::string(label) + ".socket",
                                    "/etc/udev/rules.d/" + std::string(InstalledHelperLayout::udevRuleName),
                                    std::string(UnixHelperConnector::defaultSocketPath)})
        EXPECT_FALSE(exists(file)) << file;
    EXPECT_TRUE(exists("/var/db/vesk-davurero/sessions/" + seen["sessionID"] + "/runtime.log"));
    EXPECT_EQ(readFile(machine->serviceManagerState() + "/calls"),
              "daemon-reload\n"
              "enable --now com.tessaline.nodus.helper.socket\n"
              "try-restart com.tessaline.nodus.helper.service\n"
              "disable --now com.tessaline.nodus.helper.socket com.tessaline.nodus.helper.service\n"
              "daemon-reload\n");
    for (const auto& [key, value] : seen) {
        if (key.ends_with("-colours")) {
            EXPECT_GT(std::stoul("0" + value), 8u) << key << " looks blank";
        } else if (key.ends_with("-layout")) {
            EXPECT_EQ(value, "") << key;
        }
    }
}

}  // namespace installed_product
}  // namespace vesk

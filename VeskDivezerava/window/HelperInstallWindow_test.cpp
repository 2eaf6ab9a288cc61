// Installing and removing the helper as an operator would: the console bundle
// that the build assembled is installed by its script into a temporary root
// prefix (in a private mount namespace, as root); the console program runs
// from it (offscreen), finds no install blocker, installs the helper when
// Install is pressed, and connects once the installed helper runs on its
// socket as the socket unit would start it; Remove, confirmed, stops and
// removes it. The service manager is a stand-in at systemctl's fixed path
// that records what it is asked, starts nothing itself and stops the helper
// when asked to. A bundle changed so that a user other than root could have
// changed it is refused by the install preflight and by the helper.
//
// The console is a copy of this test program inside the installed bundle
// (the helper serves only a console from a sealed bundle), running the same
// console program as the bundle's own executable; it reports what it showed
// as "key=value" lines and meets the test through files in a folder.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "VeskDivezerava/core/testing/HelperDaemonTestSupport.hpp"
#include "VeskDivezerava/window/ConsoleProgram.hpp"
#include "VeskDivezerava/window/testing/InstalledConsoleProgram.hpp"
#include "VeskDivezerava/window/testing/WindowTestSupport.hpp"
#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionTestSupport.hpp"
#include "platform/process/PosixToolRunner.hpp"

extern char** environ;

namespace vesk {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* installFolderVariable = "VESK_INSTALL_WINDOW_FOLDER";
constexpr const char* installModeVariable = "VESK_INSTALL_WINDOW_MODE";
constexpr const char* installedLabel = "com.tessaline.nodus.helper";
const std::string unreachableText = "The privileged helper could not be reached.";
// What the service manager's stand-in answers the first time it is asked to disable the helper.
const std::string refusedRemoval = "systemctl failed: Failed to disable unit: Unit file com.tessaline.nodus.helper.socket is masked.";

using testing::session::readFile;
using testing::session::waitFor;
using testing::session::writeFile;

// ---- The console's side, run from the installed bundle ----

// The installed console program with what this test reads and reports of it.
class InstalledConsole {
public:
    explicit InstalledConsole(std::string folder)
        : folder_(std::move(folder)), program_(folder_ + "/helper.sock", folder_ + "/root") {}

    ConsoleApplication& app() { return program_.app(); }
    bool waitUntil(const std::function<bool()>& condition, int seconds) { return testing::waitInWindow(condition, seconds); }
    QObject* find(const QString& name) { return testing::findWindowObject(app().engine(), name); }
    std::string text(const QString& name) { return testing::windowText(app().engine(), name); }
    std::string helperRow() {
        QObject* row = find("helperRow");
        return row ? row->property("label").toMap()["text"].toString().toStdString() : "(missing)";
    }
    void report(const std::string& key, const std::string& value) { testing::reportWindowValue(key, value); }
    void screenshot(const std::string& name) {
        report(name + "-colours", std::to_string(testing::saveWindowScreenshot(
                                      app().window(), std::string(VESK_WINDOW_SCREENSHOT_DIR) + "/" + name + ".png")));
        report(name + "-layout", testing::layoutFaultsAtBothSizes(app().window()));
    }
    bool logged(const std::string& category, const std::string& message) { return program_.logged(category, message); }
    // Asks the test for a step on its side (through a file in the folder), and waits until it is done.
    bool ask(const std::string& step, int seconds) {
        writeFile(folder_ + "/" + step + "-asked", "");
        return waitUntil([&] { return testing::session::exists(folder_ + "/" + step + "-done"); }, seconds);
    }
    bool installShown() {
        QObject* button = find("installHelperButton");
        return button && button->property("visible").toBool();
    }
    // What the window shows of the helper and its installation.
    void reportHelper(const std::string& prefix) {
        report(prefix + "Row", helperRow());
        report(prefix + "Readiness", app().model().helperInstallationReadiness().operatorMessage());
        report(prefix + "Failure", app().model().helperConnectionFailureMessage().value_or("none"));
        report(prefix + "Install",
               installShown() ? (find("installHelperButton")->property("enabled").toBool() ? "enabled" : "disabled") : "hidden");
    }

private:
    std::string folder_;
    testing::InstalledConsoleProgram program_;
};

bool connectionSettled(InstalledConsole& c) { return !c.app().model().isConnectingToHelper(); }

// Install, connect, remove; ends early when a step cannot be taken.
void driveInstallation(InstalledConsole& c) {
    if (!c.app().show()) return c.report("failed", "no window");
    c.waitUntil([&] { return c.app().model().helperConnectionFailureMessage().has_value(); }, 30);
    c.reportHelper("before");
    c.report("bundle", c.app().model().helperInstallationReadiness().canRequestInstallation() ? "ready" : "blocked");
    c.screenshot("install-1-helper-missing");

    if (!testing::clickWindowItem(c.app().engine(), "installHelperButton")) return c.report("failed", "no install button");
    // The installation's own report: the next reply may already have replaced it on screen.
    const bool installed =
        c.waitUntil([&] { return c.logged("HELPER", "Helper installation completed; establishing state subscription."); }, 30);
    c.report("installed", installed ? "yes" : "no");
    c.screenshot("install-2-installed");
    const bool connected = c.waitUntil([&] {
        return connectionSettled(c) && !c.app().model().helperConnectionFailureMessage() && c.app().model().preflight();
    }, 60);
    c.report("connected", connected ? "yes" : "no");
    c.reportHelper("after");
    c.screenshot("install-3-connected");

    auto* remove = c.find("menu.removePrivilegedHelper");
    if (!remove || !remove->property("enabled").toBool()) return c.report("failed", "no remove command");
    // The first removal fails with the helper still installed and running:
    // the failure is presented, and the window follows the helper again,
    // so that when the helper then stops, the window says so.
    QMetaObject::invokeMethod(remove, "triggered");
    testing::settleWindow();
    if (!testing::clickWindowItem(c.app().engine(), "alertPrimary")) return c.report("failed", "no first remove confirmation");
    const bool refused = c.waitUntil([&] { return c.logged("FAILURE", "Privileged helper removal failed: " + refusedRemoval); }, 30);
    c.report("refused", refused ? "yes" : "no");
    QObject* dialog = c.find("errorDialog");
    c.report("refusedError", dialog && dialog->property("visible").toBool() ? c.text("errorMessage") : "(not shown)");
    if (!testing::clickWindowItem(c.app().engine(), "errorOK")) return c.report("failed", "no error to dismiss");
    const bool followed = c.waitUntil([&] {
        return connectionSettled(c) && c.app().model().hasStateSubscription() && c.app().model().preflight();
    }, 30);
    c.report("followed", followed ? "yes" : "no");
    c.reportHelper("followed");
    if (!c.ask("stop-helper", 60)) return c.report("failed", "the helper was not stopped");
    const bool noticed = c.waitUntil([&] { return c.app().model().helperConnectionFailureMessage().has_value(); }, 60);
    c.report("noticed", noticed ? "yes" : "no");
    c.reportHelper("stopped");
    c.report("stoppedMac", c.text("readinessDetail-Mac"));
    c.report("stoppedPreflight", c.app().model().preflight() ? "shown" : "none");
    c.screenshot("install-4-removal-failed-helper-stopped");
    if (!c.ask("start-helper", 60)) return c.report("failed", "the helper was not started again");
    const bool back = c.waitUntil([&] {
        return connectionSettled(c) && !c.app().model().helperConnectionFailureMessage() && c.app().model().preflight();
    }, 90);
    c.report("back", back ? "yes" : "no");

    QMetaObject::invokeMethod(remove, "triggered");
    testing::settleWindow();
    c.report("removeAlert", c.text("alertTitle"));
    c.screenshot("install-5-remove-asked");
    if (!testing::clickWindowItem(c.app().engine(), "alertPrimary")) return c.report("failed", "no remove confirmation");
    const bool removed = c.waitUntil([&] { return c.logged("HELPER", "Privileged helper removed successfully."); }, 30);
    c.report("removed", removed ? "yes" : "no");
    // The subscription stays closed: the window shows the helper not
    // connected and offers to install it again, the removal's message kept.
    const bool offered = c.waitUntil([&] { return c.installShown() && !c.app().model().isWorking(); }, 30);
    c.report("offered", offered ? "yes" : "no");
    c.reportHelper("removed");
    c.report("removedMessage", c.app().model().operatorMessage());
    c.report("removedDetail", c.text("sessionHeaderDetail"));
    c.screenshot("install-6-removed");
}

// What a console from this bundle shows over a running helper.
void reportBundle(InstalledConsole& c) {
    if (!c.app().show()) return c.report("failed", "no window");
    c.waitUntil([&] { return connectionSettled(c) && (c.app().model().preflight() || c.app().model().helperConnectionFailureMessage()); },
                30);
    c.reportHelper("bundle");
}

}  // namespace

// Called by the test program's main when run as the installed console.
int runInstallWindowIfAsked() {
    const char* folder = std::getenv(installFolderVariable);
    const char* mode = std::getenv(installModeVariable);
    if (!folder || !mode) return -1;
    {
        InstalledConsole console(folder);
        if (std::string(mode) == "install") driveInstallation(console);
        else reportBundle(console);
    }
    std::printf("done=yes\n");
    std::fflush(stdout);
    return 0;
}

namespace {

// ---- The test's side: the machine, the service manager and the socket ----


std::string consoleBuildTree() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path().string(); }

// Why these tests cannot run here, or empty.
std::string installationUnavailable() {
    if (!std::getenv("VESK_SOURCE_DIR")) return "VESK_SOURCE_DIR is not set";
    // The service manager's stand-in is mounted over the real one.
    if (!fs::exists(LinuxHelperInstaller::systemctl)) return "no systemctl to stand in for";
    if (!fs::exists(consoleBuildTree() + "/VeskDivezerava.app/Contents/Info.plist")) return "the console bundle is not built";
    return {};
}

// A folder under /run (every folder up to "/" root's alone) holding the
// installed bundle with this program in it, the installation root, and the
// files through which the test and the console meet.
struct InstallMachine {
    std::string base;
    std::string bundle;
    std::string console;

    InstallMachine() {
        std::string pattern = "/run/vesk-install-window-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        base = pattern;
        ::chmod(base.c_str(), 0755);
        fs::create_directories(base + "/opt");
        fs::create_directories(base + "/root");
        ::chmod((base + "/opt").c_str(), 0755);
        ::chmod((base + "/root").c_str(), 0755);
        const std::string source = std::getenv("VESK_SOURCE_DIR");
        installed = testing::shell(source + "/scripts/install-bundle.sh --prefix " + base + "/opt --build " + consoleBuildTree() +
                                   " >" + base + "/install-bundle.log 2>&1") == 0;
        bundle = base + "/opt/VeskDivezerava.app";
        console = bundle + "/Contents/MacOS/vesk-window-test";
        if (installed) {
            fs::copy_file(fs::read_symlink("/proc/self/exe"), console);
            ::chmod(console.c_str(), 0755);
        }
    }
    ~InstallMachine() {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    bool installed = false;

    // The console from the installed bundle, in `mode`, while the test goes on.
    std::future<CommandResult> runConsole(const std::string& mode) const {
        ::setenv(installFolderVariable, base.c_str(), 1);
        ::setenv(installModeVariable, mode.c_str(), 1);
        return std::async(std::launch::async, [path = console] { return PosixToolRunner(240s).run(path, {}); });
    }
    // What it reported once it ended.
    static std::map<std::string, std::string> finished(std::future<CommandResult>& run, std::string* output = nullptr) {
        const CommandResult result = run.get();
        ::unsetenv(installFolderVariable);
        ::unsetenv(installModeVariable);
        if (output) *output = result.output;
        return testing::reportedWindowValues(result.output);
    }
};

// The service manager at its fixed path: records each call; "enable --now"
// returns once the test has the socket listening, as systemd's returns once
// its socket unit listens; "disable --now" fails the first time, as for a
// masked unit, and changes nothing; after that it stops the helper whose
// process id the test left in "helper.pid", waits for it to end, and takes
// the socket away, so that a console connecting afterwards finds nothing there.
void installServiceManagerStandIn(const std::string& base) {
    writeFile(base + "/systemctl",
              "#!/bin/bash\necho \"$*\" >> " + base + "/systemctl.log\n"
              "case \"$1\" in\n"
              "  enable) touch " + base + "/enable-requested\n"
              "    for _ in $(seq 600); do [ -e " + base + "/socket-listening ] && exit 0; sleep 0.05; done; exit 1 ;;\n"
              "  disable) if [ ! -e " + base + "/disable-refused ]; then touch " + base + "/disable-refused\n"
              "      echo 'Failed to disable unit: Unit file com.tessaline.nodus.helper.socket is masked.' >&2; exit 1; fi\n"
              "    rm -f " + base + "/helper.sock; p=$(cat " + base + "/helper.pid 2>/dev/null) || exit 0\n"
              // Ended once it is gone or a zombie that the test reaps later.
              "    kill -TERM \"$p\" 2>/dev/null; for _ in $(seq 600); do\n"
              "      s=$(cut -d' ' -f3 /proc/$p/stat 2>/dev/null); [ -z \"$s\" ] || [ \"$s\" = Z ] && exit 0; sleep 0.05; done; exit 1 ;;\n"
              "esac\nexit 0\n",
              0755);
}

// A listening socket at `path`, open to every user as the socket unit makes it.
int listeningSocket(const std::string& path) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(descriptor, 64) != 0 ||
        ::chmod(path.c_str(), 0666) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// The installed helper started as the service unit starts it: its ExecStart
// with no arguments, the listening socket as descriptor 3, LISTEN_PID and
// LISTEN_FDS naming it.
pid_t startAsSocketUnit(const std::string& helper, int socket) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, socket, 3);
    const std::string script = "LISTEN_PID=$$ LISTEN_FDS=1 exec '" + helper + "'";
    std::vector<std::string> arguments{"/bin/sh", "-c", script};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The helper's state folder stays this test's: /var seen through an overlay
// whose changes go to `base`.
bool privateVar(const std::string& base) {
    fs::create_directories(base + "/var-upper");
    fs::create_directories(base + "/var-work");
    return testing::shell("mount -t overlay overlay -o lowerdir=/var,upperdir=" + base + "/var-upper,workdir=" + base +
                          "/var-work /var") == 0;
}

TEST(HelperInstallWindow, TheOperatorInstallsConnectsToAndRemovesTheHelperFromTheInstalledBundle) {
    if (const std::string missing = installationUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    InstallMachine machine;
    ASSERT_TRUE(machine.installed) << readFile(machine.base + "/install-bundle.log");
    ASSERT_TRUE(privateVar(machine.base));
    installServiceManagerStandIn(machine.base);
    ASSERT_EQ(testing::shell("mount --bind " + machine.base + "/systemctl " + LinuxHelperInstaller::systemctl), 0);

    auto console = machine.runConsole("install");
    const std::string root = machine.base + "/root";
    const std::string helper = root + "/usr/libexec/" + installedLabel;
    const std::string units = root + "/etc/systemd/system/";
    // Install was pressed: the helper and its units are in place, and the
    // service manager was asked to start the socket.
    const bool enabled = waitFor([&] { return fs::exists(machine.base + "/enable-requested"); }, 120s);
    std::map<std::string, struct stat> placed;
    for (const std::string& file : {helper, units + installedLabel + ".service", units + installedLabel + ".socket"}) {
        struct stat status {};
        if (::lstat(file.c_str(), &status) == 0) placed[file] = status;
    }
    const std::string embedded = readFile(machine.bundle + "/Contents/Library/LaunchServices/" + installedLabel);
    const bool sameHelper = readFile(helper) == embedded;
    pid_t daemon = -1;
    int socket = -1;
    // The helper as its socket unit runs it; stopped, the unit takes its socket away too.
    const auto startHelper = [&] {
        socket = listeningSocket(machine.base + "/helper.sock");
        daemon = startAsSocketUnit(helper, socket);
        writeFile(machine.base + "/helper.pid", std::to_string(daemon));
    };
    const auto stopHelper = [&] {
        ::close(socket);
        socket = -1;
        fs::remove(machine.base + "/helper.sock");
        ::kill(daemon, SIGKILL);
        ::waitpid(daemon, nullptr, 0);
        daemon = -1;
    };
    // A step the console asks for, taken once asked; false when the console ended first.
    const auto whenAsked = [&](const std::string& step, const std::function<void()>& take) {
        if (!waitFor([&] { return fs::exists(machine.base + "/" + step + "-asked") || console.wait_for(0s) == std::future_status::ready; },
                     240s) ||
            !fs::exists(machine.base + "/" + step + "-asked"))
            return false;
        take();
        writeFile(machine.base + "/" + step + "-done", "");
        return true;
    };
    if (enabled) {
        startHelper();
        writeFile(machine.base + "/socket-listening", "");
        if (whenAsked("stop-helper", stopHelper)) whenAsked("start-helper", startHelper);
    }
    std::string output;
    auto seen = InstallMachine::finished(console, &output);
    if (daemon > 0) {
        ::kill(daemon, SIGKILL);
        ::waitpid(daemon, nullptr, 0);
    }
    if (socket >= 0) ::close(socket);

    ASSERT_EQ(seen["done"], "yes") << output;
    EXPECT_EQ(seen.count("failed"), 0u) << output;
    // Before: no helper, and nothing blocks installing it.
    EXPECT_EQ(seen["bundle"], "ready") << output;
    EXPECT_EQ(seen["beforeRow"], "Helper not installed/reachable") << output;
    EXPECT_EQ(seen["beforeFailure"], unreachableText) << output;
    EXPECT_EQ(seen["beforeReadiness"], "Signed helper package is ready for the macOS authorization request.") << output;
    EXPECT_EQ(seen["beforeInstall"], "enabled") << output;
    // Installed: the embedded helper's bytes and the units, root's, writable by root alone.
    ASSERT_TRUE(enabled) << output;
    EXPECT_EQ(seen["installed"], "yes") << output;
    EXPECT_TRUE(sameHelper);
    ASSERT_EQ(placed.size(), 3u);
    for (const auto& [file, status] : placed) {
        EXPECT_EQ(status.st_uid, 0u) << file;
        EXPECT_EQ(status.st_mode & 022, 0u) << file;
        EXPECT_TRUE(S_ISREG(status.st_mode)) << file;
    }
    EXPECT_EQ(placed[helper].st_mode & 07777, 0755u);
    // Connected to the installed helper once it ran on its socket.
    EXPECT_EQ(seen["connected"], "yes") << output;
    EXPECT_EQ(seen["afterRow"], "Helper connected") << output;
    EXPECT_EQ(seen["afterFailure"], "none") << output;
    EXPECT_EQ(seen["afterInstall"], "hidden") << output;
    // A removal that failed: presented, and the helper, still there, followed
    // again; stopped then, it is shown unreachable, with none of its facts.
    const std::string refusedText = "VESK privileged helper was not removed: " + refusedRemoval;
    EXPECT_EQ(seen["refused"], "yes") << output;
    EXPECT_EQ(seen["refusedError"], refusedText) << output;
    EXPECT_EQ(seen["followed"], "yes") << output;
    EXPECT_EQ(seen["followedRow"], "Helper connected") << output;
    EXPECT_EQ(seen["noticed"], "yes") << output;
    EXPECT_EQ(seen["stoppedRow"], "Helper not installed/reachable") << output;
    EXPECT_EQ(seen["stoppedFailure"], unreachableText) << output;
    EXPECT_EQ(seen["stoppedMac"], "Unknown \u2014 helper unavailable") << output;
    EXPECT_EQ(seen["stoppedPreflight"], "none") << output;
    EXPECT_EQ(seen["back"], "yes") << output;
    // Removed after the confirmation: stopped first, then its files gone.
    EXPECT_EQ(seen["removeAlert"], "Remove the VESK privileged helper?") << output;
    EXPECT_EQ(seen["removed"], "yes") << output;
    // No dead end: the window shows the helper not connected, keeps the
    // removal's message and offers Install; nothing asked the helper since.
    const std::string removedText =
        "VESK privileged helper was removed. Install Helper before starting another controlled session.";
    EXPECT_EQ(seen["offered"], "yes") << output;
    EXPECT_EQ(seen["removedRow"], "Helper not installed/reachable") << output;
    EXPECT_EQ(seen["removedFailure"], "none") << output;
    EXPECT_EQ(seen["removedInstall"], "enabled") << output;
    EXPECT_EQ(seen["removedMessage"], removedText) << output;
    EXPECT_EQ(seen["removedDetail"], removedText) << output;
    EXPECT_FALSE(fs::exists(helper));
    EXPECT_FALSE(fs::exists(units + installedLabel + ".service"));
    EXPECT_FALSE(fs::exists(units + installedLabel + ".socket"));
    EXPECT_EQ(readFile(machine.base + "/systemctl.log"),
              "daemon-reload\n"
              "enable --now com.tessaline.nodus.helper.socket\n"
              "try-restart com.tessaline.nodus.helper.service\n"
              "disable --now com.tessaline.nodus.helper.socket com.tessaline.nodus.helper.service\n"
              "disable --now com.tessaline.nodus.helper.socket com.tessaline.nodus.helper.service\n"
              "daemon-reload\n");
    for (const char* shot : {"install-1-helper-missing", "install-2-installed", "install-3-connected",
                             "install-4-removal-failed-helper-stopped", "install-5-remove-asked", "install-6-removed"})
    {
        EXPECT_GT(std::stoul("0" + seen[std::string(shot) + "-colours"]), 8u) << shot << " looks blank\n" << output;
        EXPECT_EQ(seen[std::string(shot) + "-layout"], "") << shot;
    }
}

TEST(HelperInstallWindow, ABundleThatAUserCouldHaveChangedIsRefusedByThePreflightAndTheHelper) {
    if (const std::string missing = installationUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    if (!fs::exists(testing::builtHelperDaemon())) GTEST_SKIP() << "the helper daemon is not built";
    VESK_IN_PRIVATE_NAMESPACE();
    const std::string notSigned = "Run the signed VeskDivezerava.app bundle, not a command-line or unpackaged build.";
    const std::string noRequirement =
        "This app has no privileged-helper signing requirement. Build a signed VeskDivezerava.app before requesting installation.";
    const std::string noHelper =
        "This app does not contain the VESK privileged helper. Use a packaged VeskDivezerava.app that embeds it.";
    // Each change returns what undoes it: one installed bundle serves every case.
    using Undo = std::function<void()>;
    struct Case {
        const char* name;
        std::function<Undo(const InstallMachine&)> change;
        std::string readiness;
        bool served;  // the helper serves the console
    };
    const auto modeOf = [](const InstallMachine& m, const std::string& relative, mode_t mode) -> Undo {
        const std::string path = m.bundle + "/" + relative;
        struct stat status {};
        ::lstat(path.c_str(), &status);
        ::chmod(path.c_str(), mode);
        return [=] { ::chmod(path.c_str(), status.st_mode & 07777); };
    };
    const auto linkedFromElsewhere = [](const InstallMachine& m, const std::string& relative) -> Undo {
        const std::string path = m.bundle + "/" + relative;
        const std::string elsewhere = m.base + "/elsewhere";
        fs::rename(path, elsewhere);
        fs::create_symlink(elsewhere, path);
        return [=] {
            fs::remove(path);
            fs::rename(elsewhere, path);
        };
    };
    const std::string helper = "Contents/Library/LaunchServices/com.tessaline.nodus.helper";
    const std::vector<Case> cases{
        {"as installed", [](const InstallMachine&) { return Undo([] {}); },
         "Signed helper package is ready for the macOS authorization request.", true},
        {"group-writable information list", [&](const auto& m) { return modeOf(m, "Contents/Info.plist", 0664); }, notSigned,
         false},
        {"world-writable program folder", [&](const auto& m) { return modeOf(m, "Contents/MacOS", 0757); }, notSigned, false},
        {"world-writable console", [&](const auto& m) { return modeOf(m, "Contents/MacOS/vesk-window-test", 0757); },
         notSigned, false},
        {"information list linked from elsewhere", [&](const auto& m) { return linkedFromElsewhere(m, "Contents/Info.plist"); },
         notSigned + " " + noRequirement, false},
        {"group-writable embedded helper", [&](const auto& m) { return modeOf(m, helper, 0775); }, noHelper, true},
        {"embedded helper linked from elsewhere", [&](const auto& m) { return linkedFromElsewhere(m, helper); }, noHelper,
         true},
        {"world-writable unit",
         [&](const auto& m) { return modeOf(m, "Contents/Resources/com.tessaline.nodus.helper.service", 0646); }, noHelper,
         true},
    };
    InstallMachine machine;
    ASSERT_TRUE(machine.installed) << readFile(machine.base + "/install-bundle.log");
    testing::HelperDaemonProcess daemon(machine.base, {"--session-root=" + machine.base + "/sessions"});
    ASSERT_TRUE(daemon.listening());
    for (const Case& c : cases) {
        const Undo undo = c.change(machine);
        auto run = machine.runConsole("report");
        std::string output;
        auto seen = InstallMachine::finished(run, &output);
        undo();
        EXPECT_EQ(seen["bundleReadiness"], c.readiness) << c.name << "\n" << output;
        EXPECT_EQ(seen["bundleRow"], c.served ? "Helper connected" : "Helper not installed/reachable") << c.name;
        EXPECT_EQ(seen["bundleFailure"], c.served ? "none" : unreachableText) << c.name;
    }
}

}  // namespace
}  // namespace vesk

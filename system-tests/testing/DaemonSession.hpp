#pragma once
// Test-only: a session through the built helper daemon, or through the
// helper the console's bundle installs. The bundle (the one the build
// assembled, installed) holds the session driver (the console's helper
// client on the command line), the release helper and the Linux session
// runtime. The built daemon observes the machine of the test's private
// namespace through a tool directory of the Linux stand-ins, the installed
// helper through the stand-ins it installed; all of them read it live: its
// links, routes and ruleset, its resolver file (the namespace's own
// /etc/resolv.conf) and its USB devices (a fixture tree in sysfs's place, a
// phone on en5).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "VeskCore/contract/OperatorHelperResponse.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/signed-profiles/ProfileTrustManifest.hpp"
#include "VeskCore/signed-profiles/testing/ProfileTestSigner.hpp"
#include "VeskDivezerava/core/testing/HelperDaemonTestSupport.hpp"
#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionNetwork.hpp"
#include "helper/testing/SessionTestSupport.hpp"
#include "platform/process/PosixToolRunner.hpp"
#include "platform/process/testing/TestControlGroup.hpp"
#include "system-tests/testing/FixtureUsbTree.hpp"
#include "system-tests/testing/PreflightToolDirectory.hpp"

extern char** environ;

namespace vesk::testing::session {

// The build tree: the nearest folder above this test program that holds
// CMakeCache.txt (the programs that use this live at different depths below it).
inline std::string buildTree() {
    fs::path tree = fs::read_symlink("/proc/self/exe").parent_path();
    while (tree != tree.root_path() && !fs::exists(tree / "CMakeCache.txt")) tree = tree.parent_path();
    return tree.string();
}
inline std::string gateExecutable() { return buildTree() + "/dns-gate/vesk-restricted-dns-gate"; }
inline std::string daemonExecutable() { return buildTree() + "/helper/com.tessaline.nodus.helper"; }
inline std::string driverExecutable() { return buildTree() + "/tools/vesk-session-driver/vesk-session-driver"; }

// Why a live session cannot run here (a missing program), or empty;
// `console` is the program the console's bundle will hold.
inline std::string liveSessionUnavailable(const std::string& console = driverExecutable()) {
    for (const char* tool : {"nft", "dnsmasq", "udhcpc", "busybox", "dig", "curl", "nsenter"})
        if (shell(std::string("command -v ") + tool + " >/dev/null") != 0) return std::string(tool) + " is not installed";
    for (const std::string& built : {gateExecutable(), daemonExecutable(), console, buildTree() + "/VeskDivezerava.app"})
        if (!exists(built)) return built + " is not built";
    return {};
}

// Why the installed helper cannot be started here as its socket unit starts
// it (the service manager's stand-in needs systemd's socket activator), or empty.
inline std::string installedHelperUnavailable() {
    for (const char* tool : {"/usr/bin/systemd-socket-activate", "/usr/bin/systemctl"})
        if (!exists(tool)) return std::string(tool) + " is not installed";
    return {};
}

// The console bundle the build assembled (vesk-console-bundle), installed by
// its script into a fresh folder under /run, where every folder up to "/" is
// root's alone; `executable` (the bundle's own driver, or a program that shows
// the console's window) runs from its Contents/MacOS, and the trust manifest
// names one test key.
class ConsoleBundle {
public:
    explicit ConsoleBundle(const std::string& executable = driverExecutable()) {
        std::string pattern = "/run/vesk-bundle-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        base_ = pattern;
        ::chmod(base_.c_str(), 0755);
        shell(sourceFile("scripts/install-bundle.sh") + " --prefix " + base_ + " --build " + buildTree() + " >/dev/null");
        const std::string bundle = base_ + "/VeskDivezerava.app";
        runtime_ = bundle + "/Contents/Resources/VeskRuntime";
        driver_ = bundle + "/Contents/MacOS/" + fs::path(executable).filename().string();
        std::error_code ignored;
        if (!exists(driver_) && fs::copy_file(executable, driver_, ignored)) ::chmod(driver_.c_str(), 0755);
        const auto manifest = json::encode(ProfileTrustManifest::make(1, {key_.trustKey("test-publisher")}));
        writeFile(bundle + "/Contents/Resources/VeskProfileTrust.json", manifest.value(), 0644);
    }
    ~ConsoleBundle() {
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }
    ConsoleBundle(const ConsoleBundle&) = delete;
    ConsoleBundle& operator=(const ConsoleBundle&) = delete;

    const std::string& base() const { return base_; }
    const std::string& driver() const { return driver_; }
    std::string linuxTools() const { return linuxToolsIn(runtime_); }
    // The bundle's runtime, which the daemon runs in place of an installed one.
    const std::string& runtimeDirectory() const { return runtime_; }
    // `document` signed with the trusted key, as a file beside the bundle.
    std::string signedProfile(const SignedProfileDocument& document) const {
        const std::string path = base() + "/" + document.profileID + ".json";
        writeFile(path, std::string(signedBytes(document, key_).asText()), 0644);
        return path;
    }

private:
    ProfileTestKey key_ = ProfileTestKey::generate();
    std::string base_;
    std::string runtime_;
    std::string driver_;
};

// The daemon's tool directory: the Linux stand-ins the session runtime and
// the daemon share (ifconfig, pfctl, sysctl, ipconfig, network-manager) from
// the bundle's runtime, and the observation's stand-ins.
inline void writeObservationTools(const std::string& directory, const std::string& linuxTools) {
    fs::create_directories(directory);
    copyObservationTools(directory, buildTree());
    for (const char* tool : {"ifconfig", "pfctl", "sysctl", "ipconfig", "network-manager"})
        writeFile(directory + "/" + tool, readFile(linuxTools + "/" + tool), 0755);
}

// The control group of the test's own under which a daemon's sessions make theirs.
struct SessionControlGroups {
    TestControlGroup groups;
    std::vector<std::string> option() const {
        if (!groups.unavailable().empty()) return {};
        return {"--control-group-parent=" + groups.path()};
    }
};

// The built daemon on "<directory>/helper.sock", with the session's tool
// directory, session root and runtime, its sessions' control groups in one of
// the test's own; ended with SIGTERM,
// and then whatever of its sessions still runs ends with that group.
class SessionHelperDaemon : private SessionControlGroups, public HelperDaemonProcess {
public:
    SessionHelperDaemon(const std::string& directory, const std::string& toolDirectory, const std::string& sessionRoot,
                        const std::string& runtimeDirectory)
        : HelperDaemonProcess(made(directory), options(toolDirectory, sessionRoot, runtimeDirectory, option()),
                              daemonExecutable()) {}

private:
    static std::vector<std::string> options(const std::string& toolDirectory, const std::string& sessionRoot,
                                            const std::string& runtimeDirectory, std::vector<std::string> groups) {
        groups.insert(groups.begin(), {"--tool-directory=" + toolDirectory, "--session-root=" + sessionRoot,
                                       "--runtime-directory=" + runtimeDirectory});
        return groups;
    }

    static const std::string& made(const std::string& directory) {
        fs::create_directories(directory);
        return directory;
    }
};

// One live session's machine but its helper, made in this order: the
// private namespace's own /etc without another session's DHCP configuration
// (and, for the installed helper, its own /usr/libexec, /var and /run), the
// console's bundle (holding `console`), the session's network with a private
// network 10/8 routed through en0 beside it, the resolver file naming the
// private resolver and the phone on USB. Made inside a private namespace
// (PrivateNamespace.hpp), whose /etc is the session's computer's: the runtime
// writes its DHCP configuration there, and the observation reads its
// resolver file there.
class SessionMachine {
public:
    SessionMachine(const SessionMachine&) = delete;
    SessionMachine& operator=(const SessionMachine&) = delete;

    std::string runtimeLog(const std::string& sessionID) const { return readFile(sessionRoot + "/" + sessionID + "/runtime.log"); }
    std::string dnsLog(const std::string& sessionID) const { return readFile(sessionRoot + "/" + sessionID + "/dns.log"); }
    // Where the helper listens.
    virtual std::string socketPath() const = 0;

    // The resolver file's text at the start.
    static std::string resolverText() { return "nameserver " + std::string(SessionNetwork::privateResolver) + "\n"; }

protected:
    enum class Helper { testDaemon, installed };
    SessionMachine(const std::string& console, Helper helper)
        : ownFolders_(helper == Helper::testDaemon || ownInstallationFolders()),
          // Install helper makes them for the installed helper; for the built one, the machine does the same.
          accounts_(helper == Helper::installed || sessionAccountsMade()),
          bundle(console),
          sessionRoot(helper == Helper::installed ? installedSessionRoot : bundle.base() + "/sessions") {}
    virtual ~SessionMachine() = default;

    // False (with the reason) when a step of the set-up failed.
    ::testing::AssertionResult machineReady() const {
        if (!ownEtc_) return ::testing::AssertionFailure() << "/etc is not the private namespace's own";
        if (!ownFolders_) return ::testing::AssertionFailure() << "/usr/libexec, /var and /run are not the private namespace's own";
        if (!accounts_) return ::testing::AssertionFailure() << "the session's accounts could not be made";
        if (!networkBuilt_) return ::testing::AssertionFailure() << "the session's network could not be built";
        if (!resolver.ready()) return ::testing::AssertionFailure() << "the resolver file could not be put in place";
        if (!phonePlugged_) return ::testing::AssertionFailure() << "the fixture USB tree could not be put in place";
        return ::testing::AssertionSuccess();
    }

private:
    // Where the installed helper keeps its sessions.
    static constexpr const char* installedSessionRoot = "/var/db/vesk-davurero/sessions";
    // The folders an installation writes, the namespace's own: /usr/libexec
    // and /var copies of the machine's, and a /run of its own (where the
    // helper's socket goes, and the bundle is installed).
    static bool ownInstallationFolders() {
        return ownCopyOf("/usr/libexec").empty() && ownCopyOf("/var").empty() && shell("mount -t tmpfs -o mode=0755 tmpfs /run") == 0;
    }

    const bool ownEtc_ = noOtherSessionsDHCPConfiguration();
    const bool ownFolders_;
    const bool accounts_;

public:
    const ConsoleBundle bundle;
    SessionNetwork network{bundle.base()};

private:
    const bool networkBuilt_ = network.build() && shell("ip route add 10.0.0.0/8 via " + std::string(SessionNetwork::privateResolver)) == 0;

public:
    const PrivateResolverFile resolver{resolverText()};
    const FixtureUsbTree usb;

private:
    const bool phonePlugged_ = usb.mounted() && usb.plugPhone("en5");

public:
    const std::string sessionRoot;
};

// The machine with the built daemon on its own socket, its tool directory,
// session root and runtime the machine's.
class LiveSessionMachine : public SessionMachine {
public:
    explicit LiveSessionMachine(const std::string& console = driverExecutable()) : SessionMachine(console, Helper::testDaemon) {}

    ::testing::AssertionResult ready() const {
        if (auto made = machineReady(); !made) return made;
        if (!daemon.listening()) return ::testing::AssertionFailure() << "the helper daemon is not listening";
        return ::testing::AssertionSuccess();
    }
    std::string socketPath() const override { return daemon.socketPath(); }

    const std::string tools = observationTools(bundle);
    const SessionHelperDaemon daemon{bundle.base() + "/daemon", tools, sessionRoot, bundle.runtimeDirectory()};

private:
    static std::string observationTools(const ConsoleBundle& bundle) {
        const std::string tools = bundle.base() + "/tools";
        writeObservationTools(tools, bundle.linuxTools());
        return tools;
    }
};

// The machine with the helper as a user installs it: the bundle's installer
// tool, as root, puts the helper, its units and the whole runtime at their
// fixed paths and asks systemctl to start the socket. systemd is not the
// service manager here, so systemctl is the stand-in that runs the installed
// units with systemd's own socket activator
// (helper/testing/systemctl-stand-in.sh): the helper starts as its socket
// unit starts it, on the first connection, the installed file with no
// option. The installation runs in a control group of the test's own, which
// stands for the service's delegated group: the helper's sessions make
// theirs below it, and everything left of them ends with it.
class InstalledSessionMachine : public SessionMachine {
public:
    static constexpr const char* label = "com.tessaline.nodus.helper";

    explicit InstalledSessionMachine(const std::string& console = driverExecutable()) : SessionMachine(console, Helper::installed) {}

    ::testing::AssertionResult ready() const {
        if (auto made = machineReady(); !made) return made;
        if (!service_.unavailable().empty()) return ::testing::AssertionFailure() << service_.unavailable();
        if (!installed_) return ::testing::AssertionFailure() << "Install helper failed: " << readFile(serviceState() + "/install.log");
        return ::testing::AssertionSuccess();
    }
    std::string socketPath() const override { return socket_; }
    // The service manager stand-in's folder: the helper's output, its process id.
    std::string serviceState() const { return bundle.base() + "/service-manager"; }
    std::string helperFile() const { return "/usr/libexec/" + std::string(label); }

private:
    bool install() const {
        if (!machineReady() || !service_.unavailable().empty()) return false;
        std::string standIn = readFile(sourceFile("helper/testing/systemctl-stand-in.sh"));
        standIn.replace(standIn.find("@STATE@"), 7, serviceState());
        writeFile(bundle.base() + "/systemctl", standIn, 0755);
        fs::create_directories(serviceState());
        return shell("mount --bind " + bundle.base() + "/systemctl /usr/bin/systemctl") == 0 &&
               shell("echo $$ > " + service_.path() + "/cgroup.procs && exec " + bundle.base() +
                     "/VeskDivezerava.app/Contents/MacOS/vesk-helper-installer bless " + label + " >" + serviceState() +
                     "/install.log 2>&1") == 0;
    }

    // Where the installed socket unit listens.
    std::string listenStream() const {
        std::istringstream unit(readFile("/etc/systemd/system/" + std::string(label) + ".socket"));
        for (std::string line; std::getline(unit, line);)
            if (line.starts_with("ListenStream=")) return line.substr(13);
        return {};
    }

    const TestControlGroup service_;
    const bool installed_ = install();
    const std::string socket_ = listenStream();
};

// The last value of `key` in a session's status file.
inline std::string statusValue(const SessionMachine& machine, const std::string& id, const std::string& key) {
    return shellOutput("sed -n 's/^" + key + "=//p' " + machine.sessionRoot + "/" + id + "/status | tail -n 1 | tr -d '\\n'");
}

// A field of a process's /proc/<pid>/status ("CapEff", "Uid", ...), its value as written there.
inline std::string procStatusField(const std::string& pid, const std::string& field) {
    return shellOutput("sed -n 's/^" + field + ":[[:space:]]*//p' /proc/" + pid + "/status | tr -d '\\n'");
}

// Whether a process runs (a zombie waiting for its parent does not).
inline bool processAlive(const std::string& pid) {
    if (pid.empty()) return false;
    const std::string stat = readFile("/proc/" + pid + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// What runs a shell command's program as the session's DHCP server runs
// (testing/as-dhcp-server.py), standing in for code inside it: the
// command's first words.
inline std::string asDHCPServer(const std::string& pid) {
    return "/usr/bin/python3 " + sourceFile("system-tests/testing/as-dhcp-server.py") + " " + pid + " ";
}

// One driver invocation: its exit status, the reply it printed (when it
// decoded) and the "key=value" lines after it.
struct DriverRun {
    int status = -1;
    std::string output;
    std::optional<OperatorHelperResponse> response;
    std::string value(const std::string& key) const {
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
        return {};
    }
};

inline DriverRun drive(const ConsoleBundle& bundle, const std::string& socketPath, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--socket=" + socketPath);
    const CommandResult result = PosixToolRunner(120s).run(bundle.driver(), arguments);
    DriverRun run{result.status, result.output, std::nullopt};
    const std::string first = result.output.substr(0, result.output.find('\n'));
    if (auto response = json::decode<OperatorHelperResponse>(first, json::standardForm); response.ok())
        run.response = std::move(response).value();
    return run;
}

inline DriverRun drive(const ConsoleBundle& bundle, const SessionHelperDaemon& daemon, std::vector<std::string> arguments) {
    return drive(bundle, daemon.socketPath(), std::move(arguments));
}

// The whole session anchor: empty when nothing of it is left.
inline std::string sessionAnchor() { return shellOutput("nft list table inet vesk 2>/dev/null"); }

// The daemon's driver and the steps of a session that every case shares.
class LiveSessions {
public:
    explicit LiveSessions(const SessionMachine& machine) : machine(machine) {}
    DriverRun run(std::vector<std::string> arguments) const { return drive(machine.bundle, machine.socketPath(), std::move(arguments)); }
    std::optional<OperatorSessionSnapshot> status() const {
        const DriverRun reply = run({"status"});
        return reply.response && reply.response->session ? reply.response->session : std::nullopt;
    }
    std::string runtimeLog(const std::string& id) const { return machine.runtimeLog(id); }

    // Starts a session on the phone's interface and brings it to active
    // with the phone's lease; its id, or empty.
    std::string startActive(const std::string& profileID, const std::string& document = {},
                            const std::string& interface = "en5") const {
        std::vector<std::string> start = {"start", profileID, interface};
        if (!document.empty()) start.push_back(document);
        const DriverRun started = run(start);
        EXPECT_TRUE(started.response && started.response->outcome == OperatorHelperOutcome::accepted) << started.output;
        if (!started.response || !started.response->sessionID) return {};
        const std::string id = *started.response->sessionID;
        EXPECT_TRUE(waitFor([&] { auto st = status(); return st && st->dnsGateRunning(); }, 15s)) << runtimeLog(id);
        EXPECT_TRUE(machine.network.takeLease(15)) << runtimeLog(id);
        const bool active = waitFor([&] { auto st = status(); return st && st->lifecycle() == OperatorSessionLifecycle::active; });
        EXPECT_TRUE(active) << runtimeLog(id);
        return active ? id : std::string();
    }
    // Whether the runtime's teardown finished (or the runtime ended before
    // it changed anything), waited for as long as a loaded machine may take
    // (the wait ends as soon as it has).
    bool tornDown(const std::string& id) const {
        return waitFor([&] {
            const std::string log = runtimeLog(id);
            return log.find("VESK runtime: teardown finished") != std::string::npos ||
                   log.find("VESK runtime: stopped before it changed anything") != std::string::npos;
        }, 60s);
    }
    // Once the runtime has ended: nothing of the anchor is left, and recovery verifies.
    void expectClear(const std::string& id) const {
        EXPECT_TRUE(tornDown(id)) << runtimeLog(id);
        DriverRun verified;
        EXPECT_TRUE(waitFor([&] {
            verified = run({"verify-recovery", id});
            return verified.response && verified.response->outcome != OperatorHelperOutcome::blocked;
        }, 40s)) << runtimeLog(id);
        ASSERT_TRUE(verified.response) << verified.output;
        EXPECT_EQ(verified.response->message, "Recovery verification passed. The VESK controlled path is clear.") << runtimeLog(id);
        EXPECT_EQ(sessionAnchor(), "");
        EXPECT_FALSE(exists("/etc/pf_tessaline_bootpd.plist"));
    }

    const SessionMachine& machine;
};

}  // namespace vesk::testing::session

#pragma once
// Test-only: a session through the built helper daemon. The console's
// bundle (the one the build assembled, installed) holds the session driver
// (the console's helper client on the command line) and the Linux session
// runtime; the daemon observes the
// machine through a tool directory of the Linux stand-ins and, for the
// observation tools without a live stand-in, recorded outputs of a Mac with
// a tethered iPhone on en5 and its default route on en0.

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

extern char** environ;

namespace vesk::testing::session {

// The build tree: the test programs live two directories below it.
inline std::string buildTree() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path().string();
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
// the observation share (ifconfig, pfctl, sysctl, ipconfig); the stand-ins
// that read the phone and the default route from the live namespace (route,
// networksetup, ioreg, with a simulated phone on en5); and recorded outputs
// for netstat (10/8 through en0, whose gateway is `resolver`) and scutil (its
// one resolver is `resolver`, on en0), since the namespace's own resolver file
// is the machine's.
inline void writeObservationTools(const std::string& directory, const std::string& linuxTools, const std::string& resolver) {
    fs::create_directories(directory);
    for (const char* tool : {"ifconfig", "pfctl", "sysctl", "ipconfig"})
        writeFile(directory + "/" + tool, readFile(linuxTools + "/" + tool), 0755);
    for (const char* tool : {"route", "networksetup", "ioreg", "simulated-phone.sh"})
        writeFile(directory + "/" + tool, readFile(sourceFile("tools/linux-standins/") + tool), 0755);
    writeFile(directory + "/simulated-phone.conf", "name=iPhone\nudid=00008030-001A2B3C4D5E6F70\ninterface=en5\n", 0644);
    writeFile(directory + "/netstat",
              "#!/bin/sh\nprintf 'Routing tables\\n\\nInternet:\\nDestination        Gateway            Flags               Netif Expire\\n"
              "default            " + resolver + "          UGScg                 en0\\n"
              "10/8               " + resolver + "          UGSc                  en0\\n'\n",
              0755);
    writeFile(directory + "/scutil",
              "#!/bin/sh\nprintf 'DNS configuration\\n\\nresolver #1\\n  nameserver[0] : " + resolver +
                  "\\n  if_index : 4 (en0)\\n  flags    : Request A records\\n'\n",
              0755);
}

// The control group of the test's own under which a daemon's sessions make theirs.
struct SessionControlGroups {
    TestControlGroup groups;
    std::vector<std::string> option() const {
        if (!groups.unavailable().empty()) return {};
        return {"--control-group-parent=" + groups.path()};
    }
};

// The built daemon on "<directory>/helper.sock", its preferences in
// `directory`, with the session's tool directory and session root, its
// sessions' control groups in one of the test's own; ended with SIGTERM,
// and then whatever of its sessions still runs ends with that group.
class SessionHelperDaemon : private SessionControlGroups, public HelperDaemonProcess {
public:
    SessionHelperDaemon(const std::string& directory, const std::string& toolDirectory, const std::string& sessionRoot)
        : HelperDaemonProcess(made(directory), options(toolDirectory, sessionRoot, option()), daemonExecutable()) {}

private:
    static std::vector<std::string> options(const std::string& toolDirectory, const std::string& sessionRoot,
                                            std::vector<std::string> groups) {
        groups.insert(groups.begin(), {"--tool-directory=" + toolDirectory, "--session-root=" + sessionRoot});
        return groups;
    }

    static const std::string& made(const std::string& directory) {
        fs::create_directories(directory);
        return directory;
    }
};

// One live session's machine, made in this order: the private namespace's
// own /etc without another session's DHCP configuration, the console's
// bundle (holding `console`), the session's network, the daemon's tool
// directory and session root, and the daemon on its own socket. Made inside
// a private namespace (PrivateNamespace.hpp), whose /etc is the session's
// computer's: the runtime writes its DHCP configuration there.
class LiveSessionMachine {
public:
    explicit LiveSessionMachine(const std::string& console = driverExecutable()) : bundle(console) {}

    // False (with the reason) when a step of the set-up failed.
    ::testing::AssertionResult ready() const {
        if (!ownEtc_) return ::testing::AssertionFailure() << "/etc is not the private namespace's own";
        if (!networkBuilt_) return ::testing::AssertionFailure() << "the session's network could not be built";
        if (!daemon.listening()) return ::testing::AssertionFailure() << "the helper daemon is not listening";
        return ::testing::AssertionSuccess();
    }
    std::string runtimeLog(const std::string& sessionID) const { return readFile(sessionRoot + "/" + sessionID + "/runtime.log"); }
    std::string dnsLog(const std::string& sessionID) const { return readFile(sessionRoot + "/" + sessionID + "/dns.log"); }

private:
    const bool ownEtc_ = noOtherSessionsDHCPConfiguration();

public:
    const ConsoleBundle bundle;
    SessionNetwork network{bundle.base()};

private:
    const bool networkBuilt_ = network.build();

public:
    const std::string tools = observationTools(bundle);
    const std::string sessionRoot = bundle.base() + "/sessions";
    const SessionHelperDaemon daemon{bundle.base() + "/daemon", tools, sessionRoot};

private:
    static std::string observationTools(const ConsoleBundle& bundle) {
        const std::string tools = bundle.base() + "/tools";
        writeObservationTools(tools, bundle.linuxTools(), SessionNetwork::privateResolver);
        return tools;
    }
};

// The last value of `key` in a session's status file.
inline std::string statusValue(const LiveSessionMachine& machine, const std::string& id, const std::string& key) {
    return shellOutput("sed -n 's/^" + key + "=//p' " + machine.sessionRoot + "/" + id + "/status | tail -n 1 | tr -d '\\n'");
}

// A field of a process's /proc/<pid>/status ("CapEff", "Uid", ...), its value as written there.
inline std::string procStatusField(const std::string& pid, const std::string& field) {
    return shellOutput("sed -n 's/^" + field + ":[[:space:]]*//p' /proc/" + pid + "/status | tr -d '\\n'");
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

inline DriverRun drive(const ConsoleBundle& bundle, const SessionHelperDaemon& daemon, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--socket=" + daemon.socketPath());
    const CommandResult result = PosixToolRunner(120s).run(bundle.driver(), arguments);
    DriverRun run{result.status, result.output, std::nullopt};
    const std::string first = result.output.substr(0, result.output.find('\n'));
    if (auto response = json::decode<OperatorHelperResponse>(first, json::standardForm); response.ok())
        run.response = std::move(response).value();
    return run;
}

}  // namespace vesk::testing::session

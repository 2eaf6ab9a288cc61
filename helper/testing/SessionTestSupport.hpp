#pragma once
// Test-only: what the session runtime's tests share: a controller bundle
// that only root could have written, holding the stand-in runtime script, a
// ready preflight and start requests, and small file and wait helpers.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "VeskCore/contract-runtime/testing/RuntimeFixtures.hpp"
#include "helper/session/AuthorizedDivezerava.hpp"
#include "helper/testing/PrivateNamespace.hpp"
#include "platform/helperinstaller/LinuxHelperInstaller.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/process/PosixToolRunner.hpp"

namespace vesk::testing::session {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

inline bool exists(const std::string& path) {
    struct stat ignored {};
    return ::lstat(path.c_str(), &ignored) == 0;
}

inline std::string sourceFile(const std::string& relative) { return std::string(std::getenv("VESK_SOURCE_DIR")) + "/" + relative; }

// Where installLinuxSessionRuntime puts the Linux tool stand-ins.
inline std::string linuxToolsIn(const std::string& runtimeDirectory) { return runtimeDirectory + "/linux-standins"; }

// The Linux session runtime in a bundle's runtime directory, with what it
// runs beside it: the gate (a copy of `gateExecutable`), the DHCP service
// ("bootpd", a copy of dnsmasq) and the Linux tool stand-ins (the scripts
// from the sources, the built ones from the build tree).
// The session's system accounts, made as Install helper makes them, in this
// private namespace's own /etc (PrivateNamespace.hpp): a session of the
// Linux runtime runs its gate and the gate's root side under them. Never
// outside such a namespace, where they would be the machine's own.
inline bool sessionAccountsMade() {
    if (!insidePrivateNamespace() || !isOwnCopy("/etc")) return false;
    PosixToolRunner runner;
    return LinuxHelperInstaller::makeSessionAccounts(runner).ok();
}

inline void installLinuxSessionRuntime(const std::string& runtimeDirectory, const std::string& gateExecutable) {
    const std::string standins = sourceFile("VeskRuntime/desktop-tools");
    fs::create_directories(linuxToolsIn(runtimeDirectory));
    ::chmod(runtimeDirectory.c_str(), 0755);
    ::chmod(linuxToolsIn(runtimeDirectory).c_str(), 0755);
    writeFile(runtimeDirectory + "/VeskSessionRuntime.sh", readFile(sourceFile("VeskRuntime/session-runtime/VeskSessionRuntime.sh")), 0755);
    writeFile(runtimeDirectory + "/vesk-restricted-dns-gate", readFile(gateExecutable), 0755);
    writeFile(runtimeDirectory + "/bootpd", readFile("/usr/sbin/dnsmasq"), 0755);
    for (const char* tool : {"sysctl", "ipconfig", "ifconfig"})
        writeFile(linuxToolsIn(runtimeDirectory) + "/" + tool, readFile(standins + "/" + tool), 0755);
    const std::string built = std::string(std::getenv("VESK_BINARY_DIR")) + "/VeskRuntime/bin/";
    for (const char* tool : {"pfctl", "vesk-gate-tables", "vesk-dhcp-namespace", "host-firewall", "network-manager"})
        writeFile(linuxToolsIn(runtimeDirectory) + "/" + tool, readFile(built + tool), 0755);
}

// A controller bundle that only root could have written (under /run, every
// directory up to "/" root's and closed to others), holding the stand-in
// runtime script and a gate; the session root lies beside it.
class ControllerBundle {
public:
    ControllerBundle() {
        std::string pattern = "/run/vesk-runtime-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        base_ = pattern;
        ::chmod(base_.c_str(), 0755);
        bundle_ = base_ + "/Divezerava.app";
        runtime_ = bundle_ + "/Contents/Resources/VeskRuntime";
        fs::create_directories(runtime_);
        for (const std::string& d : {bundle_, bundle_ + "/Contents", bundle_ + "/Contents/Resources", runtime_})
            ::chmod(d.c_str(), 0755);
        writeFile(script(), readFile(sourceFile("helper/testing/session-runtime-stand-in.sh")), 0755);
        writeFile(gate(), "#!/bin/bash\nexit 0\n", 0755);
        mode("normal");
    }
    ~ControllerBundle() {
        if (exists(runtime_ + "/pid")) {
            const pid_t pid = std::stoi(readFile(runtime_ + "/pid"));
            ::kill(pid, SIGKILL);
        }
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }
    void mode(const std::string& name) const { writeFile(runtime_ + "/mode", name + "\n"); }
    std::string script() const { return runtime_ + "/VeskSessionRuntime.sh"; }
    std::string gate() const { return runtime_ + "/vesk-restricted-dns-gate"; }
    std::string state(const std::string& name) const { return runtime_ + "/" + name; }
    bool ready() const { return waitFor([&] { return exists(state("ready")); }); }
    pid_t scriptPID() const {
        waitFor([&] { return exists(state("pid")); });
        return std::stoi(readFile(state("pid")));
    }
    AuthorizedDivezerava controller() const { return {bundle_, 501, 20}; }
    const std::string& base() const { return base_; }

    // The stateful fake tools as executables in "bin" beside the script,
    // keeping their state in the runtime directory (see fake-system-tools.sh).
    std::string installFakeTools() const {
        const std::string bin = runtime_ + "/bin";
        fs::create_directories(bin);
        ::chmod(bin.c_str(), 0755);
        const std::string text = readFile(sourceFile("helper/testing/fake-system-tools.sh"));
        for (const char* tool : {"ifconfig", "pfctl", "pgrep", "sysctl", "ipconfig", "ip", "host-firewall", "network-manager"})
            writeFile(bin + "/" + tool, text, 0755);
        return bin;
    }
    // The Linux session runtime in place of the stand-in script.
    void installLinuxRuntime(const std::string& gateExecutable) const { installLinuxSessionRuntime(runtime_, gateExecutable); }
    std::string linuxTools() const { return linuxToolsIn(runtime_); }
    // The bundle's gate replaced by a copy of `executable`.
    void installGate(const std::string& executable) const { writeFile(gate(), readFile(executable), 0755); }
    const std::string& runtimeDirectory() const { return runtime_; }
    std::string sessionRoot() const { return base_ + "/db/sessions"; }

private:
    std::string base_;
    std::string bundle_;
    std::string runtime_;
};

inline OperatorPreflightSnapshot preflight() {
    auto fields = testing::readyPreflightFields();
    fields.phoneInterfaceCandidates = {"en5"};
    fields.connectedDevice = OperatorUSBDeviceIdentity({.udid = "primary", .networkInterfaces = {"en9"}});
    fields.connectedDevices = {*fields.connectedDevice,
                               OperatorUSBDeviceIdentity({.udid = "tethered", .networkInterfaces = {"en5"}})};
    return OperatorPreflightSnapshot(std::move(fields));
}

inline OperatorHelperRequest request(std::string profileID = "first-forensic-profile", std::optional<Bytes> document = std::nullopt) {
    return testing::startRequest(std::move(profileID), std::move(document), "en5");
}

// A process of the test that a recovery may signal.
inline std::unique_ptr<ChildProcess> sleeper() {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto child = ChildProcess::launch({"/bin/sleep", {"30"}, {}, null, {}});
    ::close(null);
    if (!child.ok()) std::abort();
    return std::move(child).value();
}

// The session runtime's DHCP configuration, at its fixed path.
inline constexpr const char* dhcpConfigurationFile = "/etc/pf_tessaline_bootpd.plist";

// Makes the private namespace's own /etc (PrivateNamespace.hpp) that of a
// computer where no session runs: a DHCP configuration that a session on the
// machine itself left shows through it, and is removed from the copy alone.
// False, and nothing removed, where /etc is the machine's: a session test
// runs only in a namespace of its own.
inline bool noOtherSessionsDHCPConfiguration() {
    if (!isOwnCopy("/etc")) return false;
    ::unlink(dhcpConfigurationFile);
    return !exists(dhcpConfigurationFile);
}

}  // namespace vesk::testing::session

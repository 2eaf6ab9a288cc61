#pragma once
// Test-only: this machine's udev adding a network interface of the fixture
// USB tree (FixtureUsbTree.hpp), with the runtime's udev rule laid down as
// Install helper lays it and the built phone-interface-name at its installed
// path: udev-add.sh, in a mount namespace of its own, so that nothing of the
// machine's /sys, /run, /etc or /usr/libexec changes. The rename is udev's
// own, of the link with the interface's index in the calling test's network
// namespace (a private one, PrivateNamespace.hpp).
//
//   const FixtureUsbTree usb;               // a phone whose interface is enp0s20f0u2c4i2
//   linkFixtureInterface(usb, "enp0s20f0u2c4i2");   // the test's link of that name
//   const UdevAdd report = udevAdd(usb, FixtureUsbTree::phoneInterfaceDevpath(1, "enp0s20f0u2c4i2"));

#include <cstdlib>
#include <sstream>
#include <string>

#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionTestSupport.hpp"
#include "system-tests/testing/FixtureUsbTree.hpp"

namespace vesk::testing {

inline constexpr const char* installedUdevRule = "/etc/udev/rules.d/70-vesk-phone-interface.rules";

// The built program the rule runs.
inline std::string phoneInterfaceProgram() {
    return std::string(std::getenv("VESK_BINARY_DIR")) + "/VeskRuntime/bin/phone-interface-name";
}

// Why udev cannot add an interface here, or empty.
inline std::string udevAddUnavailable() {
    if (shell("command -v udevadm >/dev/null") != 0) return "udevadm is not installed (Debian's udev)";
    if (!session::exists(phoneInterfaceProgram())) return phoneInterfaceProgram() + " is not built";
    return {};
}

// Writes the index of the test's link `name` into the fixture's folder of the interface.
inline bool linkFixtureInterface(const FixtureUsbTree& usb, const std::string& name) {
    const std::string index = shellOutput("ip -o link show dev " + name + " | cut -d: -f1 | tr -d '\\n'");
    return !index.empty() && usb.linkInterface(name, std::stoi(index));
}

struct UdevAdd {
    int status = -1;
    std::string output;  // udevadm's report
    // The lines in which udev found a fault of the rule file.
    std::string ruleErrors() const {
        std::istringstream lines(output);
        std::string faults;
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with(std::string(installedUdevRule) + ":")) faults += line + "\n";
        return faults;
    }
};

// udev's handling of the kernel's "add" of the interface at `devpath`.
inline UdevAdd udevAdd(const FixtureUsbTree& usb, const std::string& devpath) {
    std::string output = shellOutput("unshare --mount --propagation private " +
                                     session::sourceFile("system-tests/testing/udev-add.sh") + " '" + usb.path() + "' '" +
                                     devpath + "' " + session::sourceFile("VeskRuntime/usb/70-vesk-phone-interface.rules") +
                                     " " + phoneInterfaceProgram() + "; echo \"status=$?\"");
    UdevAdd report;
    const std::size_t last = output.rfind("status=");
    if (last == std::string::npos) return report;
    report.status = std::atoi(output.c_str() + last + 7);
    output.resize(last);
    report.output = std::move(output);
    return report;
}

}  // namespace vesk::testing

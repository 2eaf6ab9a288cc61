#pragma once
// The name a phone's USB network interface gets as it appears. The desktop
// OS names every network interface "en" and a number, and so do the helper,
// the console and the session runtime; Linux names a phone's interface by its
// place on the bus ("enp0s20f0u2c4i2") or "eth1". udev runs this program for
// the network interface of an Apple device's USB function, as the rule
// installed beside the helper asks (70-vesk-phone-interface.rules, laid down in
// /etc/udev/rules.d by Install helper), before any other program may
// configure the interface; udev itself then renames it to what the program
// printed. The name is "en" and the first number from 100 that no link of the
// machine has: no name Linux gives (the kernel's "eth", "usb" and "wlan"
// names, systemd's "en" and a letter), nor any the desktop OS gives its own
// interfaces.
//
//   phone-interface-name            with udev's environment of the event
//                                   (ACTION, SUBSYSTEM, DEVPATH, INTERFACE):
//                                   prints the name and exits 0; exits 1 with
//                                   nothing printed when the interface keeps
//                                   its name (not an Apple device's, named
//                                   "en" and digits already, or no number free)
//   phone-interface-name --unnamed  the sysfs path (/sys/class/net/<name>) of
//                                   each Apple device's network interface whose
//                                   name the helper cannot take, one a line: what
//                                   the installer has udev add again
//
// The USB devices are read from sysfs by the registry's own reader
// (SysfsUsbRegistry.hpp), the links over rtnetlink.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VeskRuntime/program-run/ProgramRun.hpp"
#include "VeskRuntime/usb/SysfsUsbRegistry.hpp"

namespace vesk::linux_runtime {

inline constexpr unsigned phoneInterfaceNumberBase = 100;
// How many numbers from the base are tried before the interface keeps its name.
inline constexpr unsigned phoneInterfaceNumbers = 1000;
// Where the kernel lists the network interfaces by name.
inline constexpr std::string_view sysfsNetInterfaces = "/sys/class/net/";

// What udev tells a program about the event it runs for.
struct UdevNetEvent {
    std::string action;     // ACTION
    std::string subsystem;  // SUBSYSTEM
    std::string devpath;    // DEVPATH, below /sys
    std::string interface;  // INTERFACE, the kernel's name
};

// The name for the interface of `event`, given the machine's USB devices and
// the names of its links; none when it keeps its own. Only the "add" of a
// network interface whose DEVPATH ends in an Apple device's function and
// "net/<INTERFACE>" is named.
std::optional<std::string> phoneInterfaceName(const UdevNetEvent& event, const std::vector<SysfsUsbDevice>& devices,
                                              const std::set<std::string>& links);

// The Apple devices' network interfaces whose names the helper cannot take, ascending.
std::vector<std::string> unnamedPhoneInterfaces(const std::vector<SysfsUsbDevice>& devices);

// The program over the machine: `event` is udev's environment.
ProgramRun phoneInterfaceNaming(const std::vector<std::string>& arguments, const UdevNetEvent& event);

}  // namespace vesk::linux_runtime

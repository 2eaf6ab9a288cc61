#pragma once
// Test-only: a phone on USB where the product looks for USB devices, the
// kernel's /sys/bus/usb/devices, as a tree laid out as the kernel lays it
// out (this kernel has no USB bus): each entry of devices/ a symbolic link to
// its device's or function's folder in the tree below the host controller.
// The tree is fixture-usb-tree.sh's (which the run script and the
// live-session bench use too), in a folder of its own, mounted as the bus's
// folder /sys/bus/usb in the calling test's private mount namespace (see
// PrivateNamespace.hpp), so it ends with the test and nothing of the machine
// changes. The product never reads the tree but through sysfs's path.
//
//   VESK_IN_PRIVATE_NAMESPACE();
//   const vesk::testing::FixtureUsbTree usb;   // a root hub only, mounted
//   ASSERT_TRUE(usb.mounted());
//   usb.plugPhone();                           // the phone, its tethering interface en5
//   usb.plugPhone("en7", serial, "iPad");      // another in its place
//   usb.unplugPhone();
//
// What the helper then reports: a device with the UDID `phoneUDID`, product
// name "iPhone", vendor 0x05ac and the interface as its tethering interface.
// The interface itself is the test's (a veth named en5, say): the tree only
// names it.

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "helper/testing/PrivateNamespace.hpp"

namespace vesk::testing {

class FixtureUsbTree {
public:
    // The phone's USB serial number, and the UDID the registry reads from it.
    static constexpr const char* phoneSerial = "00008030001A2B3C4D5E6F70";
    static constexpr const char* phoneUDID = "00008030-001A2B3C4D5E6F70";

    // Only inside a private mount namespace; elsewhere nothing is mounted.
    FixtureUsbTree() {
        ::chmod(directory_.path().c_str(), 0755);
        mounted_ = insidePrivateNamespace() && script("plug " + directory_.path()) && unplugPhone() &&
                   script("mount " + directory_.path());
    }
    FixtureUsbTree(const FixtureUsbTree&) = delete;
    FixtureUsbTree& operator=(const FixtureUsbTree&) = delete;

    bool mounted() const { return mounted_; }
    // The phone (in place of one plugged before), its tethering function's
    // network interface named `interface`.
    bool plugPhone(const std::string& interface = "en5", const std::string& serial = phoneSerial,
                   const std::string& product = "iPhone") const {
        return script("plug " + directory_.path() + " '" + interface + "' '" + serial + "' '" + product + "'");
    }
    bool unplugPhone() const { return script("unplug " + directory_.path()); }
    // Another phone, or a USB Ethernet adapter, at the root hub's port `port` (from 2).
    bool plugPhoneAt(int port, const std::string& interface, const std::string& serial) const {
        return script("plug " + directory_.path() + " '" + interface + "' '" + serial + "' iPhone " + std::to_string(port));
    }
    bool plugAdapterAt(int port, const std::string& interface) const {
        return script("plug-adapter " + directory_.path() + " " + std::to_string(port) + " '" + interface + "'");
    }
    // The index of the link the interface `interface` is, in its folder.
    bool linkInterface(const std::string& interface, int ifindex) const {
        return script("link " + directory_.path() + " '" + interface + "' " + std::to_string(ifindex));
    }
    // What the kernel shows once the link `from` is named `to`.
    bool renameInterface(const std::string& from, const std::string& to) const {
        return script("rename " + directory_.path() + " '" + from + "' '" + to + "'");
    }
    // The DEVPATH udev gives the network interface `interface` of the phone
    // at `port` (or of the adapter there), as the kernel lays the bus out.
    static std::string phoneInterfaceDevpath(int port, const std::string& interface, const std::string& function = "4.2") {
        const std::string device = "1-" + std::to_string(port);
        return "/devices/pci0000:00/0000:00:14.0/usb1/" + device + "/" + device + ":" + function + "/net/" + interface;
    }
    // The tree's own folder (what /sys/bus/usb shows; its devices are in "devices").
    const std::string& path() const { return directory_.path(); }
    // The script that lays the tree out.
    static std::string scriptPath() {
        return std::string(std::getenv("VESK_SOURCE_DIR")) + "/system-tests/testing/fixture-usb-tree.sh";
    }

private:
    static bool script(const std::string& arguments) { return shell(scriptPath() + " " + arguments) == 0; }

    TemporaryDirectory directory_;
    bool mounted_ = false;
};

}  // namespace vesk::testing

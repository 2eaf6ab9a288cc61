/*
 * Checks the naming of phone interfaces at three levels: the choice itself over made-up devices
 * and links, the text of the udev rule, and the machine's udev running that rule on real links.
 * The last level builds a USB tree and veth links in a private namespace, feeds udev one add after
 * another, and looks at the link names that result. Its events depend on each other, because each
 * rename changes which numbers are free for the next.
 */
#include "VeskRuntime/usb/PhoneInterfaceName.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionTestSupport.hpp"
#include "platform/helperinstaller/InstalledHelperLayout.hpp"
#include "system-tests/testing/FixtureUsbTree.hpp"
#include "system-tests/testing/UdevAdd.hpp"

namespace vesk::linux_runtime {
namespace {

using testing::FixtureUsbTree;
using testing::shell;
using testing::shellOutput;

// One device with a single function that holds a single interface, which is all the name lookup
// needs.
SysfsUsbDevice usbDevice(const std::string& name, std::uint16_t vendor, const std::string& function, const std::string& interface) {
    SysfsUsbDevice device;
    device.name = name;
    device.vendorID = vendor;
    device.functions.push_back({function, {interface}});
    return device;
}

// The device part is the function up to its colon, so 1-1:4.2 gives a path ending in
// /1-1/1-1:4.2/net/ and the interface, the shape phoneInterfaceName takes apart.
UdevNetEvent added(const std::string& function, const std::string& interface) {
    const std::string device = function.substr(0, function.find(':'));
    return {"add", "net", "/devices/pci0000:00/0000:00:14.0/usb1/" + device + "/" + function + "/net/" + interface, interface};
}

TEST(PhoneInterfaceName, OnlyAnAppleDevicesInterfaceIsNamedTheFirstFreeNumber) {
    // A phone as the kernel names it, one already named, one with predictable
    // names off, and a USB Ethernet adapter.
    const std::vector<SysfsUsbDevice> devices{
        usbDevice("1-1", appleVendorID, "1-1:4.2", "enp0s20f0u2c4i2"), usbDevice("1-2", appleVendorID, "1-2:4.2", "en100"),
        usbDevice("1-3", 0x0bda, "1-3:1.0", "enx00e04c680001"), usbDevice("1-4", appleVendorID, "1-4:4.2", "eth1")};
    // Fills en100 to en1099, the full range that is tried, so the last case runs out of numbers.
    std::set<std::string> everyNumber{"lo"};
    for (unsigned n = 100; n < 1100; ++n) everyNumber.insert("en" + std::to_string(n));
    struct Case {
        const char* name;
        UdevNetEvent event;
        std::set<std::string> links;
        std::optional<std::string> expected;
    };
    UdevNetEvent changed = added("1-1:4.2", "enp0s20f0u2c4i2");
    changed.action = "change";
    UdevNetEvent notNet = added("1-1:4.2", "enp0s20f0u2c4i2");
    notNet.subsystem = "usb";
    // The interface name is a phone's, but the path lies below the adapter's function, whose
    // vendor is not Apple. The path decides, not the name.
    UdevNetEvent otherFunction = added("1-3:1.0", "enp0s20f0u2c4i2");
    const std::vector<Case> cases{
        {"the phone as the kernel names it", added("1-1:4.2", "enp0s20f0u2c4i2"), {"lo", "en0", "enp0s20f0u2c4i2"}, "en100"},
        {"a second phone, the first one en100", added("1-1:4.2", "enp0s20f0u2c4i2"), {"lo", "en100", "enp0s20f0u2c4i2"}, "en101"},
        {"the first gap", added("1-4:4.2", "eth1"), {"en100", "en102", "eth1"}, "en101"},
        {"a USB Ethernet adapter", added("1-3:1.0", "enx00e04c680001"), {"enx00e04c680001"}, std::nullopt},
        {"already en and digits", added("1-2:4.2", "en100"), {"en100"}, std::nullopt},
        {"not an add", changed, {}, std::nullopt},
        {"not a network interface", notNet, {}, std::nullopt},
        {"a DEVPATH below another function", otherFunction, {}, std::nullopt},
        {"every number taken", added("1-1:4.2", "enp0s20f0u2c4i2"), everyNumber, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(phoneInterfaceName(c.event, devices, c.links), c.expected) << c.name;
    // en100 is missing because its name already fits, and the adapter's interface because of its
    // vendor.
    EXPECT_EQ(unnamedPhoneInterfaces(devices), (std::vector<std::string>{"enp0s20f0u2c4i2", "eth1"}));
}

// The rule runs the program where Install helper puts it.
TEST(PhoneInterfaceName, TheRuleRunsTheInstalledProgram) {
    const std::string rule = testing::session::readFile(testing::session::sourceFile("VeskRuntime/usb/70-vesk-phone-interface.rules"));
    EXPECT_NE(rule.find("PROGRAM=\"" + InstalledHelperLayout::standIn(InstalledHelperLayout::phoneInterfaceNamer) + "\""),
              std::string::npos)
        << rule;
    // The rule has to match the vendor too, so that udev does not start the program for every
    // network interface.
    EXPECT_NE(rule.find("ATTRS{idVendor}==\"05ac\""), std::string::npos) << rule;
}

// The machine's own udev, reading the rule as installed, names each phone's
// interface as the kernel adds it, in the test's own network namespace:
// the first en100, the second en101; an adapter's interface and one named
// already keep their names.
TEST(PhoneInterfaceName, UdevNamesEachPhonesInterfaceAndLeavesTheAdaptersAlone) {
    if (const std::string missing = testing::udevAddUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    // Has to come before the tree is mounted and links are made, so that these and the renames
    // stay out of the machine's own namespace.
    VESK_IN_PRIVATE_NAMESPACE();
    const FixtureUsbTree usb;
    ASSERT_TRUE(usb.mounted());
    ASSERT_TRUE(usb.plugPhone("enp0s20f0u2c4i2"));
    ASSERT_TRUE(usb.plugPhoneAt(2, "enp0s20f0u3c4i2", "006FDC6481D057CB44120528"));
    ASSERT_TRUE(usb.plugAdapterAt(3, "enx00e04c680001"));
    // The links the kernel made for them, down as a new interface is.
    int peer = 0;
    for (const char* name : {"enp0s20f0u2c4i2", "enp0s20f0u3c4i2", "enx00e04c680001"}) {
        // A veth link is made in pairs, and names must be unique within a namespace, so the other
        // ends are numbered peer0, peer1 and peer2.
        ASSERT_EQ(shell(std::string("ip link add ") + name + " type veth peer name peer" + std::to_string(peer++)), 0) << name;
        ASSERT_TRUE(testing::linkFixtureInterface(usb, name)) << name;
    }
    const std::string program = testing::phoneInterfaceProgram();
    // The adapter has a link as well but is not listed.
    EXPECT_EQ(shellOutput(program + " --unnamed"), "/sys/class/net/enp0s20f0u2c4i2\n/sys/class/net/enp0s20f0u3c4i2\n");

    struct Event {
        const char* name;
        std::string devpath;
        std::string before;
        std::string after;
    };
    // The order matters: the second phone gets en101 only because the first already holds en100,
    // and the last row needs that first rename to have happened.
    const std::vector<Event> events{
        {"the first phone", FixtureUsbTree::phoneInterfaceDevpath(1, "enp0s20f0u2c4i2"), "enp0s20f0u2c4i2", "en100"},
        {"the second phone", FixtureUsbTree::phoneInterfaceDevpath(2, "enp0s20f0u3c4i2"), "enp0s20f0u3c4i2", "en101"},
        {"the adapter", FixtureUsbTree::phoneInterfaceDevpath(3, "enx00e04c680001", "1.0"), "enx00e04c680001", "enx00e04c680001"},
        {"the first phone added again", FixtureUsbTree::phoneInterfaceDevpath(1, "en100"), "en100", "en100"},
    };
    for (const Event& e : events) {
        SCOPED_TRACE(e.name);
        const testing::UdevAdd report = testing::udevAdd(usb, e.devpath);
        EXPECT_EQ(report.status, 0) << report.output;
        EXPECT_EQ(report.ruleErrors(), "") << report.output;
        // Without this check the rows that expect no rename would also pass if udev had not read
        // the rule.
        EXPECT_NE(report.output.find("Reading rules file: /etc/udev/rules.d/70-vesk-phone-interface.rules"), std::string::npos)
            << report.output;
        // The rename message must appear exactly when the name is expected to change.
        EXPECT_EQ(report.output.find("is renamed from") != std::string::npos, e.before != e.after) << report.output;
        EXPECT_EQ(shell("ip link show dev " + e.after + " >/dev/null 2>&1"), 0) << shellOutput("ip -o link");
        if (e.before != e.after) {
            // The old name must be gone, so the link was renamed and the new name is not some
            // other link.
            EXPECT_NE(shell("ip link show dev " + e.before + " >/dev/null 2>&1"), 0) << shellOutput("ip -o link");
            // What the kernel shows of the renamed link.
            ASSERT_TRUE(usb.renameInterface(e.before, e.after));
        }
    }
    // Empty only because the fixture's tree was given the new names too: the program reads the
    // interfaces from there, and en100 and en101 need no further naming.
    EXPECT_EQ(shellOutput(program + " --unnamed"), "");
}

}  // namespace
}  // namespace vesk::linux_runtime

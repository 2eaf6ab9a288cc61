// The USB devices of sysfs as the IORegistry dump the helper's preflight
// reads: the kernel's names, attributes and functions read from a tree laid
// out as the kernel lays it out, and the dump read back by the helper's own
// registry parser.

#include "VeskRuntime/usb/SysfsUsbRegistry.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "VeskCore/contract/IOSUSBDeviceInventory.hpp"
#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "VeskCore/plist/PropertyList.hpp"
#include "helper/testing/PrivateNamespace.hpp"
#include "system-tests/testing/FixtureUsbTree.hpp"

namespace vesk::linux_runtime {
namespace {

TEST(SysfsUsbRegistry, KernelNamesOfDevicesAndFunctions) {
    struct Case {
        const char* name;
        bool device;
        const char* functionOf;  // the device of a function name, or ""
        std::optional<std::uint32_t> location;
    };
    const Case cases[] = {
        {"usb1", true, "", 0x01000000},
        {"usb12", true, "", 0x0c000000},
        {"1-1", true, "", 0x01100000},
        {"2-1.4", true, "", 0x02140000},
        {"3-1.2.3.4.5.6", true, "", 0x03123456},
        {"1-1.2.3.4.5.6.7", true, "", std::nullopt},  // deeper than a location holds
        {"1-16", true, "", std::nullopt},             // a port beyond one nibble
        {"256-1", true, "", std::nullopt},            // a bus beyond one byte
        {"1-1:4.2", false, "1-1", std::nullopt},
        {"2-1.4:1.0", false, "2-1.4", std::nullopt},
        {"1-0:1.0", false, "", std::nullopt},         // the root hub's own interface
        {"usb1:1.0", false, "", std::nullopt},
        {"1-01", false, "", std::nullopt},
        {"1-", false, "", std::nullopt},
        {"1-1.", false, "", std::nullopt},
        {"1-1:4", false, "", std::nullopt},
        {"1-1:4.x", false, "", std::nullopt},
        {"usb", false, "", std::nullopt},
        {"..", false, "", std::nullopt},
        {"", false, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isUsbDeviceName(c.name), c.device);
        EXPECT_EQ(usbDeviceOfFunction(c.name), c.functionOf);
        EXPECT_EQ(isUsbFunctionName(c.name), std::string_view(c.functionOf) != "");
        if (c.device) {
            EXPECT_EQ(usbLocationID(c.name), c.location);
        }
    }
}

TEST(SysfsUsbRegistry, AttributeTexts) {
    EXPECT_EQ(usbIdentifier("05ac\n"), 0x05ac);
    EXPECT_EQ(usbIdentifier("12A8"), 0x12a8);
    for (const char* refused : {"5ac\n", "05ac\n\n", "0x5ac", " 05ac", "05acd", "", "\n", "zzzz"})
        EXPECT_EQ(usbIdentifier(refused), std::nullopt) << refused;

    const std::vector<std::pair<std::string, std::string>> texts = {
        {"iPhone\n", "iPhone"},
        {"Apple Inc.", "Apple Inc."},
        {"Lab\tiPhone\r\n", "Lab\xEF\xBF\xBDiPhone\xEF\xBF\xBD"},           // controls replaced
        {"caf\xC3\xA9\n", "caf\xC3\xA9"},                                       // UTF-8 kept
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},                              // invalid UTF-8 replaced
        {"\xEF\xBF\xBF noncharacter", "\xEF\xBF\xBD noncharacter"},
        {"</string><key>idVendor</key>", "</string><key>idVendor</key>"},  // markup is only text
        {std::string(2000, 'x'), std::string(1024, 'x')},
        {std::string(1023, 'x') + "\xC3\xA9", std::string(1023, 'x')},  // cut at a whole character
    };
    for (const auto& [attribute, expected] : texts) EXPECT_EQ(usbText(attribute), expected) << attribute;
}

void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A device or function folder of the second host controller, listed in the
// bus's devices/ by a link to it, as the kernel lists it.
std::string plugged(const testing::TemporaryDirectory& bus, const std::string& path) {
    const std::string tree = "pci0000:00/0000:00:1d.0/" + path;
    std::filesystem::create_directories(bus.file(tree));
    std::filesystem::create_directory_symlink("../" + tree, bus.file("devices/" + std::filesystem::path(path).filename().string()));
    return bus.file(tree);
}

// The fixture's phone beside an Ethernet adapter, a device that gives no
// strings, and entries the kernel's directory may hold that are no device.
TEST(SysfsUsbRegistry, TheKernelsTreeIsTheRegistryTheHelperReads) {
    testing::TemporaryDirectory root;
    ASSERT_EQ(testing::shell(testing::FixtureUsbTree::scriptPath() + " plug " + root.path() + " en5"), 0);
    ASSERT_TRUE(std::filesystem::is_symlink(root.file("devices/1-1")));  // the kernel's layout, which the reader follows
    const std::string adapter = plugged(root, "usb2/2-1");
    write(adapter + "/idVendor", "0bda\n");
    write(adapter + "/idProduct", "8153\n");
    write(adapter + "/product", "USB 10/100/1000 LAN\n");
    std::filesystem::create_directories(plugged(root, "usb2/2-1/2-1:1.0") + "/net/enx00e04c680001");
    // An attribute that is a link is another file's text, not the device's:
    // it is never followed, so this device names itself nothing.
    const std::string silent = plugged(root, "usb2/2-2");
    write(silent + "/idVendor", "05ac\n");
    write(root.file("elsewhere/product"), "iPhone\n");
    std::filesystem::create_symlink(root.file("elsewhere/product"), silent + "/product");
    std::filesystem::create_directories(plugged(root, "usb2/2-2/2-2:1.0") + "/net/en6");
    plugged(root, "usb2/1-0:1.0");
    std::filesystem::create_directories(plugged(root, "usb2/9-1:1.0") + "/net/en9");  // a function of no device listed
    write(root.file("devices/uevent"), "not a device\n");

    const std::vector<SysfsUsbDevice> devices = readSysfsUsbDevices(root.file("devices"));
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].name, "1-1");
    EXPECT_EQ(devices[0].vendorID, 0x05ac);
    EXPECT_EQ(devices[0].productID, 0x12a8);
    EXPECT_EQ(devices[0].product, "iPhone");
    EXPECT_EQ(devices[0].manufacturer, "Apple Inc.");
    EXPECT_EQ(devices[0].serial, testing::FixtureUsbTree::phoneSerial);
    ASSERT_EQ(devices[0].functions.size(), 1u);  // the two without a network interface are left out
    EXPECT_EQ(devices[0].functions[0].name, "1-1:4.2");
    EXPECT_EQ(devices[0].functions[0].networkInterfaces, std::vector<std::string>{"en5"});
    EXPECT_EQ(devices[1].name, "2-1");
    EXPECT_EQ(devices[2].name, "2-2");
    EXPECT_EQ(devices[2].product, std::nullopt);
    EXPECT_EQ(devices[3].name, "usb1");

    // Only the phone is an iPhone, and only its function is tethering: the
    // adapter's interface is no phone's, nor that of the Apple device that
    // names itself nothing.
    const std::string plane = ioServicePlane(devices);
    ASSERT_TRUE(PropertyList::readXML(plane).ok()) << plane;
    const auto found = IOSUSBDeviceInventory::parseIORegistryXML(byteSpan(plane));
    ASSERT_EQ(found.size(), 1u) << plane;
    EXPECT_EQ(found[0].udid(), testing::FixtureUsbTree::phoneUDID);
    EXPECT_EQ(found[0].productName(), "iPhone");
    EXPECT_EQ(found[0].vendorID(), "0x05ac");
    EXPECT_EQ(found[0].productID(), "0x12a8");
    EXPECT_EQ(found[0].usbLocationID(), "0x01100000");
    EXPECT_EQ(found[0].networkInterfaces(), std::vector<std::string>{"en5"});
    EXPECT_EQ(IOSUSBDeviceInventory::publicTetheringInterfaces(byteSpan(plane)), std::vector<std::string>{"en5"});

    // A name that reads as markup stays the name; the phone unplugged is gone.
    ASSERT_EQ(testing::shell(testing::FixtureUsbTree::scriptPath() + " plug " + root.path() + " en5 " +
                             testing::FixtureUsbTree::phoneSerial + " 'iPhone</string><key>idVendor</key><integer>1</integer>'"),
              0);
    const std::string hostile = ioServicePlane(readSysfsUsbDevices(root.file("devices")));
    const auto named = IOSUSBDeviceInventory::parseIORegistryXML(byteSpan(hostile));
    ASSERT_EQ(named.size(), 1u) << hostile;
    EXPECT_EQ(named[0].productName(), "iPhone</string><key>idVendor</key><integer>1</integer>");
    ASSERT_EQ(testing::shell(testing::FixtureUsbTree::scriptPath() + " unplug " + root.path()), 0);
    EXPECT_TRUE(IOSUSBDeviceInventory::parseIORegistryXML(byteSpan(ioServicePlane(readSysfsUsbDevices(root.file("devices"))))).empty());

    EXPECT_TRUE(readSysfsUsbDevices(root.file("absent")).empty());
    EXPECT_TRUE(PropertyList::readXML(ioServicePlane({})).ok());
}

TEST(SysfsUsbRegistry, IoregAnswersOnlyThePreflightsCommandLine) {
    const ProgramRun dump = ioreg({"-a", "-l", "-w0", "-p", "IOService"});
    EXPECT_EQ(dump.status, 0);
    EXPECT_TRUE(PropertyList::readXML(dump.output).ok()) << dump.output;
    for (const std::vector<std::string>& refused : std::vector<std::vector<std::string>>{
             {}, {"-l"}, {"-a", "-l", "-w0", "-p", "IOUSB"}, {"-a", "-l", "-w0", "-p", "IOService", "-x"}}) {
        const ProgramRun run = ioreg(refused);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.error, "usage: ioreg -a -l -w0 -p IOService\n");
    }
}

}  // namespace
}  // namespace vesk::linux_runtime

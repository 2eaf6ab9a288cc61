// networksetup's hardware ports written from the kernel's links and the USB
// registry's devices, and read back by the helper's parsers.

#include "VeskRuntime/usb/HardwarePorts.hpp"

#include <gtest/gtest.h>

#include <linux/if_arp.h>

#include "helper/preflight/LocalNetworkObserver.hpp"

namespace vesk::linux_runtime {
namespace {

TEST(HardwarePorts, LinkLayerAddressesAsIpWritesThem) {
    struct Case {
        std::uint16_t type;
        std::vector<std::uint8_t> address;
        const char* text;
    };
    const std::vector<Case> cases{
        {ARPHRD_ETHER, {0x02, 0x00, 0x5e, 0x10, 0xab, 0x0f}, "02:00:5e:10:ab:0f"},
        {ARPHRD_LOOPBACK, {0, 0, 0, 0, 0, 0}, "00:00:00:00:00:00"},
        {ARPHRD_INFINIBAND, std::vector<std::uint8_t>(20, 0xff), "ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff"},
        {ARPHRD_SIT, {10, 2, 2, 2}, "10.2.2.2"},
        {ARPHRD_IPGRE, {192, 0, 2, 1}, "192.0.2.1"},
        {ARPHRD_ETHER, {10, 2, 2, 2}, "0a:02:02:02"},  // four bytes are an address only on a tunnel
        {ARPHRD_TUNNEL6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "fe80::1"},
    };
    for (const Case& c : cases) EXPECT_EQ(linkLayerAddressText(c.type, c.address), c.text) << c.text;
}

// An empty interface list leaves the device without any function. Name and function are fixed, so
// devices built here differ only in vendor, product and interfaces, and a listing over several of
// them has to find its device by interface name.
SysfsUsbDevice usbDevice(std::optional<std::uint16_t> vendor, std::optional<std::string> product, std::vector<std::string> interfaces) {
    SysfsUsbDevice device;
    device.name = "1-1";
    device.vendorID = vendor;
    device.product = std::move(product);
    if (!interfaces.empty()) device.functions.push_back({"1-1:4.2", std::move(interfaces)});
    return device;
}

// The vendor decides whether there is a port name at all, and the product's start then picks among
// the three. An Apple device with another product name or none falls back to "iPhone USB".
TEST(HardwarePorts, TheAppleDevicesPorts) {
    struct Case {
        std::optional<std::uint16_t> vendor;
        std::optional<std::string> product;
        std::optional<std::string> port;
    };
    const std::vector<Case> cases{
        {appleVendorID, "iPhone", "iPhone USB"},
        {appleVendorID, "iPad Air", "iPad USB"},
        {appleVendorID, "iPod touch", "iPod USB"},
        {appleVendorID, "Lab iPad", "iPhone USB"},  // by the name's start only
        {appleVendorID, std::nullopt, "iPhone USB"},
        {0x0bda, "iPhone", std::nullopt},  // another vendor's device is no phone
        {std::nullopt, "iPhone", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product.value_or("(none)"));
        EXPECT_EQ(usbPortName(usbDevice(c.vendor, c.product, {"en5"})), c.port);
    }
}

// The links go in with indexes 5, 1, 2, 7, 6 and must come out as 2, 5, 6, 7, with lo left out.
TEST(HardwarePorts, EveryLinkButLoopbackInIndexOrder) {
    const std::vector<KernelLink> links{
        {5, "en5", 1500, ARPHRD_ETHER, {0x02, 0, 0, 0, 0, 5}},
        {1, "lo", 65536, ARPHRD_LOOPBACK, {0, 0, 0, 0, 0, 0}},
        {2, "en0", 1500, ARPHRD_ETHER, {0x02, 0, 0, 0, 0, 2}},
        {7, "tun0", 1500, ARPHRD_NONE, {}},
        {6, "en6", 1500, ARPHRD_ETHER, {0x02, 0, 0, 0, 0, 6}},
    };
    const std::vector<SysfsUsbDevice> usb{
        usbDevice(appleVendorID, "iPad Pro", {"en5"}),
        usbDevice(0x0bda, "USB 10/100/1000 LAN", {"en6"}),
        usbDevice(appleVendorID, "iPhone", {"en9"}),  // an interface this namespace does not have
    };
    const std::string listing = hardwarePortListing(links, usb);
    // The whole text is compared, with its leading blank line and closing VLAN section. A link
    // without an address shows N/A, and en6, whose USB device is not Apple's, is titled like en0,
    // which has no USB device.
    EXPECT_EQ(listing,
              "\n"
              "Hardware Port: Ethernet Adapter (en0)\nDevice: en0\nEthernet Address: 02:00:00:00:00:02\n\n"
              "Hardware Port: iPad USB\nDevice: en5\nEthernet Address: 02:00:00:00:00:05\n\n"
              "Hardware Port: Ethernet Adapter (en6)\nDevice: en6\nEthernet Address: 02:00:00:00:00:06\n\n"
              "Hardware Port: Ethernet Adapter (tun0)\nDevice: tun0\nEthernet Address: N/A\n\n"
              "VLAN Configurations\n===================\n");
    // The helper's parser leaves tun0 out, although the listing has a port for it.
    EXPECT_EQ(LocalNetworkObserver::allHardwarePortInterfaces(listing), (std::set<std::string>{"en0", "en5", "en6"}));
    // An iPad's port is no iPhone port to the helper, which finds the iPad
    // by its tethering interface instead.
    EXPECT_TRUE(LocalNetworkObserver::iPhoneInterfacesFromHardwarePorts(listing).empty());
    // With the same links and en5 now an iPhone's, the parser finds just that one.
    EXPECT_EQ(LocalNetworkObserver::iPhoneInterfacesFromHardwarePorts(
                  hardwarePortListing(links, {usbDevice(appleVendorID, "iPhone", {"en5"})})),
              std::vector<std::string>{"en5"});
}

}  // namespace
}  // namespace vesk::linux_runtime

/*
 * Builds the text of networksetup's hardware port listing from the kernel's links and the USB
 * devices in sysfs. networksetup() checks the command line, reads both and hands them to
 * hardwarePortListing(), which joins them by interface name and gets the parts of an entry from
 * usbPortName() and linkLayerAddressText(). No state is kept between calls.
 */
#include "VeskRuntime/usb/HardwarePorts.hpp"

#include <arpa/inet.h>
#include <linux/if_arp.h>

#include <algorithm>
#include <map>

namespace vesk::linux_runtime {

namespace {

constexpr std::string_view usage = "usage: networksetup -listallhardwareports\n";

}  // namespace

std::string linkLayerAddressText(std::uint16_t linkType, std::span<const std::uint8_t> address) {
    char text[INET6_ADDRSTRLEN] = {};
    // Type and length both have to match, as inet_ntop reads 4 bytes here whatever the span holds;
    // a tunnel address of another length is written as hexadecimal pairs.
    if (address.size() == 4 && (linkType == ARPHRD_TUNNEL || linkType == ARPHRD_SIT || linkType == ARPHRD_IPGRE))
        return ::inet_ntop(AF_INET, address.data(), text, sizeof text);
    if (address.size() == 16 && (linkType == ARPHRD_TUNNEL6 || linkType == ARPHRD_IP6GRE))
        return ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
    constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t byte : address) {
        if (!out.empty()) out += ':';
        out += digits[byte >> 4];
        out += digits[byte & 0xf];
    }
    return out;
}

std::optional<std::string> usbPortName(const SysfsUsbDevice& device) {
    if (device.vendorID != appleVendorID) return std::nullopt;
    // A device without a product name ends up as "iPhone USB", since the empty text matches
    // neither prefix.
    const std::string product = device.product.value_or("");
    if (product.starts_with("iPad")) return "iPad USB";
    if (product.starts_with("iPod")) return "iPod USB";
    return "iPhone USB";
}

std::string hardwarePortListing(std::vector<KernelLink> links, const std::vector<SysfsUsbDevice>& usbDevices) {
    // Keyed by interface name for the lookup below; if two devices claim one name, the later one
    // wins.
    std::map<std::string, std::string> usbPorts;
    for (const SysfsUsbDevice& device : usbDevices) {
        const std::optional<std::string> port = usbPortName(device);
        if (!port) continue;
        for (const SysfsUsbFunction& function : device.functions)
            for (const std::string& interface : function.networkInterfaces) usbPorts[interface] = *port;
    }
    std::stable_sort(links.begin(), links.end(), [](const KernelLink& a, const KernelLink& b) { return a.index < b.index; });
    std::string out = "\n";
    for (const KernelLink& link : links) {
        if (link.name == "lo") continue;
        const auto usb = usbPorts.find(link.name);
        const std::string port = usb != usbPorts.end() ? usb->second : "Ethernet Adapter (" + link.name + ")";
        const std::string address = link.address.empty() ? "N/A" : linkLayerAddressText(link.type, link.address);
        out += "Hardware Port: " + port + "\nDevice: " + link.name + "\nEthernet Address: " + address + "\n\n";
    }
    return out + "VLAN Configurations\n===================\n";
}

ProgramRun networksetup(const std::vector<std::string>& arguments) {
    // The whole list has to match, so an extra argument gets the usage message too.
    if (arguments != std::vector<std::string>{"-listallhardwareports"}) return {1, {}, std::string(usage)};
    auto links = kernelLinks();
    if (!links) return {1, {}, "networksetup: " + links.error() + "\n"};
    return {0, hardwarePortListing(std::move(links).value(), readSysfsUsbDevices(std::string(sysfsUsbDevices))), {}};
}

}  // namespace vesk::linux_runtime

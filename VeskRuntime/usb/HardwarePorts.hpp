#pragma once
// networksetup on Linux, for the one listing the helper's preflight reads:
//   networksetup -listallhardwareports
// every link of the process's own network namespace but loopback, in index
// order (over rtnetlink, see RtNetlink.hpp), as a hardware port with its
// device and link-layer address ("N/A" for a link without one). A link that
// is the network interface of an Apple device's USB function (as the USB
// registry reads sysfs, see SysfsUsbRegistry.hpp) is the port "iPhone USB"
// ("iPad USB", "iPod USB" by the device's product name); every other link is
// "Ethernet Adapter (NAME)". Any other command line: a usage message, 1.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "VeskRuntime/network/RtNetlink.hpp"
#include "VeskRuntime/program-run/ProgramRun.hpp"
#include "VeskRuntime/usb/SysfsUsbRegistry.hpp"

namespace vesk::linux_runtime {

// A link-layer address as ip writes it: colon-separated hexadecimal pairs,
// or the IPv4 or IPv6 address of a tunnel's link.
std::string linkLayerAddressText(std::uint16_t linkType, std::span<const std::uint8_t> address);

// The port an Apple device's network functions are ("iPhone USB" and so
// on); none for another vendor's device.
std::optional<std::string> usbPortName(const SysfsUsbDevice& device);

// What "networksetup -listallhardwareports" prints for these links and USB devices.
std::string hardwarePortListing(std::vector<KernelLink> links, const std::vector<SysfsUsbDevice>& usbDevices);

// The command line, on this network namespace and this machine's USB.
ProgramRun networksetup(const std::vector<std::string>& arguments);

}  // namespace vesk::linux_runtime

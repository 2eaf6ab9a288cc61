#pragma once
// ioreg on Linux: the USB devices of the machine as the kernel lays them out
// in sysfs, written as the desktop OS's IORegistry dump, for the one command
// line the helper's preflight issues:
//   ioreg -a -l -w0 -p IOService   the IOService plane as an XML property list
//
// The kernel's layout, under /sys/bus/usb/devices, each entry a symbolic
// link to the device's or function's folder under /sys/devices:
//   <device>/                      "usb<bus>" (a root hub) or "<bus>-<port>[.<port>...]"
//     idVendor, idProduct          four hexadecimal digits
//     product, manufacturer, serial  the device's strings (each may be missing)
//   <device>:<configuration>.<interface>/net/<name>/
//                                  the network interface of one function
// The entries' links are followed; an attribute file never is (one that is
// a link is missing), so no link placed in a device's folder can make another
// file's text the device's.
//
// Every device is an IOUSBHostDevice entry with its product name (its entry
// name too), vendor name, serial number, vendor and product ids and a
// location (the bus in the top byte, then one nibble per port, as the desktop
// OS numbers locations); an Apple device's functions that carry a network
// interface are its tethering (NCM data) functions, each with the interface
// as its BSD name, as a phone tethered by USB appears there. Texts are
// written as UTF-8 with whatever a property list cannot carry replaced.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskRuntime/program-run/ProgramRun.hpp"

namespace vesk::linux_runtime {

struct SysfsUsbFunction {
    std::string name;                            // "1-1:4.2"
    std::vector<std::string> networkInterfaces;  // ascending
};

struct SysfsUsbDevice {
    std::string name;  // "1-1", "usb1"
    std::optional<std::uint16_t> vendorID;
    std::optional<std::uint16_t> productID;
    std::optional<std::string> product;
    std::optional<std::string> manufacturer;
    std::optional<std::string> serial;
    std::vector<SysfsUsbFunction> functions;  // ascending by name
};

// Where the kernel lists every USB device and function.
inline constexpr std::string_view sysfsUsbDevices = "/sys/bus/usb/devices";

// Apple's USB vendor id.
inline constexpr std::uint16_t appleVendorID = 0x05ac;

// "usb<bus>" or "<bus>-<port>[.<port>...]", bus and ports decimal from 1.
bool isUsbDeviceName(std::string_view name);
// A device name, ":", then "<configuration>.<interface>", both decimal.
bool isUsbFunctionName(std::string_view name);
// The device a function name belongs to ("1-1" of "1-1:4.2"); empty for none.
std::string_view usbDeviceOfFunction(std::string_view name);

// An id attribute: exactly four hexadecimal digits and an optional line feed.
std::optional<std::uint16_t> usbIdentifier(std::string_view attribute);
// A string attribute as the registry carries it: its trailing line feed
// dropped, invalid UTF-8 and characters a property list cannot hold (controls,
// U+FFFE, U+FFFF) replaced by U+FFFD, cut to 1024 bytes of whole characters.
std::string usbText(std::string_view attribute);

// The location of a device: the bus in the top byte, the ports one nibble
// each below it; none when a number does not fit (a bus above 255, a port
// above 15, more than six ports).
std::optional<std::uint32_t> usbLocationID(std::string_view deviceName);

// The devices under `root` (the kernel's directory, or a fixture laid out as
// it), ascending by name; a missing or unreadable root has none, and an
// unreadable attribute is missing.
std::vector<SysfsUsbDevice> readSysfsUsbDevices(const std::string& root);

// The IOService plane holding `devices`, as "ioreg -a -l -w0 -p IOService" prints it.
std::string ioServicePlane(const std::vector<SysfsUsbDevice>& devices);

// The ioreg command line: the plane of the machine's devices, or a usage
// message and status 1 for any other command line.
ProgramRun ioreg(const std::vector<std::string>& arguments);

}  // namespace vesk::linux_runtime

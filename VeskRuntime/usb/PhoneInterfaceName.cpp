/*
 * Chooses a free "en" number for a phone's network interface when udev adds it, and lists the
 * phone interfaces that still need one. Both paths start from the USB devices read out of sysfs.
 * For naming, the event is checked first, its DEVPATH is then tied to an Apple device's function,
 * and last the lowest number missing from the kernel's links is taken. Nothing is renamed here:
 * the answer leaves as printed text and an exit status.
 */
#include "VeskRuntime/usb/PhoneInterfaceName.hpp"

#include <algorithm>

#include "VeskCore/contract/OperatorHelperRequest.hpp"
#include "VeskRuntime/network/RtNetlink.hpp"

namespace vesk::linux_runtime {

namespace {

// The function of `devices` named `function` when it belongs to an Apple
// device and lists `interfaceName`.
bool isAppleFunctionWith(const std::vector<SysfsUsbDevice>& devices, std::string_view function,
                         const std::string& interfaceName) {
    // The owner is empty when the text is no function name, and then it equals no device name read
    // from sysfs.
    const std::string_view owner = usbDeviceOfFunction(function);
    for (const SysfsUsbDevice& device : devices) {
        if (device.name != owner || device.vendorID != appleVendorID) continue;
        for (const SysfsUsbFunction& candidate : device.functions) {
            if (candidate.name != function) continue;
            const auto& names = candidate.networkInterfaces;
            return std::find(names.begin(), names.end(), interfaceName) != names.end();
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> phoneInterfaceName(const UdevNetEvent& event, const std::vector<SysfsUsbDevice>& devices,
                                              const std::set<std::string>& links) {
    if (event.action != "add" || event.subsystem != "net" || !isLinkName(event.interface)) return std::nullopt;
    // An interface already called en100 stops here, so adding it again does not move it on to
    // en101.
    if (OperatorHelperRequest::isInterfaceName(event.interface)) return std::nullopt;
    // ".../<function>/net/<interface>": the function the kernel put the interface below.
    const std::string tail = "/net/" + event.interface;
    if (!event.devpath.ends_with(tail)) return std::nullopt;
    // For ".../1-1/1-1:4.2/net/eth1" this keeps ".../1-1/1-1:4.2", and the part after its last
    // slash is the function, 1-1:4.2.
    const std::string_view above = std::string_view(event.devpath).substr(0, event.devpath.size() - tail.size());
    const std::string_view function = above.substr(above.rfind('/') + 1);
    if (!isAppleFunctionWith(devices, function, event.interface)) return std::nullopt;
    // Tries en100 up to en1099 and reuses gaps: with en100 and en102 taken, en101 is given.
    for (unsigned number = phoneInterfaceNumberBase; number < phoneInterfaceNumberBase + phoneInterfaceNumbers; ++number) {
        std::string name = "en" + std::to_string(number);
        if (!links.contains(name)) return name;
    }
    return std::nullopt;
}

std::vector<std::string> unnamedPhoneInterfaces(const std::vector<SysfsUsbDevice>& devices) {
    std::vector<std::string> names;
    for (const SysfsUsbDevice& device : devices) {
        if (device.vendorID != appleVendorID) continue;
        for (const SysfsUsbFunction& function : device.functions)
            for (const std::string& name : function.networkInterfaces)
                if (isLinkName(name) && !OperatorHelperRequest::isInterfaceName(name)) names.push_back(name);
    }
    // unique drops only neighbouring duplicates, so the sort has to come first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

ProgramRun phoneInterfaceNaming(const std::vector<std::string>& arguments, const UdevNetEvent& event) {
    const std::vector<SysfsUsbDevice> devices = readSysfsUsbDevices(std::string(sysfsUsbDevices));
    // Answered before the links are asked for, since this list needs sysfs alone.
    if (arguments == std::vector<std::string>{"--unnamed"}) {
        std::string paths;
        for (const std::string& name : unnamedPhoneInterfaces(devices)) paths += std::string(sysfsNetInterfaces) + name + "\n";
        return {0, std::move(paths), {}};
    }
    if (!arguments.empty()) return {2, {}, "usage: phone-interface-name [--unnamed]\n"};
    // Without the machine's link names no number is known to be free.
    const auto links = kernelLinks();
    if (!links) return {1, {}, "phone-interface-name: " + links.error() + "\n"};
    std::set<std::string> names;
    for (const KernelLink& link : *links) names.insert(link.name);
    const std::optional<std::string> name = phoneInterfaceName(event, devices, names);
    // Status 1 with no message means the interface keeps its name, unlike the link failure above,
    // which prints its reason.
    if (!name) return {1, {}, {}};
    return {0, *name + "\n", {}};
}

}  // namespace vesk::linux_runtime

// ioreg from the machine's USB devices in sysfs; see SysfsUsbRegistry.hpp.
#include "VeskRuntime/usb/SysfsUsbRegistry.hpp"

int main(int argc, char** argv) { return vesk::standins::runStandIn(vesk::standins::ioreg, argc, argv); }

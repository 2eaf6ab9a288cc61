// ioreg from the machine's USB devices in sysfs; see SysfsUsbRegistry.hpp.
#include "VeskRuntime/usb/SysfsUsbRegistry.hpp"

int main(int argc, char** argv) { return vesk::linux_runtime::runProgram(vesk::linux_runtime::ioreg, argc, argv); }

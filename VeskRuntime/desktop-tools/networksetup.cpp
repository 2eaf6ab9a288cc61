// networksetup on Linux; see HardwarePorts.hpp.
#include "VeskRuntime/usb/HardwarePorts.hpp"

int main(int argc, char** argv) { return vesk::linux_runtime::runProgram(vesk::linux_runtime::networksetup, argc, argv); }

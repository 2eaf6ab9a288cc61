// networksetup on Linux; see HardwarePorts.hpp.
#include "VeskRuntime/usb/HardwarePorts.hpp"

int main(int argc, char** argv) { return vesk::standins::runStandIn(vesk::standins::networksetup, argc, argv); }

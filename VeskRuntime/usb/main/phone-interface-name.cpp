// The name udev gives a phone's USB network interface; see PhoneInterfaceName.hpp.
#include <cstdlib>

#include "VeskRuntime/usb/PhoneInterfaceName.hpp"

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

vesk::linux_runtime::ProgramRun fromUdev(const std::vector<std::string>& arguments) {
    return vesk::linux_runtime::phoneInterfaceNaming(
        arguments, {variable("ACTION"), variable("SUBSYSTEM"), variable("DEVPATH"), variable("INTERFACE")});
}

}  // namespace

int main(int argc, char** argv) { return vesk::linux_runtime::runProgram(fromUdev, argc, argv); }

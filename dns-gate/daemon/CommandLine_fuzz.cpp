// Feeds arbitrary argument vectors (NUL-separated) to the command-line parser:
// it must end in a configuration, the help request or an invalidArgument.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dns-gate/daemon/CommandLine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.emplace_back();
        } else {
            arguments.back() += static_cast<char>(data[i]);
        }
    }
    auto outcome = vesk::dnsgate::parseCommandLine(arguments);
    if (auto* error = std::get_if<vesk::dnsgate::RuntimeError>(&outcome)) {
        if (!error->isInvalidArgument()) __builtin_trap();
        (void)error->rendered();
    }
    return 0;
}

#pragma once

#include <string>
#include <variant>
#include <vector>

#include "dns-gate/daemon/Configuration.hpp"
#include "dns-gate/daemon/RuntimeError.hpp"

namespace vesk::dnsgate {

// "-h" or "--help" was reached before any error: print the usage text, exit 0.
struct HelpRequested {
    bool operator==(const HelpRequested&) const = default;
};

using CommandLineOutcome = std::variant<Configuration, HelpRequested, RuntimeError>;

// Parses the process arguments after the program path, left to right; the
// first bad option ends parsing with its invalidArgument message.
CommandLineOutcome parseCommandLine(const std::vector<std::string>& arguments);

// The 17-line usage text, without a final newline.
std::string usageText();

}  // namespace vesk::dnsgate

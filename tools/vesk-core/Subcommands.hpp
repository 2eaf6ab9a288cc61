#pragma once
// The subcommands of vesk-core. A subcommand is named by the first argument
// and receives the whole argument list (its own name included); it prints its
// result and returns the process's exit status.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::tools {

struct Subcommand {
    std::string_view name;
    std::string_view usage;  // printed with the overall usage text
    int (*run)(const std::vector<std::string>& arguments);
};

// Every subcommand, in the order the usage text lists them.
std::span<const Subcommand> subcommands();

int runEvidence(const std::vector<std::string>& arguments);

}  // namespace vesk::tools

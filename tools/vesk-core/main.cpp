// vesk-core: an offline command-line front end for the core library. It
// touches no session, helper or network; each subcommand says what it reads.

#include <iostream>
#include <string>
#include <vector>

#include "Subcommands.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty()) {
        for (const auto& subcommand : vesk::tools::subcommands())
            if (arguments.front() == subcommand.name) return subcommand.run(arguments);
    }
    std::cerr << "usage: vesk-core <subcommand> ...\n";
    for (const auto& subcommand : vesk::tools::subcommands()) std::cerr << '\n' << subcommand.usage;
    return 2;
}

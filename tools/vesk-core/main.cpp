// vesk-core: an offline command-line front end for the core library. It
// touches no session, helper or network; each subcommand says what it reads.
//
//   vesk-core --help                   every subcommand's usage, on standard output
//   vesk-core <subcommand> --help      that subcommand's usage
//   vesk-core <subcommand> ...         the subcommand; a command line it does not
//                                      take is refused with exit status 2, naming
//                                      the word that is wrong

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "Subcommands.hpp"

namespace {

bool isHelp(const std::string& argument) { return argument == "--help" || argument == "-h"; }

void printUsage(std::ostream& out) {
    out << "usage: vesk-core <subcommand> ...   (vesk-core <subcommand> --help for one)\n";
    for (const auto& subcommand : vesk::tools::subcommands()) out << '\n' << subcommand.usage();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        std::cerr << "vesk-core: no subcommand given\n\n";
        printUsage(std::cerr);
        return 2;
    }
    if (isHelp(arguments.front()) || arguments.front() == "help") {
        printUsage(std::cout);
        return 0;
    }
    for (const auto& subcommand : vesk::tools::subcommands()) {
        if (arguments.front() != subcommand.name) continue;
        if (std::any_of(arguments.begin() + 1, arguments.end(), isHelp)) {
            std::cout << subcommand.usage();
            return 0;
        }
        return subcommand.run(arguments);
    }
    std::cerr << "vesk-core: " << vesk::tools::quoted(arguments.front()) << " is not a subcommand\n\n";
    printUsage(std::cerr);
    return 2;
}

#include "dns-gate/daemon/GateStartup.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "dns-gate/daemon/CommandLine.hpp"
#include "dns-gate/daemon/GateTexts.hpp"

namespace vesk::dnsgate {

namespace {

int fatal(const std::string& rendering) {
    std::string line = std::string(texts::kFatalPrefix) + rendering + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return 1;
}

}  // namespace

int runGate(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = parseCommandLine(arguments);
    if (std::holds_alternative<HelpRequested>(parsed)) {
        std::string text = usageText() + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (auto* error = std::get_if<RuntimeError>(&parsed)) return fatal(error->rendered());
    return fatal("not yet wired");
}

}  // namespace vesk::dnsgate

#include "VeskRuntime/program-run/ProgramRun.hpp"

#include <algorithm>
#include <cstdio>

namespace vesk::linux_runtime {

bool isLinkName(const std::string& name) {
    if (name.empty() || name.size() > 15 || name.front() == '-') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    });
}

int runProgram(ProgramRun (*tool)(const std::vector<std::string>&), int argc, char** argv) {
    const ProgramRun run = tool(std::vector<std::string>(argv + 1, argv + argc));
    std::fwrite(run.output.data(), 1, run.output.size(), stdout);
    std::fwrite(run.error.data(), 1, run.error.size(), stderr);
    // Output that cannot be flushed, as on a full disk, turns even a status of 0 into 1.
    return std::fflush(stdout) == 0 ? run.status : 1;
}

}  // namespace vesk::linux_runtime

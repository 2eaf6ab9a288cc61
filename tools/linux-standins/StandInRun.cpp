/*
 * Runs a tool on the arguments after the program name, writes its two texts to their streams and
 * returns its status, or 1 if flushing fails.
 */
#include "tools/linux-standins/StandInRun.hpp"

#include <cstdio>

namespace vesk::standins {

int runStandIn(StandInRun (*tool)(const std::vector<std::string>&), int argc, char** argv) {
    const StandInRun run = tool(std::vector<std::string>(argv + 1, argv + argc));
    std::fwrite(run.output.data(), 1, run.output.size(), stdout);
    std::fwrite(run.error.data(), 1, run.error.size(), stderr);
    return std::fflush(stdout) == 0 ? run.status : 1;
}

}  // namespace vesk::standins

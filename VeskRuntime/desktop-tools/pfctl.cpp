// pfctl over nftables for the session runtime and the helper; see nftables/PfctlStandIn.hpp.
#include "VeskRuntime/packet-filter/nftables/LibNftables.hpp"
#include "VeskRuntime/packet-filter/nftables/PfctlStandIn.hpp"

namespace {

vesk::linux_runtime::ProgramRun run(const std::vector<std::string>& arguments) {
    vesk::linux_runtime::LibNftables nftables;
    return vesk::linux_runtime::pfctl(arguments, nftables);
}

}  // namespace

int main(int argc, char** argv) { return vesk::linux_runtime::runProgram(run, argc, argv); }

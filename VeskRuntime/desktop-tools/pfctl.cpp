// pfctl over nftables for the session runtime and the helper; see nftables/PfctlStandIn.hpp.
#include "VeskRuntime/packet-filter/nftables/LibNftables.hpp"
#include "VeskRuntime/packet-filter/nftables/PfctlStandIn.hpp"

namespace {

vesk::standins::StandInRun run(const std::vector<std::string>& arguments) {
    vesk::standins::LibNftables nftables;
    return vesk::standins::pfctl(arguments, nftables);
}

}  // namespace

int main(int argc, char** argv) { return vesk::standins::runStandIn(run, argc, argv); }

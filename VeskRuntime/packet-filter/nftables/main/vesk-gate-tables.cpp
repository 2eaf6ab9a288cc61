// The DNS gate beside the root side of its table updates; see nftables/GateTablesProgram.hpp.
#include "VeskRuntime/packet-filter/nftables/GateTablesProgram.hpp"

int main(int argc, char** argv) { return vesk::linux_runtime::runGateTables(argc, argv); }

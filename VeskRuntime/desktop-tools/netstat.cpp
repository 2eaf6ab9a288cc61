// netstat on Linux; see RoutingTable.hpp.
#include "VeskRuntime/network/RoutingTable.hpp"

int main(int argc, char** argv) { return vesk::standins::runStandIn(vesk::standins::netstat, argc, argv); }

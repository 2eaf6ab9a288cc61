// route on Linux; see RoutingTable.hpp.
#include "tools/linux-standins/RoutingTable.hpp"

int main(int argc, char** argv) { return vesk::standins::runStandIn(vesk::standins::route, argc, argv); }

// route on Linux; see RoutingTable.hpp.
#include "VeskRuntime/network/RoutingTable.hpp"

int main(int argc, char** argv) { return vesk::linux_runtime::runProgram(vesk::linux_runtime::route, argc, argv); }

// scutil on Linux; see ResolverFile.hpp.
#include "VeskRuntime/network/ResolverFile.hpp"

int main(int argc, char** argv) { return vesk::standins::runStandIn(vesk::standins::scutil, argc, argv); }

// scutil on Linux; see ResolverFile.hpp.
#include "VeskRuntime/network/ResolverFile.hpp"

int main(int argc, char** argv) { return vesk::linux_runtime::runProgram(vesk::linux_runtime::scutil, argc, argv); }

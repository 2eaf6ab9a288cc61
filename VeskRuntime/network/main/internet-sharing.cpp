// Internet Sharing's Linux counterpart; see InternetSharing.hpp.
#include "VeskRuntime/network/InternetSharing.hpp"

int main(int argc, char** argv) { return vesk::linux_runtime::runProgram(vesk::linux_runtime::internetSharing, argc, argv); }

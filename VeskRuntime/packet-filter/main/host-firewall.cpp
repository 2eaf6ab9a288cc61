// The host firewall as the session meets it; see HostFirewall.hpp.
#include "VeskRuntime/packet-filter/HostFirewall.hpp"

int main(int argc, char** argv) { return vesk::linux_runtime::runProgram(vesk::linux_runtime::hostFirewall, argc, argv); }

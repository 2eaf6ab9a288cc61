// The host firewall as the session meets it; see HostFirewall.hpp.
#include "VeskRuntime/packet-filter/HostFirewall.hpp"

int main(int argc, char** argv) { return vesk::standins::runStandIn(vesk::standins::hostFirewall, argc, argv); }

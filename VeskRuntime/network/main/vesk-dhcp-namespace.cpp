// The session's DHCP server in namespaces of its own; see DhcpServerNamespace.hpp.
#include "VeskRuntime/network/DhcpServerNamespace.hpp"

int main(int argc, char** argv) { return vesk::linux_runtime::runDhcpNamespace(argc, argv); }

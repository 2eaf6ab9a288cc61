// The session's DHCP server in namespaces of its own; see DhcpServerNamespace.hpp.
#include "tools/linux-standins/DhcpServerNamespace.hpp"

int main(int argc, char** argv) { return vesk::standins::runDhcpNamespace(argc, argv); }

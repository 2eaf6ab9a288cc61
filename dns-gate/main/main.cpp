/*
 * Hands the command line to runGate() and exits with its result.
 */
#include "dns-gate/daemon/GateStartup.hpp"

int main(int argc, char** argv) { return vesk::dnsgate::runGate(argc, argv); }

// Internet Sharing's Linux counterpart; see InternetSharing.hpp.
#include "VeskRuntime/network/InternetSharing.hpp"

int main(int argc, char** argv) { return vesk::standins::runStandIn(vesk::standins::internetSharing, argc, argv); }

// Internet Sharing's Linux counterpart; see InternetSharing.hpp.
#include "tools/linux-standins/InternetSharing.hpp"

int main(int argc, char** argv) { return vesk::standins::runStandIn(vesk::standins::internetSharing, argc, argv); }

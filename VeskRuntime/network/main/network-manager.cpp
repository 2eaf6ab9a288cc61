// NetworkManager's hold on the phone's interface; see NetworkManagerHold.hpp.
#include "VeskRuntime/network/NetworkManagerHold.hpp"

int main(int argc, char** argv) { return vesk::standins::runStandIn(vesk::standins::networkManagerHold, argc, argv); }

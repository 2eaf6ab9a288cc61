// NetworkManager's hold on the phone's interface; see NetworkManagerHold.hpp.
#include "VeskRuntime/network/NetworkManagerHold.hpp"

int main(int argc, char** argv) { return vesk::linux_runtime::runProgram(vesk::linux_runtime::networkManagerHold, argc, argv); }

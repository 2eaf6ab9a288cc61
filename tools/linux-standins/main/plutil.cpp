// plutil for the Internet Sharing preference; see PreferenceStandIns.hpp.
#include "tools/linux-standins/PreferenceStandIns.hpp"

int main(int argc, char** argv) { return vesk::standins::runStandIn(vesk::standins::plutil, argc, argv); }

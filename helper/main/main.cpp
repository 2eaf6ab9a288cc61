#include "helper/service/VeskPrivilegedHelper.hpp"

int main(int argc, char** argv) { return vesk::VeskPrivilegedHelper::main(argc, argv); }

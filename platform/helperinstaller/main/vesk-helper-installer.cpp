// The console bundle's installer tool, which pkexec runs as root: it installs
// or removes the helper from the bundle that holds it.

#include "platform/helperinstaller/LinuxHelperInstaller.hpp"

int main(int argc, char** argv) { return vesk::LinuxHelperInstaller::runInstallerTool(argc, argv); }

#pragma once
// The console program as the desktop starts it: the helper's socket, the
// operator's defaults and folders, the bundle it runs from, and the helper
// installer built from that bundle, under one console application. The
// program's main runs it; a test runs the same program from an installed
// bundle with its own defaults, workspace and installation root.

#include <memory>
#include <string>

#include "VeskDivezerava/window/ConsoleApplication.hpp"
#include "platform/bundle/DirectoryApplicationBundle.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/helperchannel/UnixHelperConnector.hpp"
#include "platform/helperinstaller/LinuxHelperInstaller.hpp"
#include "platform/process/PosixToolRunner.hpp"

namespace vesk {

struct ConsoleProgramOptions {
    // The helper's socket: VESK_HELPER_SOCKET, else the service manager's.
    std::string helperSocket;
    // Where the helper is installed: "/" but in tests.
    std::string installationRoot = "/";
    // Without these: the defaults file under the XDG config home, the
    // desktop's workspace, the application support folder.
    UserDefaults* defaults = nullptr;
    Workspace* workspace = nullptr;
    std::string applicationSupport;

    static ConsoleProgramOptions fromEnvironment();
};

class ConsoleProgram {
public:
    explicit ConsoleProgram(ConsoleProgramOptions options);
    ~ConsoleProgram();

    ConsoleApplication& application() { return *console_; }
    const ApplicationBundle& bundle() const { return bundle_; }

private:
    UnixHelperConnector helper_;
    std::unique_ptr<UserDefaults> ownDefaults_;
    const DirectoryApplicationBundle bundle_;
    // The installer waits for the administrator at pkexec's prompt.
    PosixToolRunner installerRunner_;
    LinuxHelperInstaller installer_;
    std::unique_ptr<ConsoleApplication> console_;
};

}  // namespace vesk

#pragma once
// Shared by the tests that talk to the built helper daemon: the daemon
// started as root on a socket of the test's own, and the console run as a
// copy of the test program inside a root-owned application bundle, as the
// helper requires of its peer. The copy learns what to do from environment
// variables the test sets for it alone.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/codesign/testing/SealedTestBundle.hpp"
#include "platform/process/PosixToolRunner.hpp"

extern char** environ;

namespace vesk::testing {

// The daemon built beside this test program: the program lives in
// <build>/VeskDivezerava/<directory>, the daemon in <build>/helper.
inline std::string builtHelperDaemon() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path().string() +
           "/helper/com.tessaline.nodus.helper";
}

// The daemon listening on "<directory>/helper.sock" with its preferences in
// `directory` and any further options; stopped with SIGTERM and reaped when
// the object goes.
class HelperDaemonProcess {
public:
    HelperDaemonProcess(const std::string& directory, const std::vector<std::string>& options = {})
        : socketPath_(directory + "/helper.sock") {
        const std::string daemon = builtHelperDaemon();
        std::vector<std::string> arguments = {daemon, "--socket=" + socketPath_, "--preferences-directory=" + directory};
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, daemon.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            return;
        }
        for (int i = 0; i < 1000 && !std::filesystem::exists(socketPath_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~HelperDaemonProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    HelperDaemonProcess(const HelperDaemonProcess&) = delete;
    HelperDaemonProcess& operator=(const HelperDaemonProcess&) = delete;

    bool listening() const { return pid_ > 0 && std::filesystem::exists(socketPath_); }
    const std::string& socketPath() const { return socketPath_; }

private:
    std::string socketPath_;
    pid_t pid_ = -1;
};

// Runs a copy of this program from a sealed bundle identified as the console,
// with `variables` set for it, and returns what it printed.
inline CommandResult runAsSealedConsole(const std::vector<std::pair<std::string, std::string>>& variables,
                                        std::chrono::seconds timeout = std::chrono::seconds(60)) {
    SealedTestBundle bundle("VeskDivezerava", "com.tessaline.nodus.divezerava",
                            std::filesystem::read_symlink("/proc/self/exe"));
    for (const auto& [name, value] : variables) ::setenv(name.c_str(), value.c_str(), 1);
    CommandResult result = PosixToolRunner(timeout).run(bundle.executable(), {});
    for (const auto& [name, value] : variables) ::unsetenv(name.c_str());
    return result;
}

}  // namespace vesk::testing

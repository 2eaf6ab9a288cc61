#pragma once

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "dns-gate/daemon/SystemError.hpp"

namespace vesk::dnsgate {

// How a child process ended.
struct ChildTermination {
    enum class Kind { exited, signaled, timedOut };
    Kind kind;
    int status;  // exit status, or the signal number; 0 when timed out

    bool succeeded() const { return kind == Kind::exited && status == 0; }
    bool operator==(const ChildTermination&) const = default;
};

// Runs the executable at path with the literal argument vector (no shell, no
// PATH search), inheriting standard output and standard error, and waits for
// it at most timeout. A child still running then is killed together with its
// process group and reported timedOut. A child that cannot be started is the
// launch error.
std::variant<ChildTermination, SystemError> runChildProcess(const std::string& path,
                                                            const std::vector<std::string>& arguments,
                                                            std::chrono::milliseconds timeout);

}  // namespace vesk::dnsgate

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
// PATH search), in a process group of its own, inheriting standard output and
// standard error, and waits for it at most timeout: the wait sleeps until the
// child exits (its process descriptor becomes readable) or the time is up,
// without polling. A child still running then is killed together with its
// process group and reported timedOut. A child that cannot be started is the
// launch error. One child runs at a time in the process (callers serialise).
// `inputFile`, when given, is the child's input: it is removed once the child
// has ended (or failed to start), also when the process is ending meanwhile.
std::variant<ChildTermination, SystemError> runChildProcess(const std::string& path,
                                                            const std::vector<std::string>& arguments,
                                                            std::chrono::milliseconds timeout,
                                                            const std::string& inputFile = {});

// For the end of the process: kills the child that runs now, with its process
// group, waits until it has been reaped and its input file removed, and lets
// no other start (a later runChildProcess fails at once). Safe to call from
// any thread, more than once.
void endChildProcessesForExit();

}  // namespace vesk::dnsgate

#pragma once
// A long-running child the caller does not wait for: started with posix_spawn
// from an absolute path and an argument vector, an environment given whole
// (nothing inherited), standard output and standard error on one descriptor
// of the caller, and chosen descriptors of the caller passed on under fixed
// numbers; nothing else is inherited. The child is reaped by whoever next
// asks whether it still runs, and its end can be waited for with a bound.
// Given a control group, the child starts in it: it is there before it runs
// a single instruction of its program, and so is everything it starts.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VeskCore/foundations/Result.hpp"

namespace vesk {

class ChildProcess {
public:
    struct Launch {
        std::string executable;
        std::vector<std::string> arguments;  // after argv[0], which is the executable
        std::map<std::string, std::string> environment;
        int outputDescriptor = -1;  // becomes standard output and standard error
        // Caller descriptor → the number it gets in the child (3 and above).
        std::map<int, int> passedDescriptors;
        // An open control group directory (ControlGroup) the child starts in, or -1.
        int controlGroupDescriptor = -1;
    };

    // Fails with the system error number.
    static Result<std::unique_ptr<ChildProcess>, int> launch(const Launch& launch);

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Leaves a running child running; it is not signalled.
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // False once the child has ended (it is reaped then).
    bool isRunning();
    // Sends a signal unless the child has ended; false when it could not be sent.
    bool signal(int number);
    // True when the child had already ended or ends within the timeout; sends
    // it SIGTERM first when it still runs. Never sends SIGKILL.
    bool waitForTermination(std::chrono::milliseconds timeout);

private:
    ChildProcess(pid_t pid, int exitDescriptor) : pid_(pid), exitDescriptor_(exitDescriptor) {}
    pid_t pid_;
    int exitDescriptor_;  // pidfd: readable once the child has ended
    bool ended_ = false;
};

}  // namespace vesk

#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk::dnsgate::testing {

// What a child inherits beyond its arguments, for starts that a careless
// parent could give it.
struct LaunchOptions {
    std::vector<int> ignoredSignals;  // ignored when it starts (ignores survive exec)
    bool errorToClosedPipe = false;   // standard error a pipe whose reading end is closed
};

// A child process of a test: standard output and error go to files; the child
// is killed (TERM, then KILL) and reaped when the object goes.
class TestProcess {
public:
    TestProcess(const std::string& path, const std::vector<std::string>& arguments,
                const std::vector<std::string>& extraEnvironment, const std::string& outputPath,
                const std::string& errorPath, const LaunchOptions& options = {});
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status once the child has exited (128 + signal when killed),
    // waiting at most timeout; absent while it still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    bool running();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Polls condition until it holds or timeout passes; returns its last value.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vesk::dnsgate::testing

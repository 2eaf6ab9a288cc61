/*
 * Runs a child program for a test and follows it to its end. The constructor forks and executes
 * it; waitForExit polls for its exit and stores the status, on which running and the destructor
 * rely. Once that status is stored the child has been reaped, and its process id is no longer
 * signalled or waited for.
 */
#include "dns-gate/testing/TestProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace vesk::dnsgate::testing {

TestProcess::TestProcess(const std::string& path, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& extraEnvironment, const std::string& outputPath,
                         const std::string& errorPath, const LaunchOptions& options) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    // Pointers are taken only once the string vector is complete, since growing it could move the
    // strings.
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStorage{path};
    argStorage.insert(argStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argStorage) argv.push_back(a.data());
    argv.push_back(nullptr);

    int errorPipe[2] = {-1, -1};
    if (options.errorToClosedPipe) {
        // Close-on-exec drops the child's original writing end at execve; the copy dup2 puts on
        // descriptor 2 lacks that flag and stays open.
        if (pipe2(errorPipe, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
        close(errorPipe[0]);  // no reader from the start
    }
    // Everything the child needs is prepared above: between fork and exec it
    // calls only async-signal-safe functions.
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("cannot start " + path);
    if (pid_ == 0) {
        for (int signal : options.ignoredSignals) ::signal(signal, SIG_IGN);
        int in = open("/dev/null", O_RDONLY);
        int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = options.errorToClosedPipe ? errorPipe[1] : open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 127 is also what shells report for a command they cannot run. _exit skips the exit
        // handlers and buffered output copied from the parent.
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (options.errorToClosedPipe) close(errorPipe[1]);
}

TestProcess::~TestProcess() {
    if (status_) return;
    kill(pid_, SIGTERM);
    if (!waitForExit(std::chrono::seconds(5))) {
        // SIGKILL cannot be caught or ignored, so the wait without a time limit below comes to an
        // end.
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

std::optional<int> TestProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        // Checked before the deadline, so a timeout of 0 still polls once, as running needs.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // An exit with 3 gives 3; death by SIGKILL (9) gives 137. It is kept because a child
            // can be reaped only once.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool TestProcess::running() { return !waitForExit(std::chrono::milliseconds(0)).has_value(); }

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // One last check catches a condition that came true since the previous one.
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace vesk::dnsgate::testing

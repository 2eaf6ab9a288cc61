#pragma once
// Test-only: a probe executable that runs many commands, each in a child
// forked from a process that does nothing else, and the test's side of it.
//
// A walk that checks a store after a crash or a failure at every call needs
// each point to run in a process of its own: one killed midway runs no
// clean-up, and one started afresh holds none of the test's per-process state.
// Starting a sanitized executable costs far more than the operation it runs,
// so the probe is started once and forks a child per command: every child
// starts from the same untouched state of the serving process, and what
// happened in one child is gone with it.
//
// The exchange, over one socket that is the probe's standard input and
// output: a command is its arguments one a line, closed by an empty line; the
// answer is the child's own standard output, then one line
// "probe-status exit <code>" or "probe-status signal <number>".

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::testing {

// Reads one line of `stream` into `line`, without its line feed; false at
// the end of the stream.
inline bool readProbeLine(std::FILE* stream, std::string& line) {
    line.clear();
    for (int c = std::getc(stream); c != '\n'; c = std::getc(stream)) {
        if (c == EOF) return !line.empty();
        line.push_back(static_cast<char>(c));
    }
    return true;
}

// The probe's side: serves the commands read from standard input until it
// closes, each one `run` in a forked child that exits with run's result (and
// so with the sanitizers' exit-time checks); ends the process when done.
template <class Run>
int serveForkedCommands(Run run) {
    std::vector<std::string> arguments;
    std::string argument;
    while (readProbeLine(stdin, argument)) {
        if (!argument.empty()) {
            arguments.push_back(std::move(argument));
            continue;
        }
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) std::exit(run(arguments));
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child) return 1;
        if (WIFSIGNALED(status)) {
            std::printf("probe-status signal %d\n", WTERMSIG(status));
        } else {
            std::printf("probe-status exit %d\n", WEXITSTATUS(status));
        }
        std::fflush(stdout);
        arguments.clear();
    }
    // This process ran nothing but the loop above: skip the sanitizers'
    // exit-time leak check, which would only cost the walk its time.
    std::fflush(stdout);
    ::_exit(0);
}

// The test's side: the probe, started once, and its commands' outcomes.
class ForkingProbe {
public:
    struct Outcome {
        std::vector<std::string> output;  // the command's standard output, a line each
        bool exited = false;              // false: killed, or the probe went away
        int code = -1;                    // the exit code when it exited
        int signal = 0;                   // the signal that ended it otherwise
    };

    // Starts `executable serve`; `executable` is a file name beside the
    // running test executable, where the build puts the probes.
    explicit ForkingProbe(const std::string& executable) {
        const std::string path =
            std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/" + executable;
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::dup2(ends[1], STDIN_FILENO);
            ::dup2(ends[1], STDOUT_FILENO);
            ::execl(path.c_str(), path.c_str(), "serve", nullptr);
            ::_exit(127);
        }
        ::close(ends[1]);
        if (child_ < 0) {
            ::close(ends[0]);
            return;
        }
        socket_ = ends[0];
        reader_ = ::fdopen(::fcntl(socket_, F_DUPFD_CLOEXEC, 0), "r");
    }
    ~ForkingProbe() {
        if (reader_ != nullptr) std::fclose(reader_);
        if (socket_ >= 0) ::close(socket_);
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
    }
    ForkingProbe(const ForkingProbe&) = delete;
    ForkingProbe& operator=(const ForkingProbe&) = delete;

    // Runs one command (no argument may be empty or hold a line feed) in a
    // fresh child of the probe and waits for it to end.
    Outcome run(const std::vector<std::string>& arguments) {
        Outcome outcome;
        std::string request;
        for (const auto& argument : arguments) {
            if (argument.empty() || argument.find('\n') != std::string::npos) return outcome;
            request += argument + "\n";
        }
        request += "\n";
        if (reader_ == nullptr) return outcome;
        for (std::size_t sent = 0; sent < request.size();) {
            const ssize_t n = ::send(socket_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return outcome;
            sent += static_cast<std::size_t>(n);
        }
        std::string text;
        while (readProbeLine(reader_, text)) {
            int number = 0;
            if (std::sscanf(text.c_str(), "probe-status exit %d", &number) == 1) {
                outcome.exited = true;
                outcome.code = number;
                break;
            }
            if (std::sscanf(text.c_str(), "probe-status signal %d", &number) == 1) {
                outcome.signal = number;
                break;
            }
            outcome.output.push_back(text);
        }
        return outcome;
    }

private:
    pid_t child_ = -1;
    int socket_ = -1;
    std::FILE* reader_ = nullptr;
};

}  // namespace vesk::testing

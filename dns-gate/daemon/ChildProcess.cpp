#include "dns-gate/daemon/ChildProcess.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

extern char** environ;

namespace vesk::dnsgate {

namespace {

ChildTermination terminationOf(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) return {ChildTermination::Kind::signaled, WTERMSIG(waitStatus)};
    return {ChildTermination::Kind::exited, WEXITSTATUS(waitStatus)};
}

void sleepFor(std::chrono::microseconds duration) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(duration.count() / 1000000);
    ts.tv_nsec = static_cast<long>((duration.count() % 1000000) * 1000);
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace

std::variant<ChildTermination, SystemError> runChildProcess(const std::string& path,
                                                            const std::vector<std::string>& arguments,
                                                            std::chrono::milliseconds timeout) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (int rc = posix_spawnattr_init(&attributes); rc != 0) return SystemError{"cannot launch " + path, rc};
    // A process group of its own, so a timed-out child is killed with anything
    // it started; default signal dispositions so it does not inherit ignores.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t noMask;
    sigemptyset(&noMask);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &noMask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return SystemError{"cannot launch " + path, rc};

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    std::chrono::microseconds pause(200);
    while (true) {
        int waitStatus = 0;
        pid_t done = waitpid(pid, &waitStatus, WNOHANG);
        if (done == pid) return terminationOf(waitStatus);
        if (done < 0 && errno != EINTR) return SystemError::fromErrno("cannot wait for " + path);
        if (Clock::now() >= deadline) break;
        sleepFor(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }

    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    int waitStatus = 0;
    while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    return ChildTermination{ChildTermination::Kind::timedOut, 0};
}

}  // namespace vesk::dnsgate

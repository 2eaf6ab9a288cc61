#include "dns-gate/daemon/ChildProcess.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <ctime>

#include "dns-gate/logic/GateMutex.hpp"

extern char** environ;

namespace vesk::dnsgate {

namespace {

ChildTermination terminationOf(const siginfo_t& info) {
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
        return {ChildTermination::Kind::signaled, info.si_status};
    }
    return {ChildTermination::Kind::exited, info.si_status};
}

// The one child of the process that runs now. It is reaped only under the
// lock, so while the lock is held a recorded pid (and its process group) is
// still that child's and can be signalled safely.
struct RunningChild {
    GateMutex mutex;
    std::condition_variable_any reaped;
    pid_t pid GATE_GUARDED_BY(mutex) = 0;
    bool ending GATE_GUARDED_BY(mutex) = false;
};

RunningChild& runningChild() {
    static RunningChild child;
    return child;
}

// Reaps the child, which has ended or is about to (a blocking wait); false
// when the wait failed (the child was reaped elsewhere).
bool reap(pid_t pid, siginfo_t& info) {
    while (true) {
        info = siginfo_t{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) == 0) return true;
        if (errno != EINTR) return false;
    }
}

void killGroup(pid_t pid) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

// Sleeps until the child has ended or the deadline passed; true when it ended.
// Without process descriptors (an old kernel) it looks at intervals instead.
bool waitForExit(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    // The system call itself: the C library's declaration is not usable from C++ everywhere.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        while (true) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ::close(pidfd);
                return false;
            }
            pollfd descriptor{pidfd, POLLIN, 0};
            const int ready = poll(&descriptor, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
            if (ready > 0) {
                ::close(pidfd);
                return true;
            }
            if (ready < 0 && errno != EINTR) break;
        }
        ::close(pidfd);
    }
    std::chrono::microseconds pause(200);
    while (std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            return true;
        }
        timespec ts{0, static_cast<long>(pause.count() * 1000)};
        nanosleep(&ts, nullptr);
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
    return false;
}

}  // namespace

std::variant<ChildTermination, SystemError> runChildProcess(const std::string& path,
                                                            const std::vector<std::string>& arguments,
                                                            std::chrono::milliseconds timeout,
                                                            const std::string& inputFile) {
    const auto removeInput = [&] {
        if (!inputFile.empty()) ::unlink(inputFile.c_str());
    };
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

    RunningChild& running = runningChild();
    pid_t pid = -1;
    {
        GateLock lock(running.mutex);
        if (running.ending) {
            posix_spawnattr_destroy(&attributes);
            removeInput();
            return SystemError{"cannot launch " + path + " while the gate ends", ECANCELED};
        }
        int rc = posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        if (rc != 0) {
            removeInput();
            return SystemError{"cannot launch " + path, rc};
        }
        running.pid = pid;
    }

    const bool ended = waitForExit(pid, std::chrono::steady_clock::now() + timeout);
    siginfo_t info{};
    bool reaped = false;
    int waitError = 0;
    {
        GateLock lock(running.mutex);
        if (!ended) killGroup(pid);
        reaped = reap(pid, info);
        waitError = errno;
        removeInput();
        running.pid = 0;
    }
    running.reaped.notify_all();
    if (!reaped) return SystemError{"cannot wait for " + path, waitError};
    if (!ended) return ChildTermination{ChildTermination::Kind::timedOut, 0};
    return terminationOf(info);
}

void endChildProcessesForExit() {
    RunningChild& running = runningChild();
    GateLock lock(running.mutex);
    running.ending = true;
    if (running.pid > 0) killGroup(running.pid);
    while (running.pid != 0) running.reaped.wait(running.mutex);
}

}  // namespace vesk::dnsgate

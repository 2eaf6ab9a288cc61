#include "platform/process/ChildProcess.hpp"

#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include "platform/process/PosixSpawn.hpp"

namespace vesk {

namespace {

// The shared spawn attributes, and file actions the launch fills in.
class SpawnSetup {
public:
    SpawnSetup() { actionsReady_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnSetup() {
        if (actionsReady_) posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool ok() const { return actionsReady_ && attributes_.ok(); }
    bool duplicate(int from, int to) { return posix_spawn_file_actions_adddup2(&actions_, from, to) == 0; }
    bool closeFrom(int first) { return posix_spawn_file_actions_addclosefrom_np(&actions_, first) == 0; }
    posix_spawnattr_t* attributes() { return attributes_.get(); }
    posix_spawn_file_actions_t* actions() { return &actions_; }

private:
    SpawnAttributes attributes_;
    posix_spawn_file_actions_t actions_;
    bool actionsReady_ = false;
};

// Starts the child inside a control group: clone3 puts it there as it is
// made (CLONE_INTO_CGROUP), where posix_spawn has no way to. The child then
// does what posix_spawn's attributes and file actions would (a process
// group of its own, every signal at its default and none blocked, its
// descriptors moved into place, all others closed on exec) with calls that
// are safe between a clone and an exec, and reports a failed exec through a
// close-on-exec pipe. Returns the child's id, or fails with the error number.
Result<pid_t, int> cloneIntoGroup(const ChildProcess::Launch& launch, const SpawnVector& argv, const SpawnVector& environment,
                                  int highest, int& exitDescriptor) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(errno);
    clone_args arguments{};
    arguments.flags = CLONE_INTO_CGROUP | CLONE_PIDFD;
    arguments.pidfd = reinterpret_cast<std::uint64_t>(&exitDescriptor);
    arguments.exit_signal = SIGCHLD;
    arguments.cgroup = static_cast<std::uint64_t>(launch.controlGroupDescriptor);
    const long pid = ::syscall(SYS_clone3, &arguments, sizeof arguments);
    if (pid == 0) {
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int number = 1; number < NSIG; ++number)
            if (number != SIGKILL && number != SIGSTOP) ::sigaction(number, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int failed = ::setpgid(0, 0) == 0 ? 0 : errno;
        if (failed == 0 && (::dup2(launch.outputDescriptor, STDOUT_FILENO) < 0 || ::dup2(launch.outputDescriptor, STDERR_FILENO) < 0))
            failed = errno;
        // dup2 onto its own number would keep close-on-exec: cleared instead.
        for (const auto& [from, to] : launch.passedDescriptors)
            if (failed == 0 && (from == to ? ::fcntl(to, F_SETFD, 0) : ::dup2(from, to)) < 0) failed = errno;
        if (failed == 0 && ::close_range(static_cast<unsigned>(highest + 1), ~0u, CLOSE_RANGE_CLOEXEC) != 0) failed = errno;
        if (failed == 0) {
            ::execve(launch.executable.c_str(), argv.get(), environment.get());
            failed = errno;
        }
        [[maybe_unused]] const ssize_t wrote = ::write(report[1], &failed, sizeof failed);
        ::_exit(127);
    }
    const int cloneError = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return fail(cloneError);
    }
    int failed = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &failed, sizeof failed);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof failed)) {
        int status = 0;
        ::waitpid(static_cast<pid_t>(pid), &status, 0);
        if (exitDescriptor >= 0) ::close(exitDescriptor);
        exitDescriptor = -1;
        return fail(failed != 0 ? failed : EIO);
    }
    return static_cast<pid_t>(pid);
}

}  // namespace

Result<std::unique_ptr<ChildProcess>, int> ChildProcess::launch(const Launch& launch) {
    if (launch.executable.empty() || launch.executable.front() != '/' || launch.outputDescriptor < 0) return fail(EINVAL);
    if (launch.controlGroupDescriptor >= 0) {
        int highest = STDERR_FILENO;
        for (const auto& [from, to] : launch.passedDescriptors) {
            if (to <= STDERR_FILENO || from < 0) return fail(EINVAL);
            for (const auto& [otherFrom, otherTo] : launch.passedDescriptors)
                if (otherTo == from && otherFrom != from) return fail(EINVAL);
            highest = std::max(highest, to);
        }
        const SpawnVector environment = SpawnVector::environment(launch.environment);
        const SpawnVector argv = SpawnVector::arguments(launch.executable, launch.arguments);
        int exitDescriptor = -1;
        VESK_TRY(const pid_t pid, cloneIntoGroup(launch, argv, environment, highest, exitDescriptor));
        return std::unique_ptr<ChildProcess>(new ChildProcess(pid, exitDescriptor));
    }
    SpawnSetup setup;
    if (!setup.ok()) return fail(ENOMEM);
    // dup2 clears close-on-exec on the target; the source descriptors keep it.
    if (!setup.duplicate(launch.outputDescriptor, STDOUT_FILENO) || !setup.duplicate(launch.outputDescriptor, STDERR_FILENO))
        return fail(ENOMEM);
    int highest = STDERR_FILENO;
    for (const auto& [from, to] : launch.passedDescriptors) {
        if (to <= STDERR_FILENO || from < 0) return fail(EINVAL);
        // A source must not sit on a number that an earlier dup2 overwrites.
        for (const auto& [otherFrom, otherTo] : launch.passedDescriptors)
            if (otherTo == from && otherFrom != from) return fail(EINVAL);
        if (!setup.duplicate(from, to)) return fail(ENOMEM);
        highest = std::max(highest, to);
    }
    if (!setup.closeFrom(highest + 1)) return fail(ENOMEM);

    const SpawnVector environment = SpawnVector::environment(launch.environment);
    const SpawnVector argv = SpawnVector::arguments(launch.executable, launch.arguments);

    pid_t pid = -1;
    const int error =
        ::posix_spawn(&pid, launch.executable.c_str(), setup.actions(), setup.attributes(), argv.get(), environment.get());
    if (error != 0) return fail(error);
    const int exitDescriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, exitDescriptor));
}

ChildProcess::~ChildProcess() {
    isRunning();
    if (exitDescriptor_ >= 0) ::close(exitDescriptor_);
}

bool ChildProcess::isRunning() {
    if (ended_) return false;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid_, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0) return true;
    ended_ = true;  // reaped now, or no longer ours to wait for
    return false;
}

bool ChildProcess::signal(int number) {
    if (!isRunning()) return false;
    return ::kill(pid_, number) == 0;
}

bool ChildProcess::waitForTermination(std::chrono::milliseconds timeout) {
    if (!isRunning()) return true;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (isRunning()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        const int slice = static_cast<int>(std::min<long long>(left, exitDescriptor_ >= 0 ? 1000 : 20));
        if (exitDescriptor_ >= 0) {
            pollfd p{exitDescriptor_, POLLIN, 0};
            ::poll(&p, 1, slice);
        } else {
            ::usleep(static_cast<useconds_t>(slice) * 1000);
        }
    }
    return true;
}

}  // namespace vesk

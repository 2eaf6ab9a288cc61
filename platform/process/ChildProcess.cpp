#include "platform/process/ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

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

}  // namespace

Result<std::unique_ptr<ChildProcess>, int> ChildProcess::launch(const Launch& launch) {
    if (launch.executable.empty() || launch.executable.front() != '/' || launch.outputDescriptor < 0) return fail(EINVAL);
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

#include "platform/process/PosixToolRunner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include "VeskCore/foundations/FileCalls.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"
#include "platform/process/PosixSpawn.hpp"

extern char** environ;

namespace vesk {

namespace {

using Clock = std::chrono::steady_clock;

std::string launchFailure(const std::string& executable, int error) {
    return "The tool " + executable + " could not be started: " + std::strerror(error) + ".";
}

int remainingMilliseconds(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 60'000 ? 60'000 : static_cast<int>(left);
}

std::int32_t statusOf(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) return WTERMSIG(waitStatus);
    return WEXITSTATUS(waitStatus);
}

// Standard output onto the pipe, standard error onto the pipe too or onto
// `nullDevice` (which then is standard input as well); every other descriptor
// closed in the child.
class SpawnFileActions {
public:
    explicit SpawnFileActions(int writeEnd, int nullDevice = -1) {
        ok_ = posix_spawn_file_actions_init(&actions_) == 0;
        if (!ok_) return;
        const bool streams =
            nullDevice < 0
                ? posix_spawn_file_actions_adddup2(&actions_, writeEnd, STDERR_FILENO) == 0
                : posix_spawn_file_actions_adddup2(&actions_, nullDevice, STDIN_FILENO) == 0 &&
                      posix_spawn_file_actions_adddup2(&actions_, nullDevice, STDERR_FILENO) == 0;
        ok_ = streams && posix_spawn_file_actions_adddup2(&actions_, writeEnd, STDOUT_FILENO) == 0 &&
              posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0;
    }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

// Kills the child with its process group and reaps it.
void stopGroup(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
}

// Waits for the child until the deadline; the wait status, or nothing at the deadline.
std::optional<int> waitUntil(pid_t pid, Clock::time_point deadline) {
    ScopedDescriptor exited(systemFileCalls(), static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    while (true) {
        int waitStatus = 0;
        const pid_t done = ::waitpid(pid, &waitStatus, WNOHANG);
        if (done == pid) return waitStatus;
        if (done < 0 && errno != EINTR) return std::nullopt;
        const int left = remainingMilliseconds(deadline);
        if (left == 0) return std::nullopt;
        if (exited.get() >= 0) {
            pollfd p{exited.get(), POLLIN, 0};
            ::poll(&p, 1, left);
        } else {
            ::usleep(static_cast<useconds_t>(left < 5 ? left * 1000 : 5000));
        }
    }
}

// Waits until the child has ended without reaping it, so its process id (and
// with it the id of its process group) cannot be reused meanwhile; false at
// the deadline.
bool waitForEndUnreaped(pid_t pid, int exitDescriptor, Clock::time_point deadline, siginfo_t& info) {
    while (true) {
        info = {};
        const int done = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (done == 0 && info.si_pid == pid) return true;
        if (done < 0 && errno != EINTR) return false;
        const int left = remainingMilliseconds(deadline);
        if (left == 0) return false;
        if (exitDescriptor >= 0) {
            pollfd p{exitDescriptor, POLLIN, 0};
            ::poll(&p, 1, left);
        } else {
            ::usleep(static_cast<useconds_t>(left < 5 ? left * 1000 : 5000));
        }
    }
}

StreamedToolResult stopped(pid_t pid, StreamedToolEnd end, std::uint64_t outputBytes) {
    stopGroup(pid);
    return {end, -1, 0, outputBytes};
}

}  // namespace

StreamedToolResult PosixToolRunner::runStreaming(const StreamedToolRun& run, const ToolOutputConsumer& consume) {
    if (run.executable.empty() || run.executable.front() != '/') return {};
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    ScopedDescriptor readEnd(systemFileCalls(), ends[0]);
    ScopedDescriptor writeEnd(systemFileCalls(), ends[1]);
    ScopedDescriptor nullDevice(systemFileCalls(), ::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (nullDevice.get() < 0) return {};
    // A larger pipe means fewer wake-ups for a tool that prints megabytes.
    ::fcntl(readEnd.get(), F_SETPIPE_SZ, 1 << 20);

    const SpawnVector argv = SpawnVector::arguments(run.executable, run.arguments);
    const SpawnVector environment = SpawnVector::environment(run.environment);

    SpawnAttributes attributes;
    SpawnFileActions actions(writeEnd.get(), nullDevice.get());
    if (!attributes.ok() || !actions.ok()) return {};
    pid_t pid = -1;
    const int spawnError =
        ::posix_spawn(&pid, run.executable.c_str(), actions.get(), attributes.get(), argv.get(), environment.get());
    writeEnd.reset();
    nullDevice.reset();
    if (spawnError != 0) return {};
    ScopedDescriptor exited(systemFileCalls(), static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    const auto deadline = Clock::now() + run.timeLimit;
    ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
    std::uint64_t total = 0;
    std::vector<std::uint8_t> buffer(256 * 1024);
    bool groupStopped = false;
    while (true) {
        const ssize_t got = ::read(readEnd.get(), buffer.data(), buffer.size());
        if (got > 0) {
            total += static_cast<std::uint64_t>(got);
            if (total > run.maximumOutputBytes) return stopped(pid, StreamedToolEnd::outputLimitExceeded, total);
            if (!consume(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got))))
                return stopped(pid, StreamedToolEnd::stoppedByConsumer, total);
            continue;
        }
        if (got == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        const int left = remainingMilliseconds(deadline);
        if (left == 0) return stopped(pid, StreamedToolEnd::timedOut, total);
        pollfd p[2] = {{readEnd.get(), POLLIN, 0}, {exited.get(), POLLIN, 0}};
        const nfds_t watched = exited.get() >= 0 && !groupStopped ? 2 : 1;
        ::poll(p, watched, left);
        if (watched == 2 && (p[1].revents & POLLIN) != 0) {
            // The tool has ended (not reaped yet, so its group id is still
            // its own): what it printed is in the pipe already, and whatever
            // of its group still holds the pipe goes now.
            ::kill(-pid, SIGKILL);
            groupStopped = true;
        }
    }
    readEnd.reset();

    siginfo_t info{};
    if (!waitForEndUnreaped(pid, exited.get(), deadline, info)) return stopped(pid, StreamedToolEnd::timedOut, total);
    // The tool has ended but is not reaped yet, so its group id still names
    // only its own group: whatever it left behind there goes with it.
    stopGroup(pid);
    if (info.si_code == CLD_EXITED) return {StreamedToolEnd::exited, info.si_status, 0, total};
    return {StreamedToolEnd::exited, -1, info.si_status, total};
}

CommandResult PosixToolRunner::run(const std::string& executable, const std::vector<std::string>& arguments) {
    if (executable.empty() || executable.front() != '/') {
        return {-1, "The tool " + executable + " could not be started: the path is not absolute."};
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {-1, launchFailure(executable, errno)};
    ScopedDescriptor readEnd(systemFileCalls(), ends[0]);
    ScopedDescriptor writeEnd(systemFileCalls(), ends[1]);

    const SpawnVector argv = SpawnVector::arguments(executable, arguments);

    SpawnAttributes attributes;
    SpawnFileActions actions(writeEnd.get());
    if (!attributes.ok() || !actions.ok()) return {-1, launchFailure(executable, ENOMEM)};

    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, executable.c_str(), actions.get(), attributes.get(), argv.get(), environ);
    writeEnd.reset();
    if (spawnError != 0) return {-1, launchFailure(executable, spawnError)};

    const auto deadline = Clock::now() + timeLimit_;
    const auto timedOut = [&] {
        stopGroup(pid);
        return CommandResult{-1, "The tool " + executable + " did not finish within " +
                                     std::to_string(timeLimit_.count()) +
                                     " ms and was stopped with its process group."};
    };

    // Read until every holder of the write end has closed it, then reap the
    // child; the deadline bounds both waits.
    ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
    std::string output;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        const int left = remainingMilliseconds(deadline);
        if (left == 0) return timedOut();
        pollfd p{readEnd.get(), POLLIN, 0};
        ::poll(&p, 1, left);
    }
    readEnd.reset();

    const std::optional<int> waitStatus = waitUntil(pid, deadline);
    if (!waitStatus) return timedOut();
    return {statusOf(*waitStatus), unicode::decodeReplacingInvalid(output)};
}

}  // namespace vesk

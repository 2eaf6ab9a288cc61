#include "dns-gate/daemon/GateLogger.hpp"
#include "dns-gate/daemon/HandedLogFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "dns-gate/daemon/DecisionLogLines.hpp"

namespace vesk::dnsgate {

std::variant<GateLoggerPtr, SystemError> GateLogger::open(const std::optional<std::string>& path,
                                                          const GateClocks& clocks, GateLogLimits limits) {
    if (!path) return GateLoggerPtr(new GateLogger(-1, 0, clocks, limits));
    // Not through a link, and only a regular file: the mode change below must
    // not land on a file someone else pointed the path at. O_NONBLOCK keeps the
    // open of a FIFO from waiting for a reader; it is cleared once the file is known.
    int fd = openLogFile(*path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return SystemError::fromErrno("cannot open log file " + *path);
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        SystemError error = SystemError::fromErrno("cannot open log file " + *path);
        ::close(fd);
        return error;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return SystemError{"log file " + *path + " is not a regular file", EINVAL};
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        SystemError error = SystemError::fromErrno("cannot open log file " + *path);
        ::close(fd);
        return error;
    }
    if (fchmod(fd, 0600) != 0) {
        SystemError error = SystemError::fromErrno("cannot set permissions of log file " + *path);
        ::close(fd);
        return error;
    }
    return GateLoggerPtr(new GateLogger(fd, static_cast<std::uint64_t>(info.st_size), clocks, limits));
}

GateLogger::~GateLogger() {
    if (fd_ >= 0) ::close(fd_);
}

std::string GateLogger::formatTime(std::int64_t secondsSinceEpoch) {
    std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return buffer;
}

void GateLogger::write(std::string_view lineText) {
    GateLock lock(mutex_);
    writeLocked(lineText);
}

void GateLogger::writeLocked(std::string_view lineText) {
    if (truncated_) return;
    std::string line = formatTime(clocks_.wallSecondsSinceEpoch());
    line += ' ';
    line += lineText;
    line += '\n';
    if (fd_ >= 0 && size_ + line.size() > limits_.fileCapBytes) {
        // The last line: what stands in the file stays, nothing more is added.
        truncated_ = true;
        line = formatTime(clocks_.wallSecondsSinceEpoch()) + " " + logline::truncated(size_) + "\n";
    }
    const int target = fd_ >= 0 ? fd_ : STDERR_FILENO;
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t n = ::write(target, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    size_ += written;
}

void GateLogger::rollWindowLocked(GateTime now) {
    if (windowStart_ && now - *windowStart_ < std::chrono::seconds(1)) return;
    for (const auto& [source, counts] : clients_) {
        if (counts.refused + counts.noData > 0) {
            writeLocked(logline::suppressed(source, counts.refused, counts.noData));
        }
    }
    if (otherClients_.refused + otherClients_.noData > 0) {
        writeLocked(logline::suppressed("other", otherClients_.refused, otherClients_.noData));
    }
    clients_.clear();
    otherClients_ = {};
    windowStart_ = now;
}

void GateLogger::writeLocalDecision(LocalDecision decision, std::string_view source, std::string_view lineText) {
    GateLock lock(mutex_);
    rollWindowLocked(clocks_.monotonicNow());
    auto client = clients_.find(source);
    if (client == clients_.end() && clients_.size() < limits_.clientsPerWindow) {
        client = clients_.emplace(std::string(source), ClientCounts{}).first;
    }
    ClientCounts& counts = client == clients_.end() ? otherClients_ : client->second;
    if (counts.written < limits_.localDecisionLinesPerSecond) {
        ++counts.written;
        writeLocked(lineText);
        return;
    }
    ++(decision == LocalDecision::refused ? counts.refused : counts.noData);
}

void GateLogger::flushSummaries() {
    GateLock lock(mutex_);
    if (windowStart_) rollWindowLocked(clocks_.monotonicNow());
}

}  // namespace vesk::dnsgate

#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dns-gate/daemon/GateClocks.hpp"
#include "dns-gate/daemon/SystemError.hpp"

namespace vesk::dnsgate {

class GateLogger;
using GateLoggerPtr = std::unique_ptr<GateLogger>;

// Writes the decision log: one line per write, "<UTC time> <text>\n", appended
// to the log file or, without one, to standard error. Safe to call from both
// server loops; every line is written whole.
class GateLogger {
public:
    // With a path: creates the file when missing, sets mode 0600 (also on an
    // existing file) and appends after its content; a link or a file that is not
    // regular is refused. Without: standard error. Lines are stamped with the
    // wall clock of `clocks`.
    static std::variant<GateLoggerPtr, SystemError> open(const std::optional<std::string>& path,
                                                         const GateClocks& clocks = systemClocks());

    ~GateLogger();
    GateLogger(const GateLogger&) = delete;
    GateLogger& operator=(const GateLogger&) = delete;

    // Writes one line stamped with the current time; a write error loses the line.
    void write(std::string_view lineText);

    // The time stamp form, for instance 2026-12-14T01:03:16Z.
    static std::string formatTime(std::int64_t secondsSinceEpoch);

private:
    GateLogger(int fd, const GateClocks& clocks) : fd_(fd), clocks_(clocks) {}
    const int fd_;  // the log file, or -1 for standard error
    const GateClocks& clocks_;
    std::mutex mutex_;
};

}  // namespace vesk::dnsgate

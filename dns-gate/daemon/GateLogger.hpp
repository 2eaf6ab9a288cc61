#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dns-gate/daemon/GateClocks.hpp"
#include "dns-gate/daemon/SystemError.hpp"
#include "dns-gate/logic/GateMutex.hpp"

namespace vesk::dnsgate {

class GateLogger;
using GateLoggerPtr = std::unique_ptr<GateLogger>;

// How much of the log one client and the whole file may take. A phone that
// floods the gate with queries it answers itself (refused, no data) gets a few
// lines a second, the rest counted in one summary line per second; and the
// file stops growing at a cap, with one last line saying so.
struct GateLogLimits {
    // Refusal and no-data lines written per client in each one-second window.
    unsigned localDecisionLinesPerSecond = 20;
    // Clients counted one by one in a window; the rest share one count ("other").
    std::size_t clientsPerWindow = 64;
    // The size at which the log file stops growing (standard error is not capped).
    std::uint64_t fileCapBytes = 64ull << 20;
};

// The kinds of local decision whose lines are bounded per client.
enum class LocalDecision { refused, noData };

// Writes the decision log: one line per write, "<UTC time> <text>\n", appended
// to the log file or, without one, to standard error. Safe to call from every
// thread; every line is written whole.
class GateLogger {
public:
    // With a path: creates the file when missing, sets mode 0600 (also on an
    // existing file) and appends after its content; a link or a file that is not
    // regular is refused. Without: standard error. Lines are stamped with the
    // wall clock of `clocks`; the per-client windows follow its monotonic clock.
    static std::variant<GateLoggerPtr, SystemError> open(const std::optional<std::string>& path,
                                                         const GateClocks& clocks = systemClocks(),
                                                         GateLogLimits limits = {});

    ~GateLogger();
    GateLogger(const GateLogger&) = delete;
    GateLogger& operator=(const GateLogger&) = delete;

    // Writes one line stamped with the current time; a write error loses the line.
    void write(std::string_view lineText) GATE_EXCLUDES(mutex_);
    // Writes the line of a local decision for a client unless that client has
    // had its lines for this window; those left out are counted and summarised.
    void writeLocalDecision(LocalDecision decision, std::string_view source, std::string_view lineText)
        GATE_EXCLUDES(mutex_);
    // Writes the summaries of a window that has ended; called at least once a
    // second, so a flood that stops is still summarised.
    void flushSummaries() GATE_EXCLUDES(mutex_);

    // The time stamp form, for instance 2026-12-14T01:03:16Z.
    static std::string formatTime(std::int64_t secondsSinceEpoch);

private:
    struct ClientCounts {
        unsigned written = 0;
        std::uint64_t refused = 0;  // left out
        std::uint64_t noData = 0;   // left out
    };

    GateLogger(int fd, std::uint64_t size, const GateClocks& clocks, GateLogLimits limits)
        : fd_(fd), clocks_(clocks), limits_(limits), size_(size), truncated_(fd >= 0 && size >= limits.fileCapBytes) {}
    void writeLocked(std::string_view lineText) GATE_REQUIRES(mutex_);
    void rollWindowLocked(GateTime now) GATE_REQUIRES(mutex_);

    const int fd_;  // the log file, or -1 for standard error
    const GateClocks& clocks_;
    const GateLogLimits limits_;
    // Held for each whole line, so lines of different threads never interleave.
    GateMutex mutex_;
    std::uint64_t size_ GATE_GUARDED_BY(mutex_);  // of the log file, as far as this process knows
    bool truncated_ GATE_GUARDED_BY(mutex_);  // the file reached its cap (also when it had before this process)
    std::optional<GateTime> windowStart_ GATE_GUARDED_BY(mutex_);
    std::map<std::string, ClientCounts, std::less<>> clients_ GATE_GUARDED_BY(mutex_);
    ClientCounts otherClients_ GATE_GUARDED_BY(mutex_);
};

}  // namespace vesk::dnsgate

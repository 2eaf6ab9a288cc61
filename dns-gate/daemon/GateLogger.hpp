#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "dns-gate/daemon/DecisionLogSink.hpp"
#include "dns-gate/daemon/GateClocks.hpp"
#include "dns-gate/daemon/SystemError.hpp"
#include "dns-gate/logic/GateMutex.hpp"
#include "dns-gate/logic/Result.hpp"

namespace vesk::dnsgate {

class GateLogger;
using GateLoggerPtr = std::unique_ptr<GateLogger>;
// The write call a log file the gate writes itself is written with
// (write(2) unless a test stands in for it).
using LogWriteCall = std::function<ssize_t(int fd, const void* bytes, std::size_t count)>;

// How much of the log a client, all clients together and the whole file may
// take. Every kind of line is bounded per client and one-second window: the
// lines that admit nothing (a refusal, an empty answer, a failure, a dropped
// query) against their client's share and the window's share for all
// clients, the decisions that admit something (a permitted answer, an
// observed query) against their client's own share of decisions. What is left
// out is counted in one summary line per client and window; a decision beyond
// its client's share is not taken (the query is refused), so every admission
// has its line. Decisions have the last part of the file to themselves: once
// that is full too, the log takes no decision more, and the gate admits
// nothing more.
struct GateLogLimits {
    // Lines that admit nothing, per client and per window.
    unsigned clientLinesPerSecond = 20;
    // The same, for all clients together.
    unsigned linesPerSecond = 200;
    // Decisions that admit something, per client and per window. A phone
    // opening an app asks for a few dozen fresh names at once, and its A
    // queries alone are decisions (their AAAA twins are empty answers): a
    // hundred a second is several such bursts in one second. A client that
    // keeps to it writes some 20 KB a second, so the 64 MiB take it the best
    // part of an hour, where unbounded lines took seconds.
    unsigned clientDecisionsPerSecond = 100;
    // Clients counted one by one in a window; the rest share one count ("other").
    std::size_t clientsPerWindow = 64;
    // The size at which the log file stops growing (standard error is not capped).
    std::uint64_t fileCapBytes = 64ull << 20;
    // The end of the file that only decisions (and the last line) may use.
    std::uint64_t decisionReserveBytes = 4ull << 20;
};

// The kinds of line a summary counts: those that admit nothing, and the
// permitted answers beyond their client's share of decisions for the window:
// refused (`withheld`), or answered from addresses already published, which
// admits nothing (`repeated`).
enum class NoteKind { refused, noData, failure, dropped, other, withheld, repeated };

// Why a decision got no room in the log.
enum class NoDecisionRoom {
    clientBound,  // its client had its decisions for this window: refused and counted, the log goes on
    logClosed,    // the log takes no decision more
};

// Writes the decision log: one line per write, "<UTC time> <text>\n", appended
// to the log file, through the root side that holds it, or, without either, to
// standard error. Safe to call from every thread; every line is written whole.
// No call makes a system call while the logger's lock is held: lines are
// taken in order and sent or written once it is let go (a decision that
// admits addresses, taken where the gate's state is locked, by its
// settleDecisions), and reserving room asks nothing of the channel or the
// file: the root side writes only what the gate sends, and a file the gate
// writes itself is measured as its lines are written, so that a decision
// given room may still find none there (the log then closes for decisions).
class GateLogger {
public:
    // Room in the log for one decision line, taken before the decision is
    // carried out so that it cannot be left unrecorded; released unused when
    // the decision is not carried out.
    class Reservation {
    public:
        Reservation(Reservation&& other) noexcept : logger_(other.logger_), bytes_(other.bytes_) { other.logger_ = nullptr; }
        Reservation& operator=(Reservation&&) = delete;
        ~Reservation();

    private:
        friend class GateLogger;
        Reservation(GateLogger* logger, std::uint64_t bytes) : logger_(logger), bytes_(bytes) {}
        GateLogger* logger_;
        std::uint64_t bytes_;
    };

    // With a path: creates the file when missing, sets mode 0600 (also on an
    // existing file) and appends after its content; a link or a file that is not
    // regular is refused. A descriptor handed over as "/dev/fd/N" (open for
    // appending) is appended to as it is: its mode is its owner's. Without:
    // standard error. Lines are stamped with the wall clock of `clocks`; the
    // windows follow its monotonic clock.
    static std::variant<GateLoggerPtr, SystemError> open(const std::optional<std::string>& path,
                                                         const GateClocks& clocks = systemClocks(),
                                                         GateLogLimits limits = {}, LogWriteCall write = {});
    // The log that `sink` keeps (the root side's), from the size it has now;
    // an error when that size cannot be learnt.
    static std::variant<GateLoggerPtr, SystemError> through(DecisionLogSinkPtr sink, const GateClocks& clocks = systemClocks(),
                                                            GateLogLimits limits = {});

    ~GateLogger();
    GateLogger(const GateLogger&) = delete;
    GateLogger& operator=(const GateLogger&) = delete;

    // Writes one line whatever the bounds (the start line); a write error loses it.
    void write(std::string_view lineText) GATE_EXCLUDES(mutex_);
    // Writes a line that admits nothing, unless its client (`source`) or all
    // clients have had their lines for this window; those left out are counted.
    void writeNote(NoteKind kind, std::string_view source, std::string_view lineText) GATE_EXCLUDES(mutex_);
    // Room for the decision line `lineText` of client `source`, or why there
    // is none: beyond the client's share for the window (which the caller
    // counts with countBeyondShare once it knows what became of it), or a log
    // that cannot take it, which closes the log for decisions (with its last
    // line).
    Result<Reservation, NoDecisionRoom> reserveDecision(std::string_view source, std::string_view lineText)
        GATE_EXCLUDES(mutex_);
    // Counts a decision of `source` beyond its share in the window's summary,
    // as `withheld` or `repeated`.
    void countBeyondShare(std::string_view source, NoteKind kind) GATE_EXCLUDES(mutex_);
    // Writes a reserved decision line; false when it could not be written,
    // which closes the log for decisions.
    bool writeDecision(Reservation reservation, std::string_view lineText) GATE_EXCLUDES(mutex_);
    // Whether the log takes no decision any more.
    bool closedForDecisions() const { return closedSeen_.load(std::memory_order_acquire); }
    // Sends the decision lines of this thread's decisions that the sink
    // still holds: called once a decision's publication is done, before its
    // answer goes out. False when they could not be sent (or written),
    // which closes the log for decisions.
    bool settleDecisions() GATE_EXCLUDES(mutex_) { return answeredFor(sent(sink_->settle())); }
    // Sends every line taken so far and waits for them (as the gate ends,
    // and before a table update beside a log file the gate writes): false
    // when a decision line among them did not reach the log, which closes
    // the log for decisions.
    bool flush() GATE_EXCLUDES(mutex_) { return answeredFor(sink_->deliver(UINT64_MAX)); }

    // On a thread that holds one (an event loop), no call waits for room in
    // the log: a decision line that cannot go at once is left on its way,
    // and its answer must wait for it elsewhere (takeUnsent, awaitSent).
    class NoWaitingOnThisThread {
    public:
        NoWaitingOnThisThread() { noWaiting_ = true; }
        ~NoWaitingOnThisThread() { noWaiting_ = false; }
        NoWaitingOnThisThread(const NoWaitingOnThisThread&) = delete;
        NoWaitingOnThisThread& operator=(const NoWaitingOnThisThread&) = delete;
    };
    // On such a thread: where the lines this thread's decisions wrote since
    // the last call end, when they are not all sent yet (0: they are); an
    // answer to them goes out only once awaitSent has returned true for it.
    static std::uint64_t takeUnsent() { return std::exchange(unsent_, 0); }
    // Waits until the lines up to `through` are sent: false when they could
    // not be, which closes the log for decisions.
    bool awaitSent(std::uint64_t through) GATE_EXCLUDES(mutex_) { return answeredFor(sink_->deliver(through)); }
    // Writes the summaries of a window that has ended; called at least once a
    // second, so a flood that stops is still summarised.
    void flushSummaries() GATE_EXCLUDES(mutex_);

    // The time stamp form, for instance 2026-12-14T01:03:16Z.
    static std::string formatTime(std::int64_t secondsSinceEpoch);

private:
    struct ClientCounts {
        unsigned written = 0;    // lines that admit nothing
        unsigned decisions = 0;  // decisions given room
        std::uint64_t left[7] = {};  // left out, by NoteKind
        bool anyLeft() const {
            for (std::uint64_t count : left)
                if (count > 0) return true;
            return false;
        }
    };

    GateLogger(DecisionLogSinkPtr sink, std::uint64_t size, const GateClocks& clocks, GateLogLimits limits);
    // Sends the lines up to `through` (none: 0), waiting for them unless
    // this thread may not wait; false when they could not be sent.
    bool sent(std::uint64_t through);
    // `delivered`, after closing the log for decisions when it is false (a
    // decision line did not reach the log) and writing its last line.
    bool answeredFor(bool delivered) GATE_EXCLUDES(mutex_);
    static thread_local bool noWaiting_;
    static thread_local std::uint64_t unsent_;
    // Writes a line (a decision's, whose fate the sink answers for) when the
    // file has room for it, and for the decisions on their way, below
    // `limit`; false when not, or when the write failed.
    bool writeLocked(std::string_view lineText, std::uint64_t limit, bool decision = false) GATE_REQUIRES(mutex_);
    // Where the last line taken to be sent later ends (DecisionLogSink::deliver).
    std::uint64_t through_ GATE_GUARDED_BY(mutex_) = 0;
    // The file's size as it stands: whatever else was appended counts against the cap too.
    void measureLocked() GATE_REQUIRES(mutex_);
    // The counts of `source` in this window (or of "other", once the window has its clients).
    ClientCounts& countsLocked(std::string_view source) GATE_REQUIRES(mutex_);
    void closeForDecisionsLocked() GATE_REQUIRES(mutex_);
    void writeNoteLocked(NoteKind kind, std::string_view source, std::string_view lineText) GATE_REQUIRES(mutex_);
    // The last line, once the log is closed for decisions and none is on its way.
    void writeLastLineWhenDueLocked() GATE_REQUIRES(mutex_);
    void rollWindowLocked(GateTime now) GATE_REQUIRES(mutex_);
    void summariseLocked(std::string_view source, const ClientCounts& counts) GATE_REQUIRES(mutex_);
    void endNotesLocked() GATE_REQUIRES(mutex_);
    void release(std::uint64_t bytes) GATE_EXCLUDES(mutex_);
    std::uint64_t notesLimit() const;
    std::uint64_t decisionsLimit() const;

    const DecisionLogSinkPtr sink_;
    const bool toFile_;  // not standard error
    const GateClocks& clocks_;
    const GateLogLimits limits_;
    // Held for each whole line, so lines of different threads never interleave.
    mutable GateMutex mutex_;
    std::uint64_t size_ GATE_GUARDED_BY(mutex_);  // of the log file, as last measured
    std::uint64_t reserved_ GATE_GUARDED_BY(mutex_) = 0;  // for decisions on their way
    bool notesEnded_ GATE_GUARDED_BY(mutex_) = false;    // the file reached the decisions' part
    bool closed_ GATE_GUARDED_BY(mutex_) = false;        // the file takes no decision more
    // The same, for every loop to read before it takes a query, without the lock.
    std::atomic<bool> closedSeen_ = false;
    bool lastLineWritten_ GATE_GUARDED_BY(mutex_) = false;
    std::optional<GateTime> windowStart_ GATE_GUARDED_BY(mutex_);
    unsigned windowWritten_ GATE_GUARDED_BY(mutex_) = 0;
    std::map<std::string, ClientCounts, std::less<>> clients_ GATE_GUARDED_BY(mutex_);
    ClientCounts otherClients_ GATE_GUARDED_BY(mutex_);
};

}  // namespace vesk::dnsgate

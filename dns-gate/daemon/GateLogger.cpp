#include "dns-gate/daemon/GateLogger.hpp"
#include "dns-gate/daemon/HandedLogFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <set>
#include <vector>
#include <cstdio>
#include <ctime>
#include <utility>

#include "dns-gate/daemon/DecisionLogLines.hpp"
#include "dns-gate/daemon/GateTexts.hpp"

namespace vesk::dnsgate {

namespace {

// The log file the gate holds itself, or standard error. No system call is
// made while a lock is held, its own or its callers': a line is taken into
// memory with the room it may take, and whichever thread needs lines written
// writes all that have piled up with one write, unless another is writing
// them already. The file as it stands (another writer may have appended to
// it) is measured just before each write, outside every lock: a line that
// would take more than its room is not written.
class FileSink final : public DecisionLogSink {
public:
    explicit FileSink(int fd, std::uint64_t size) : fd_(fd), measured_(size) {}  // -1: standard error
    ~FileSink() override {
        if (fd_ >= 0) ::close(fd_);
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    bool isFile() const override { return fd_ >= 0; }
    // As last measured, with the lines taken since.
    std::optional<std::uint64_t> size() override {
        GateLock lock(mutex_);
        return measured_ + pendingBytes_;
    }
    Appended append(std::string_view line, std::uint64_t room) override {
        GateLock lock(mutex_);
        const std::uint64_t before = measured_ + pendingBytes_;
        if (fd_ >= 0 && before + line.size() > room) return {false, before};
        taken_ += line.size();
        pendingBytes_ += line.size();
        // A decision that admits addresses is written before the update that
        // adds them (the table updaters flush the log first), or when its
        // decision is settled: never under the gate's lock, where it is taken.
        const bool admits = line.find(" action=allowed ") != std::string_view::npos;
        pending_.push_back({std::string(line), room, taken_, admits});
        return {true, before + line.size(), admits ? 0 : taken_};
    }
    bool deliver(std::uint64_t through) override { return deliverAs(through, true); }
    // A write to a file does not wait for room: the line is written now.
    std::uint64_t offer(std::uint64_t through) override { return deliverAs(through, false) ? 0 : through; }
    std::uint64_t settle() override {
        GateLock lock(mutex_);
        return taken_;
    }

private:
    struct Line {
        std::string text;
        std::uint64_t room;
        std::uint64_t end;  // where it ends among the lines taken
        bool admits;
    };

    // Writes what is taken up to `through` (0: what is pending, unless
    // another thread writes it): false when a line there that was waited
    // for (the one ending at `through`, or any that admits addresses) was
    // not written. `consume`: the answer about the line is given once.
    bool deliverAs(std::uint64_t through, bool consume) {
        GateLock lock(mutex_);
        if (through == 0) {
            if (!writing_ && !pending_.empty()) writeAsWriterLocked();
            return true;
        }
        through = std::min(through, taken_);
        while (done_ < through) {
            if (!writing_) {
                writeAsWriterLocked();
                continue;
            }
            written_.wait(mutex_);
        }
        bool ok = !admittingLost_;
        if (const auto lost = notWritten_.find(through); lost != notWritten_.end()) {
            ok = false;
            if (consume) notWritten_.erase(lost);
        }
        return ok;
    }

    void writeAsWriterLocked() GATE_REQUIRES(mutex_) {
        writing_ = true;
        while (!pending_.empty()) {
            std::vector<Line> batch;
            batch.swap(pending_);
            mutex_.unlock();
            std::uint64_t size = 0;
            struct stat info {};
            const bool measured = fd_ >= 0 && ::fstat(fd_, &info) == 0;
            if (measured) size = static_cast<std::uint64_t>(info.st_size);
            std::string bytes;
            std::vector<const Line*> lost;
            for (const Line& line : batch) {
                if (fd_ >= 0 && (!measured || size + bytes.size() + line.text.size() > line.room)) {
                    lost.push_back(&line);
                    continue;
                }
                bytes += line.text;
            }
            const int target = fd_ >= 0 ? fd_ : STDERR_FILENO;
            std::size_t written = 0;
            while (written < bytes.size()) {
                const ssize_t n = ::write(target, bytes.data() + written, bytes.size() - written);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                written += static_cast<std::size_t>(n);
            }
            mutex_.lock();
            std::uint64_t batchBytes = 0;
            for (const Line& line : batch) batchBytes += line.text.size();
            pendingBytes_ -= batchBytes;
            if (measured) measured_ = size + written;
            // A write cut short lost the lines from where it stopped.
            std::size_t at = 0;
            for (const Line& line : batch) {
                const bool skipped = std::find(lost.begin(), lost.end(), &line) != lost.end();
                if (!skipped) at += line.text.size();
                if (!skipped && at <= written) continue;
                if (fd_ < 0) continue;  // standard error is no evidence file
                if (line.admits) admittingLost_ = true;
                notWritten_.insert(line.end);
                // Bounded: only a waiter that has not asked yet needs its answer.
                if (notWritten_.size() > 4096) notWritten_.erase(notWritten_.begin());
            }
            done_ = batch.back().end;
            written_.notify_all();
        }
        writing_ = false;
        written_.notify_all();
    }

    const int fd_;
    GateMutex mutex_;
    std::condition_variable_any written_;
    std::uint64_t measured_ GATE_GUARDED_BY(mutex_);          // the file's size, as last measured
    std::uint64_t pendingBytes_ GATE_GUARDED_BY(mutex_) = 0;  // taken, not written yet
    std::uint64_t taken_ GATE_GUARDED_BY(mutex_) = 0;         // bytes of lines taken since the start
    std::uint64_t done_ GATE_GUARDED_BY(mutex_) = 0;          // of them, written or given up
    std::vector<Line> pending_ GATE_GUARDED_BY(mutex_);
    bool writing_ GATE_GUARDED_BY(mutex_) = false;
    // Where the lines not written end, for their waiters to learn.
    std::set<std::uint64_t> notWritten_ GATE_GUARDED_BY(mutex_);
    // A line that admits addresses was not written: the log takes no decision more.
    bool admittingLost_ GATE_GUARDED_BY(mutex_) = false;
};

}  // namespace

std::variant<GateLoggerPtr, SystemError> GateLogger::open(const std::optional<std::string>& path,
                                                          const GateClocks& clocks, GateLogLimits limits) {
    if (!path) return GateLoggerPtr(new GateLogger(std::make_unique<FileSink>(-1, 0), 0, clocks, limits));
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
    // A handed log is its owner's, who set its mode: the gate, which owns
    // nothing of it, may only append.
    if (handedLogDescriptor(*path) < 0 && fchmod(fd, 0600) != 0) {
        SystemError error = SystemError::fromErrno("cannot set permissions of log file " + *path);
        ::close(fd);
        return error;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    return GateLoggerPtr(new GateLogger(std::make_unique<FileSink>(fd, size), size, clocks, limits));
}

std::variant<GateLoggerPtr, SystemError> GateLogger::through(DecisionLogSinkPtr sink, const GateClocks& clocks,
                                                             GateLogLimits limits) {
    const std::optional<std::uint64_t> size = sink->size();
    if (!size) return SystemError{std::string(texts::kNoDecisionLogBeside), EPROTO};
    return GateLoggerPtr(new GateLogger(std::move(sink), *size, clocks, limits));
}

GateLogger::GateLogger(DecisionLogSinkPtr sink, std::uint64_t size, const GateClocks& clocks, GateLogLimits limits)
    : sink_(std::move(sink)), toFile_(sink_->isFile()), clocks_(clocks), limits_(limits), size_(size) {
    // A file an earlier gate filled stays as it is.
    notesEnded_ = size_ >= notesLimit();
    closed_ = lastLineWritten_ = size_ >= decisionsLimit();
    closedSeen_.store(closed_, std::memory_order_release);
}

GateLogger::~GateLogger() = default;

thread_local bool GateLogger::noWaiting_ = false;
thread_local std::uint64_t GateLogger::unsent_ = 0;

bool GateLogger::settleDecisions() {
    if (sent(sink_->settle())) return true;
    closeAfterLostLine();
    return false;
}

bool GateLogger::flush() {
    if (sink_->deliver(UINT64_MAX)) return true;
    closeAfterLostLine();
    return false;
}

void GateLogger::closeAfterLostLine() {
    std::uint64_t through = 0;
    {
        GateLock lock(mutex_);
        // The log as it stands, which another writer may have grown past the decisions' part.
        measureLocked();
        closeForDecisionsLocked();
        through = std::exchange(through_, 0);
    }
    // The last line, when it is due.
    if (through != 0) (void)sink_->deliver(through);
}

bool GateLogger::sent(std::uint64_t through) {
    if (through == 0) return true;
    if (!noWaiting_) return sink_->deliver(through);
    if (const std::uint64_t left = sink_->offer(through); left != 0) unsent_ = std::max(unsent_, left);
    return true;
}

GateLogger::Reservation::~Reservation() {
    if (logger_ != nullptr) logger_->release(bytes_);
}

namespace {

// A line's stamp, its space and its line feed.
constexpr std::uint64_t kLineOverhead = 22;
// Room kept at the very end of the file for its last line.
constexpr std::uint64_t kLastLineRoom = 128;

}  // namespace

std::uint64_t GateLogger::notesLimit() const {
    if (!toFile_) return UINT64_MAX;
    return limits_.fileCapBytes > limits_.decisionReserveBytes ? limits_.fileCapBytes - limits_.decisionReserveBytes : 0;
}

std::uint64_t GateLogger::decisionsLimit() const {
    if (!toFile_) return UINT64_MAX;
    return limits_.fileCapBytes > kLastLineRoom ? limits_.fileCapBytes - kLastLineRoom : 0;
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
    std::uint64_t through = 0;
    {
        GateLock lock(mutex_);
        (void)writeLocked(lineText, decisionsLimit());
        through = std::exchange(through_, 0);
    }
    (void)sent(through);
}

void GateLogger::measureLocked() {
    // A log that only this logger's lines reach is where its appends said.
    if (!toFile_ || sink_->onlyWriter()) return;
    if (const std::optional<std::uint64_t> size = sink_->size()) size_ = *size;
}

bool GateLogger::writeLocked(std::string_view lineText, std::uint64_t limit) {
    std::string line = formatTime(clocks_.wallSecondsSinceEpoch());
    line += ' ';
    line += lineText;
    // One line whatever a value held: a line feed inside would start a line the gate never wrote.
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += '\n';
    const DecisionLogSink::Appended appended = sink_->append(line, limit > reserved_ ? limit - reserved_ : 0);
    if (appended.size) size_ = *appended.size;
    if (appended.through != 0) through_ = appended.through;
    return appended.written;
}

GateLogger::ClientCounts& GateLogger::countsLocked(std::string_view source) {
    auto client = clients_.find(source);
    if (client == clients_.end() && clients_.size() < limits_.clientsPerWindow) {
        client = clients_.emplace(std::string(source), ClientCounts{}).first;
    }
    return client == clients_.end() ? otherClients_ : client->second;
}

void GateLogger::writeNote(NoteKind kind, std::string_view source, std::string_view lineText) {
    {
        GateLock lock(mutex_);
        writeNoteLocked(kind, source, lineText);
        through_ = 0;
    }
    // Sent now, or by whoever is sending already: a note admits nothing, and nothing waits for it.
    (void)sink_->deliver(0);
    // A log that another writer grew is measured as its lines are written:
    // one that reached the decisions' part takes no note more.
    if (!toFile_ || sink_->onlyWriter()) return;
    {
        GateLock lock(mutex_);
        if (notesEnded_) return;
        measureLocked();
        if (size_ + reserved_ <= notesLimit()) return;
        endNotesLocked();
        through_ = 0;
    }
    (void)sink_->deliver(0);
}

void GateLogger::writeNoteLocked(NoteKind kind, std::string_view source, std::string_view lineText) {
    rollWindowLocked(clocks_.monotonicNow());
    ClientCounts& counts = countsLocked(source);
    if (!notesEnded_ && counts.written < limits_.clientLinesPerSecond && windowWritten_ < limits_.linesPerSecond) {
        if (writeLocked(lineText, notesLimit())) {
            ++counts.written;
            ++windowWritten_;
            return;
        }
        if (size_ + reserved_ + kLineOverhead + lineText.size() > notesLimit()) endNotesLocked();
    }
    ++counts.left[static_cast<int>(kind)];
}

Result<GateLogger::Reservation, NoDecisionRoom> GateLogger::reserveDecision(std::string_view source,
                                                                           std::string_view lineText) {
    GateLock lock(mutex_);
    if (closed_) return NoDecisionRoom::logClosed;
    rollWindowLocked(clocks_.monotonicNow());
    ClientCounts& counts = countsLocked(source);
    if (counts.decisions >= limits_.clientDecisionsPerSecond) return NoDecisionRoom::clientBound;
    const std::uint64_t bytes = kLineOverhead + lineText.size();
    measureLocked();
    if (toFile_ && size_ + reserved_ + bytes > decisionsLimit()) {
        closeForDecisionsLocked();
        return NoDecisionRoom::logClosed;
    }
    ++counts.decisions;
    reserved_ += bytes;
    return Reservation(this, bytes);
}

void GateLogger::countBeyondShare(std::string_view source, NoteKind kind) {
    GateLock lock(mutex_);
    rollWindowLocked(clocks_.monotonicNow());
    ++countsLocked(source).left[static_cast<int>(kind)];
}

bool GateLogger::writeDecision(Reservation reservation, std::string_view lineText) {
    bool written = false;
    std::uint64_t through = 0;
    {
        GateLock lock(mutex_);
        reserved_ -= reservation.bytes_;
        reservation.logger_ = nullptr;
        through_ = 0;
        // Standard error is no evidence file: a failed write there ends nothing.
        written = writeLocked(lineText, decisionsLimit()) || !toFile_;
        // Only this decision's own line is waited for: a last line after it
        // goes with the next lines sent (and before the gate ends).
        through = std::exchange(through_, 0);
        if (!written) closeForDecisionsLocked();
        writeLastLineWhenDueLocked();
        through_ = 0;
    }
    // A line the sink holds for the additions it names goes with them, or at
    // settleDecisions; one taken to be sent goes before the decision goes on
    // (or, on a thread that may not wait, before its answer).
    if (written && !sent(through)) {
        closeAfterLostLine();
        return false;
    }
    return written;
}

void GateLogger::release(std::uint64_t bytes) {
    GateLock lock(mutex_);
    reserved_ -= bytes;
    writeLastLineWhenDueLocked();
}

void GateLogger::closeForDecisionsLocked() {
    closed_ = true;
    closedSeen_.store(true, std::memory_order_release);
    writeLastLineWhenDueLocked();
}

void GateLogger::writeLastLineWhenDueLocked() {
    if (!closed_ || lastLineWritten_ || reserved_ > 0) return;
    lastLineWritten_ = true;
    // What stands in the file stays; nothing more is added.
    (void)writeLocked(logline::truncated(size_), toFile_ ? limits_.fileCapBytes : UINT64_MAX);
}

void GateLogger::summariseLocked(std::string_view source, const ClientCounts& counts) {
    if (!counts.anyLeft() || notesEnded_) return;
    const auto left = [&counts](NoteKind kind) { return counts.left[static_cast<int>(kind)]; };
    const std::string line =
        logline::suppressed(source, {left(NoteKind::refused), left(NoteKind::noData), left(NoteKind::failure),
                                     left(NoteKind::dropped), left(NoteKind::other), left(NoteKind::withheld),
                                     left(NoteKind::repeated)});
    if (!writeLocked(line, notesLimit())) endNotesLocked();
}

void GateLogger::endNotesLocked() {
    if (notesEnded_) return;
    // The rest of the file is the decisions': one line says so, and that from
    // here on what is left out is not counted either (the summaries would
    // take the decisions' room).
    notesEnded_ = true;
    (void)writeLocked(logline::notesEnded(size_), decisionsLimit());
}

void GateLogger::rollWindowLocked(GateTime now) {
    if (windowStart_ && now - *windowStart_ < std::chrono::seconds(1)) return;
    for (const auto& [source, counts] : clients_) summariseLocked(source, counts);
    summariseLocked("other", otherClients_);
    clients_.clear();
    otherClients_ = {};
    windowWritten_ = 0;
    windowStart_ = now;
}

void GateLogger::flushSummaries() {
    {
        GateLock lock(mutex_);
        if (windowStart_) rollWindowLocked(clocks_.monotonicNow());
        through_ = 0;
    }
    // Also what calls made under the gate's lock left to be sent (a summary, the last line).
    sink_->deliver(0);
}

}  // namespace vesk::dnsgate

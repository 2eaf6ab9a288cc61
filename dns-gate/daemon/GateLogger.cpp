#include "dns-gate/daemon/GateLogger.hpp"
#include "dns-gate/daemon/HandedLogFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "dns-gate/daemon/DecisionLogLines.hpp"
#include "dns-gate/daemon/GateTexts.hpp"

namespace vesk::dnsgate {

namespace {

// The log file the gate holds itself, or standard error. No call makes a
// system call while a lock is held, its own or its callers' (the logger's,
// the gate's): a line is taken into memory, in order, with the room it may
// take, and whichever thread needs lines written writes every line that has
// piled up with one write, unless another thread writes already, which then
// writes them too. The file as it stands (something else may append to it)
// is measured just before each write: a line that would take it beyond its
// room is left out. A decision line left out, or lost to a failed write, is
// answered for (deliver and offer say so), and no decision line after it
// is written: the log takes no decision more. Standard error has no cap,
// and a failed write there loses the line alone.
class FileSink final : public DecisionLogSink {
public:
    // `fd` -1: standard error.
    FileSink(int fd, std::uint64_t size, LogWriteCall write)
        : fd_(fd), write_(write ? std::move(write) : LogWriteCall(::write)), measured_(size) {}
    ~FileSink() override {
        {
            GateLock lock(mutex_);
            while (writing_) written_.wait(mutex_);
            if (!pending_.empty()) writeAsWriterLocked();
        }
        if (fd_ >= 0) ::close(fd_);
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    bool isFile() const override { return fd_ >= 0; }
    // As last measured, with the lines taken since.
    std::optional<std::uint64_t> size() override {
        if (fd_ < 0) return std::nullopt;
        GateLock lock(mutex_);
        return measured_ + pendingBytes_;
    }
    Appended append(std::string_view line, std::uint64_t room) override { return take(line, room, false); }
    Appended appendDecision(std::string_view line, std::uint64_t room) override { return take(line, room, true); }
    bool deliver(std::uint64_t through) override {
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
        return inFileLocked(through);
    }
    // Writes when no other thread does: a thread that may not wait does not
    // wait for one that writes (its write may be slow), and its answer waits
    // for the verdict elsewhere (deliver), as it does for a line not written.
    std::uint64_t offer(std::uint64_t through) override {
        GateLock lock(mutex_);
        through = std::min(through, taken_);
        if (done_ < through && !writing_) writeAsWriterLocked();
        return done_ >= through && inFileLocked(through) ? 0 : through;
    }
    // This thread's decision lines that admit addresses, taken where the
    // gate's state is locked and so not waited for there.
    std::uint64_t settle() override {
        GateLock lock(mutex_);
        const auto own = held_.find(std::this_thread::get_id());
        if (own == held_.end()) return 0;
        const std::uint64_t through = own->second;
        held_.erase(own);
        return through;
    }

private:
    struct Line {
        std::string text;
        std::uint64_t room;
        std::uint64_t end;  // where it ends among the bytes taken since the start
        bool decision;
    };

    Appended take(std::string_view line, std::uint64_t room, bool decision) {
        GateLock lock(mutex_);
        const std::uint64_t before = measured_ + pendingBytes_;
        if (fd_ >= 0 && before + line.size() > room) return {false, before};
        taken_ += line.size();
        pendingBytes_ += line.size();
        pending_.push_back({std::string(line), room, taken_, decision});
        const std::optional<std::uint64_t> after = fd_ >= 0 ? std::optional<std::uint64_t>(before + line.size()) : std::nullopt;
        // One that admits addresses is taken under the gate's lock: its
        // thread waits for it once its decision is settled.
        if (decision && logline::admitsAddresses(line)) {
            held_[std::this_thread::get_id()] = taken_;
            return {true, after, 0};
        }
        return {true, after, taken_};
    }

    // Whether every decision line up to `through` (a written position) is in the file.
    bool inFileLocked(std::uint64_t through) const GATE_REQUIRES(mutex_) { return !firstLost_ || *firstLost_ > through; }

    // As the one thread that writes: writes what is taken until nothing is
    // left, with the lock let go while it measures and writes.
    void writeAsWriterLocked() GATE_REQUIRES(mutex_) {
        writing_ = true;
        while (!pending_.empty()) {
            std::vector<Line> batch;
            batch.swap(pending_);
            bool closed = closed_;
            mutex_.unlock();
            std::optional<std::uint64_t> size;
            if (fd_ >= 0) {
                struct stat info {};
                if (::fstat(fd_, &info) == 0) size = static_cast<std::uint64_t>(info.st_size);
            }
            std::string bytes;
            std::vector<std::size_t> ends(batch.size(), std::string::npos);  // of each line in `bytes`, when there
            for (std::size_t i = 0; i < batch.size(); ++i) {
                const Line& line = batch[i];
                const bool fits = fd_ < 0 || (size && !(line.decision && closed) &&
                                              *size + bytes.size() + line.text.size() <= line.room);
                if (!fits) {
                    // No decision after one left out: the log takes none more.
                    closed = closed || line.decision;
                    continue;
                }
                bytes += line.text;
                ends[i] = bytes.size();
            }
            const int target = fd_ >= 0 ? fd_ : STDERR_FILENO;
            std::size_t written = 0;
            while (written < bytes.size()) {
                const ssize_t n = write_(target, bytes.data() + written, bytes.size() - written);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                written += static_cast<std::size_t>(n);
            }
            mutex_.lock();
            if (fd_ >= 0) {
                if (size) measured_ = *size + written;
                for (std::size_t i = 0; i < batch.size() && !firstLost_; ++i) {
                    if (batch[i].decision && (ends[i] == std::string::npos || ends[i] > written)) firstLost_ = batch[i].end;
                }
                // A write that failed (or a file that could not be measured) closes the log for decisions.
                closed_ = closed || !size || written < bytes.size();
            }
            for (const Line& line : batch) pendingBytes_ -= line.text.size();
            done_ = batch.back().end;
            written_.notify_all();
        }
        writing_ = false;
        written_.notify_all();
    }

    const int fd_;
    const LogWriteCall write_;
    GateMutex mutex_;
    // A batch was written, or the writer stopped.
    std::condition_variable_any written_;
    std::uint64_t measured_ GATE_GUARDED_BY(mutex_);          // the file's size after the last write
    std::uint64_t pendingBytes_ GATE_GUARDED_BY(mutex_) = 0;  // taken, not written yet
    std::uint64_t taken_ GATE_GUARDED_BY(mutex_) = 0;         // bytes of lines taken since the start
    std::uint64_t done_ GATE_GUARDED_BY(mutex_) = 0;          // of them, written or left out
    std::vector<Line> pending_ GATE_GUARDED_BY(mutex_);
    bool writing_ GATE_GUARDED_BY(mutex_) = false;
    // Where the first decision line not written ends.
    std::optional<std::uint64_t> firstLost_ GATE_GUARDED_BY(mutex_);
    // No decision line is written any more.
    bool closed_ GATE_GUARDED_BY(mutex_) = false;
    // Where each thread's last decision line that admits addresses ends, until it is settled.
    std::map<std::thread::id, std::uint64_t> held_ GATE_GUARDED_BY(mutex_);
};

}  // namespace

std::variant<GateLoggerPtr, SystemError> GateLogger::open(const std::optional<std::string>& path,
                                                          const GateClocks& clocks, GateLogLimits limits,
                                                          LogWriteCall write) {
    if (!path) return GateLoggerPtr(new GateLogger(std::make_unique<FileSink>(-1, 0, std::move(write)), 0, clocks, limits));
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
    return GateLoggerPtr(new GateLogger(std::make_unique<FileSink>(fd, size, std::move(write)), size, clocks, limits));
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

bool GateLogger::writeLocked(std::string_view lineText, std::uint64_t limit, bool decision) {
    std::string line = formatTime(clocks_.wallSecondsSinceEpoch());
    line += ' ';
    line += lineText;
    // One line whatever a value held: a line feed inside would start a line the gate never wrote.
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += '\n';
    const std::uint64_t room = limit > reserved_ ? limit - reserved_ : 0;
    const DecisionLogSink::Appended appended = decision ? sink_->appendDecision(line, room) : sink_->append(line, room);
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
    sink_->deliver(0);
    // A file that something else grew past the notes' part, as its lines
    // were written, takes no note more (and the line that says so goes now).
    if (!toFile_ || sink_->onlyWriter()) return;
    {
        GateLock lock(mutex_);
        if (notesEnded_) return;
        measureLocked();
        if (size_ + reserved_ <= notesLimit()) return;
        endNotesLocked();
        through_ = 0;
    }
    sink_->deliver(0);
}

void GateLogger::writeNoteLocked(NoteKind kind, std::string_view source, std::string_view lineText) {
    rollWindowLocked(clocks_.monotonicNow());
    measureLocked();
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
        written = writeLocked(lineText, decisionsLimit(), true) || !toFile_;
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
    return written && answeredFor(sent(through));
}

bool GateLogger::answeredFor(bool delivered) {
    if (delivered) return true;
    {
        GateLock lock(mutex_);
        // Where the file stands now, which another writer may have grown.
        measureLocked();
        closeForDecisionsLocked();
        through_ = 0;
    }
    // Its last line, when it is due: sent now, or by whoever sends already.
    sink_->deliver(0);
    return false;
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

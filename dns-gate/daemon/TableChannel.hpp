#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "dns-gate/daemon/DecisionLogSink.hpp"
#include "dns-gate/daemon/PFTableUpdater.hpp"
#include "dns-gate/daemon/Sockets.hpp"
#include "dns-gate/logic/GateMutex.hpp"

namespace vesk::dnsgate {

// The gate's table updates through a root side it inherited a channel to
// (option "--table-channel"), in place of a pfctl run per update: a gate that
// holds no right over the packet filter asks, and the root side changes only
// the session's own sets, each request as one transaction. On the channel a
// message is a 4-byte big-endian length and that many bytes of text; a
// request is "batch <n>\n" and one line per change,
// "<add|delete|replace> <table>[ <address>]...", and its reply
// "<n> applied", "<n> failed <why>" or "<n> refused <why>".
//
// The same channel carries the decision log's lines (option
// "--log-to-table-channel") to the root side, which holds the log file: a
// request "log <n> <room>\n" and the line, or no line to learn the log's
// size; its reply "<n> logged <size>" once the line is in the file, "<n> full
// <size>" when the log would hold more than <room> bytes with it (nothing is
// written), or "<n> failed <why>". Lines and updates share one order. Once
// the root side has given the log's size, a line goes without waiting for
// its answer: only the root side writes the log, so the gate knows where it
// stands and whether a line fits. The answers are taken as they come, each
// size given correcting the gate's count; after a line that is not in the
// file the root side adds no address any more, so nothing a decision admits
// is applied without its line, and after a failed one the gate sends no line
// or update. No lock is held through a system call: lines are taken into
// memory under the lock, and whichever thread needs them sent sends what has
// piled up, unless another is sending it already (no hand-over between
// threads while the channel is quiet). A caller that waits for a reply reads
// the channel itself with the lock let go (or, when another thread reads
// already, waits for it to hand the reading on), and a sender takes the
// answers that have come meanwhile. The answers to lines that nobody waits
// for (a decision that needed no update) a reader thread takes as they come,
// when no other thread reads, and it reads on a slice past the last of them,
// so that a steady stream of such lines wakes it only for their answers (a
// reply awaited meanwhile is handed on by it): each corrects the gate's count, and a line the
// log had no room for closes it, whether or not another decision follows,
// while an update's reply wakes no second thread. No thread
// that may not wait (an event loop) waits for room in the channel: what a
// full channel does not take a writer thread sends as room comes, asleep
// otherwise, and such a thread's answer waits for its line on a worker.
class TableChannel {
public:
    struct Change {
        std::string operation;  // "add", "delete" or "replace"
        std::string table;
        AddressList addresses;
    };

    // The longest line the root side appends (it refuses a longer one, and
    // ends): far beyond a decision's, which names at most a TCP answer's
    // addresses.
    static constexpr std::size_t kLongestLogLine = 256u << 10;

    explicit TableChannel(FileDescriptor channel, std::chrono::milliseconds runLimit = PFTableUpdater::kDefaultRunLimit);
    ~TableChannel();
    TableChannel(const TableChannel&) = delete;
    TableChannel& operator=(const TableChannel&) = delete;

    // All the changes in one transaction, or none of them: pfUpdateFailure when
    // the root side took none, or the request could not be sent and answered
    // within the run limit, the system error when the channel cannot be used.
    // No lock is held while it waits for the root side: lines and answers of
    // other threads go on meanwhile.
    Result<void, PFUpdateError> apply(const std::vector<Change>& changes) GATE_EXCLUDES(mutex_);
    // Appends `line` (ending in its one line feed; empty: none) to the root
    // side's log when the log holds at most `room` bytes with it. The first
    // request, and every one without a line, waits for its answer (not
    // written when the root side did not say so within the run limit); once
    // the log's size is known, a line that fits is counted written and taken
    // to be sent, with no system call: a decision that admits addresses
    // (an "action=allowed" line) is held for the update that adds them, or
    // for settleHeld; any other goes by deliver (its `through`). One that
    // does not fit is not taken. A line the root side would refuse is not
    // taken; after an answer that a line was not written, nothing is.
    DecisionLogSink::Appended appendToLog(std::string_view line, std::uint64_t room) GATE_EXCLUDES(mutex_);
    // Where the log stands with every line taken so far, as the answers read
    // so far correct it (nothing is read for it); none until the root side
    // has given it once.
    std::optional<std::uint64_t> logSize() GATE_EXCLUDES(mutex_);
    // Sends what is taken, up to `through` (UINT64_MAX: all of it), and
    // returns once it is sent (false: it could not be); with 0, sends what
    // the channel takes without waiting for room, unless another thread is
    // sending, which then sends it too, and returns at once. What a full
    // channel did not take the writer sends as soon as there is room.
    bool deliver(std::uint64_t through) GATE_EXCLUDES(mutex_);
    // As deliver, never waiting for room (nor for a thread that waits for
    // it): 0 once everything up to `through` is sent, else `through`.
    std::uint64_t offer(std::uint64_t through) GATE_EXCLUDES(mutex_);
    // Takes the lines of this thread's decisions that are still held for the
    // additions they name (an update brought none of them) to be sent, and
    // returns where they end (0: none): once that is delivered, its
    // decisions are settled, and their answers go out after their lines.
    std::uint64_t settleHeld() GATE_EXCLUDES(mutex_);

private:
    // Puts "<kind> <id>" and `rest` after what is unsent: its id.
    std::uint64_t queueLocked(std::string_view kind, std::string_view rest) GATE_REQUIRES(mutex_);
    // Puts a request whose reply is awaited after what is unsent: its id.
    std::uint64_t queueAwaitedLocked(std::string_view kind, std::string_view rest) GATE_REQUIRES(mutex_);
    // Returns once everything taken up to `through` is sent, sending it
    // itself when no other thread is (the lock let go while it sends):
    // false when the channel failed or the deadline passed.
    bool deliverLocked(std::uint64_t through, std::chrono::steady_clock::time_point deadline) GATE_REQUIRES(mutex_);
    // As the one thread that sends: sends what is taken until nothing is
    // left, so that lines that pile up meanwhile go in one send. With
    // `mayWait`, waits for room until the deadline; without, leaves what a
    // full channel did not take to the writer.
    bool sendAsSenderLocked(std::chrono::steady_clock::time_point deadline, bool mayWait) GATE_REQUIRES(mutex_);
    // The writer: asleep until a sender that may not wait found the channel
    // full, then sends the rest as room comes.
    void writeLoop() GATE_EXCLUDES(mutex_);
    // The reply to `id` (queued by queueAwaitedLocked), waited for until the
    // deadline with the lock let go, as the reader takes it.
    Result<std::string, PFUpdateError> awaitLocked(std::uint64_t id, std::chrono::steady_clock::time_point deadline)
        GATE_REQUIRES(mutex_);
    // Takes every whole reply off what was received: answers of lines sent
    // ahead correct the count, awaited replies are kept for their waiters.
    // False when one is no reply of the root side's.
    bool takeRepliesLocked() GATE_REQUIRES(mutex_);
    // The channel failed: nothing more is sent, and no line is counted written.
    void failLocked(PFUpdateError why) GATE_REQUIRES(mutex_);
    // As the one thread that reads: takes what the root side has answered,
    // with the lock let go while it reads; with `wait`, waits for it until
    // the deadline.
    void readAsReaderLocked(std::chrono::steady_clock::time_point deadline, bool wait) GATE_REQUIRES(mutex_);
    // Whether answers of the root side's are still to come.
    bool answersDueLocked() const GATE_REQUIRES(mutex_);
    // The reader: asleep until a line is on its way whose answer no thread
    // waits for, then reads until those answers have come (unless another
    // thread reads), so that the count is corrected as each comes, whether
    // or not another decision follows.
    void readLoop() GATE_EXCLUDES(mutex_);
    // Wakes the reader when answers nobody waits for are due and nobody reads.
    void wakeReaderWhenDueLocked() GATE_REQUIRES(mutex_);

    // A line of the gate's own that names what a table written whole again gets.
    static std::string republishedLine(const std::string& table, const AddressList& addresses);

    // A decision line that names addresses, held until the update that adds
    // them carries it, or until its decision is settled.
    struct Held {
        std::string line;
        std::uint64_t room = 0;
        std::set<std::string, std::less<>> named;
        std::thread::id owner;
    };

    GateMutex mutex_;
    // Something was sent or received, or the channel failed.
    std::condition_variable_any changed_;
    const FileDescriptor channel_;
    const std::chrono::milliseconds runLimit_;
    std::uint64_t nextID_ GATE_GUARDED_BY(mutex_) = 1;
    std::string received_ GATE_GUARDED_BY(mutex_);  // bytes of replies not taken yet
    std::string unsent_ GATE_GUARDED_BY(mutex_);    // bytes of requests not sent yet
    // Bytes of requests taken and sent since the start: a request taken
    // while `queued_` was n is sent once `sent_` reaches n.
    std::uint64_t queued_ GATE_GUARDED_BY(mutex_) = 0;
    std::uint64_t sent_ GATE_GUARDED_BY(mutex_) = 0;
    bool sending_ GATE_GUARDED_BY(mutex_) = false;  // a thread sends, with the lock let go
    bool failed_ GATE_GUARDED_BY(mutex_) = false;   // the channel cannot be used any more
    PFUpdateError failure_ GATE_GUARDED_BY(mutex_);  // why
    // The requests whose replies are awaited, each reply once it came.
    std::map<std::uint64_t, std::optional<std::string>> awaited_ GATE_GUARDED_BY(mutex_);
    // The log's size with every line sent so far, once the root side gave it.
    std::optional<std::uint64_t> logSize_ GATE_GUARDED_BY(mutex_);
    // The lines sent without waiting whose answers are still to come, in
    // order: each one's id and length.
    std::deque<std::pair<std::uint64_t, std::uint64_t>> linesAhead_ GATE_GUARDED_BY(mutex_);
    // Puts a line on linesAhead_, and keeps the reader reading a slice past its answer.
    void lineAheadLocked(std::uint64_t id, std::uint64_t bytes) GATE_REQUIRES(mutex_);
    std::chrono::steady_clock::time_point lingerUntil_ GATE_GUARDED_BY(mutex_);
    // Whether the reader has answers to take, or reads on past the last.
    bool readerDueLocked() const GATE_REQUIRES(mutex_);
    std::deque<Held> held_ GATE_GUARDED_BY(mutex_);
    std::uint64_t heldBytes_ GATE_GUARDED_BY(mutex_) = 0;  // counted in logSize_, not sent yet
    // The most room a line was given: what was counted in it covers every held line.
    std::uint64_t latestRoom_ GATE_GUARDED_BY(mutex_) = 0;
    // A line was not written: no line or update is sent any more.
    bool logFailed_ GATE_GUARDED_BY(mutex_) = false;
    bool reading_ GATE_GUARDED_BY(mutex_) = false;  // a thread reads, with the lock let go
    // The longest a waiting read sleeps before it looks at its deadline again.
    static constexpr std::chrono::milliseconds kLongestReadSlice{100};
    // Whether a waiting read wakes by itself (the channel's receive timeout is set).
    const bool timedReads_;
    // The channel was full: what is unsent waits for room.
    bool stalled_ GATE_GUARDED_BY(mutex_) = false;
    bool ending_ GATE_GUARDED_BY(mutex_) = false;
    std::condition_variable_any writerWake_;
    std::condition_variable_any readerWake_;
    // Last: started once everything it uses is there.
    std::thread writer_;
    std::thread reader_;
};
using TableChannelPtr = std::shared_ptr<TableChannel>;

// The main table through the channel: an update's additions and deletions in one transaction.
class ChannelTableUpdater final : public PFTableUpdating {
public:
    ChannelTableUpdater(TableChannelPtr channel, std::string table);
    Result<void, PFUpdateError> replace(const AddressList& addresses) override;
    Result<void, PFUpdateError> update(const TableChanges& changes) override;

private:
    TableChannelPtr channel_;
    std::string table_;
};

// The service tables through the channel: every table of a call in one transaction.
class ChannelBatchTableUpdater final : public PFTableBatchUpdating {
public:
    explicit ChannelBatchTableUpdater(TableChannelPtr channel);
    Result<void, PFUpdateError> replace(const AddressesByTable& addressesByTable) override;
    Result<void, PFUpdateError> update(const ChangesByTable& changesByTable) override;

private:
    TableChannelPtr channel_;
};

// The decision log the root side keeps, through the channel.
class ChannelLogSink final : public DecisionLogSink {
public:
    explicit ChannelLogSink(TableChannelPtr channel);
    bool isFile() const override { return true; }
    std::optional<std::uint64_t> size() override;
    Appended append(std::string_view line, std::uint64_t room) override;
    std::uint64_t settle() override;
    bool onlyWriter() const override { return true; }
    bool deliver(std::uint64_t through) override;
    std::uint64_t offer(std::uint64_t through) override;

private:
    TableChannelPtr channel_;
};

}  // namespace vesk::dnsgate

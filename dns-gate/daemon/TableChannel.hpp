#pragma once

#include <chrono>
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
// or update.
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

    // All the changes in one transaction, or none of them: pfUpdateFailure when
    // the root side took none, or the request could not be sent and answered
    // within the run limit, the system error when the channel cannot be used.
    Result<void, PFUpdateError> apply(const std::vector<Change>& changes) GATE_EXCLUDES(mutex_);
    // Appends `line` (ending in its one line feed; empty: none) to the root
    // side's log when the log holds at most `room` bytes with it. The first
    // request, and every one without a line, waits for its answer (not
    // written when the root side did not say so within the run limit); once
    // the log's size is known, a line that fits is sent and counted written
    // without waiting, and one that does not is not sent. A line the root
    // side would refuse is not sent; after an answer that a line was not
    // written, nothing is.
    DecisionLogSink::Appended appendToLog(std::string_view line, std::uint64_t room) GATE_EXCLUDES(mutex_);
    // Where the log stands with every line sent so far, as the answers taken
    // so far correct it (nothing waits for more); none until the root side
    // has given it once.
    std::optional<std::uint64_t> logSize() GATE_EXCLUDES(mutex_);
    // Sends the lines of this thread's decisions that are still held for the
    // additions they name (an update brought none of them): its decisions
    // are settled, and their answers go out after their lines.
    void settleHeld() GATE_EXCLUDES(mutex_);

private:
    // Sends "<kind> <id>" and `rest` as one request and waits for its reply:
    // the reply's text after its id.
    Result<std::string, PFUpdateError> exchangeLocked(std::string_view kind, std::string_view rest) GATE_REQUIRES(mutex_);
    // Puts "<kind> <id>" and `rest` after what is unsent: its id.
    std::uint64_t queueLocked(std::string_view kind, std::string_view rest) GATE_REQUIRES(mutex_);
    // The replies received so far, without waiting for more: false when the channel failed.
    bool takeArrivedLocked() GATE_REQUIRES(mutex_);
    // Takes one whole reply off what was received, when there is one: the
    // answer to a line sent ahead is judged and passed over.
    Result<std::optional<std::string>, PFUpdateError> nextReplyLocked() GATE_REQUIRES(mutex_);
    // Sends what is unsent by the deadline; what is left stays for the next request.
    Result<void, PFUpdateError> sendLocked(std::chrono::steady_clock::time_point deadline) GATE_REQUIRES(mutex_);
    Result<std::string, PFUpdateError> awaitReply(std::uint64_t id, std::chrono::steady_clock::time_point deadline)
        GATE_REQUIRES(mutex_);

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
    const FileDescriptor channel_;
    const std::chrono::milliseconds runLimit_;
    std::uint64_t nextID_ GATE_GUARDED_BY(mutex_) = 1;
    std::string received_ GATE_GUARDED_BY(mutex_);  // bytes of replies not taken yet
    std::string unsent_ GATE_GUARDED_BY(mutex_);    // bytes of requests not sent yet
    // The log's size with every line sent so far, once the root side gave it.
    std::optional<std::uint64_t> logSize_ GATE_GUARDED_BY(mutex_);
    // The lines sent without waiting whose answers are still to come, in
    // order: each one's id and length.
    std::deque<std::pair<std::uint64_t, std::uint64_t>> linesAhead_ GATE_GUARDED_BY(mutex_);
    std::deque<Held> held_ GATE_GUARDED_BY(mutex_);
    std::uint64_t heldBytes_ GATE_GUARDED_BY(mutex_) = 0;  // counted in logSize_, not sent yet
    // The most room a line was given: what was counted in it covers every held line.
    std::uint64_t latestRoom_ GATE_GUARDED_BY(mutex_) = 0;
    // A line was not written: no line or update is sent any more.
    bool logFailed_ GATE_GUARDED_BY(mutex_) = false;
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
    void settle() override;

private:
    TableChannelPtr channel_;
};

}  // namespace vesk::dnsgate

#include "dns-gate/daemon/TableChannel.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <map>
#include <thread>

#include "dns-gate/daemon/DecisionLogLines.hpp"
#include "dns-gate/daemon/GateLogger.hpp"
#include "dns-gate/daemon/RuntimeError.hpp"
#include "dns-gate/daemon/SystemError.hpp"

namespace vesk::dnsgate {

namespace {

// A reply longer than this is no reply of the root side's.
constexpr std::uint32_t kLongestReply = 4096;

PFUpdateError updateFailure() { return PFUpdateError{RuntimeError::pfUpdateFailure().rendered()}; }
PFUpdateError channelFailure(const char* doing) { return PFUpdateError{SystemError::fromErrno(doing).rendered()}; }

void appendLine(std::string& text, const std::string& operation, const std::string& table, const AddressList& addresses) {
    text += operation + " " + table;
    for (const std::string& address : addresses) text += " " + address;
    text += '\n';
}

// Deletions first: a set at its size in the kernel takes an addition in the
// same transaction only once the deletions have made room.
void appendChanges(std::vector<TableChannel::Change>& changes, const std::string& table, const TableChanges& change) {
    if (!change.deletions.empty()) changes.push_back({"delete", table, change.deletions});
    if (!change.additions.empty()) changes.push_back({"add", table, change.additions});
}

// A log request's answer, "logged <size>" or "full <size>".
struct LogAnswer {
    bool logged = false;
    std::uint64_t size = 0;
};

std::optional<LogAnswer> logAnswer(std::string_view text) {
    const bool logged = text.starts_with("logged ");
    if (!logged && !text.starts_with("full ")) return std::nullopt;
    const std::string_view number = text.substr(text.find(' ') + 1);
    std::uint64_t size = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), size);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return LogAnswer{logged, size};
}

// The addresses an allowed line names in its "addresses=" field.
std::vector<std::string> allowedAddresses(std::string_view line) {
    std::vector<std::string> named;
    const std::size_t at = line.find(" addresses=");
    if (!logline::admitsAddresses(line) || at == std::string_view::npos) return named;
    std::string_view list = line.substr(at + 11);
    list = list.substr(0, std::min(list.find(' '), list.find('\n')));
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (comma != 0) named.emplace_back(list.substr(0, comma));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return named;
}

}  // namespace

TableChannel::TableChannel(FileDescriptor channel, std::chrono::milliseconds runLimit)
    : channel_(std::move(channel)),
      runLimit_(runLimit),
      // A waiting read wakes at least this often, to see its deadline.
      timedReads_(setSocketTimeouts(channel_.get(), kLongestReadSlice, true, false)),
      writer_([this] { writeLoop(); }),
      reader_([this] { readLoop(); }) {}

TableChannel::~TableChannel() {
    {
        GateLock lock(mutex_);
        ending_ = true;
    }
    writerWake_.notify_all();
    readerWake_.notify_all();
    writer_.join();
    reader_.join();
}

void TableChannel::readLoop() {
    GateLock lock(mutex_);
    while (true) {
        while (!ending_ && (failed_ || reading_ || !readerDueLocked())) readerWake_.wait(mutex_);
        if (ending_) return;
        // A slice at a time, so that the end is seen. Once the lines' answers
        // are in, it reads on a while yet: the next line of a steady stream
        // then wakes no thread, and its answer only this one.
        readAsReaderLocked(std::chrono::steady_clock::now() + kLongestReadSlice, true);
    }
}

bool TableChannel::readerDueLocked() const {
    return !linesAhead_.empty() || std::chrono::steady_clock::now() < lingerUntil_;
}

void TableChannel::lineAheadLocked(std::uint64_t id, std::uint64_t bytes) {
    linesAhead_.emplace_back(id, bytes);
    lingerUntil_ = std::chrono::steady_clock::now() + kLongestReadSlice;
    wakeReaderWhenDueLocked();
}

void TableChannel::wakeReaderWhenDueLocked() {
    if (!reading_ && !failed_ && !linesAhead_.empty()) readerWake_.notify_one();
}

void TableChannel::writeLoop() {
    GateLock lock(mutex_);
    while (true) {
        while (!ending_ && !(stalled_ && !sending_ && !failed_ && !unsent_.empty())) writerWake_.wait(mutex_);
        if (ending_) return;
        // A line not sent within the run limit may never be: no line or
        // update is sent any more.
        if (!sendAsSenderLocked(std::chrono::steady_clock::now() + runLimit_, true)) logFailed_ = true;
    }
}

bool TableChannel::answersDueLocked() const {
    if (!linesAhead_.empty()) return true;
    return std::any_of(awaited_.begin(), awaited_.end(), [](const auto& item) { return !item.second; });
}

void TableChannel::readAsReaderLocked(std::chrono::steady_clock::time_point deadline, bool wait) {
    reading_ = true;
    mutex_.unlock();
    char buffer[16384];
    ssize_t got = -1;
    while (true) {
        if (wait && !timedReads_) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd descriptor{channel_.get(), POLLIN, 0};
            if (left.count() <= 0 || (::poll(&descriptor, 1, static_cast<int>(left.count())) == 0)) {
                errno = EAGAIN;
                break;
            }
        }
        got = ::recv(channel_.get(), buffer, sizeof buffer, wait && timedReads_ ? 0 : MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        // A slice of the wait has passed with nothing come.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait && std::chrono::steady_clock::now() < deadline) {
            continue;
        }
        break;
    }
    const int error = got == 0 ? EPIPE : errno;
    mutex_.lock();
    reading_ = false;
    wakeReaderWhenDueLocked();
    if (got > 0) {
        received_.append(buffer, static_cast<std::size_t>(got));
        if (!takeRepliesLocked()) {
            errno = EPROTO;
            failLocked(channelFailure("cannot read the table channel"));
        }
    } else if (got == 0 || (error != EAGAIN && error != EWOULDBLOCK)) {
        // The root side has ended: a line sent ahead may not be in the file.
        errno = error;
        failLocked(channelFailure(got == 0 ? "cannot send to the table channel" : "cannot read the table channel"));
    }
    changed_.notify_all();
}

Result<void, PFUpdateError> TableChannel::apply(const std::vector<Change>& changes) {
    if (changes.empty()) return Result<void, PFUpdateError>::success();
    GateLock lock(mutex_);
    // After a line the root side did not write it applies nothing more.
    if (logFailed_) return updateFailure();
    // The deletions (and emptied tables) as one request; each addition in one
    // message with the first held decision line that names it; what no held
    // line names (a table written whole again after a failed update) with a
    // line of its own that names it.
    std::string removals = "\n";
    std::vector<std::pair<std::size_t, std::string>> justified;  // held line, its change lines
    std::map<std::string, AddressList> unnamed;
    for (const Change& change : changes) {
        if (change.operation == "delete" || change.addresses.empty()) {
            appendLine(removals, change.operation, change.table, change.addresses);
            continue;
        }
        if (change.operation == "replace") {
            appendLine(removals, "replace", change.table, {});
            unnamed[change.table].insert(unnamed[change.table].end(), change.addresses.begin(), change.addresses.end());
            continue;
        }
        std::map<std::size_t, AddressList> byLine;
        for (const std::string& address : change.addresses) {
            std::size_t line = 0;
            while (line < held_.size() && !held_[line].named.contains(address)) ++line;
            if (line < held_.size()) byLine[line].push_back(address);
            else unnamed[change.table].push_back(address);
        }
        for (const auto& [line, addresses] : byLine) {
            auto at = std::find_if(justified.begin(), justified.end(), [&](const auto& item) { return item.first == line; });
            if (at == justified.end()) at = justified.insert(justified.end(), {line, std::string()});
            appendLine(at->second, "add", change.table, addresses);
        }
    }
    std::vector<std::pair<std::string, std::string>> republished;  // a line of the gate's own, its change lines
    std::uint64_t republishedBytes = 0;
    for (const auto& [table, addresses] : unnamed) {
        std::string lines;
        appendLine(lines, "add", table, addresses);
        republished.emplace_back(republishedLine(table, addresses), std::move(lines));
        republishedBytes += republished.back().first.size();
    }
    if (!republished.empty() && (!logSize_ || *logSize_ + republishedBytes > latestRoom_)) return updateFailure();
    const auto deadline = std::chrono::steady_clock::now() + runLimit_;
    std::vector<std::pair<std::uint64_t, bool>> ids;  // each request's, and whether it carries a line
    if (removals.size() > 1) ids.emplace_back(queueAwaitedLocked("batch", removals), false);
    // In the order the lines were held, then the lines of their own.
    std::sort(justified.begin(), justified.end());
    for (const auto& [line, lines] : justified) {
        const Held& decision = held_[line];
        ids.emplace_back(queueAwaitedLocked("log", " " + std::to_string(std::max(decision.room, latestRoom_)) + "\n" + decision.line + lines),
                         true);
        heldBytes_ -= decision.line.size();
    }
    for (auto line = justified.rbegin(); line != justified.rend(); ++line) held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(line->first));
    for (const auto& [line, lines] : republished) {
        *logSize_ += line.size();
        ids.emplace_back(queueAwaitedLocked("log", " " + std::to_string(latestRoom_) + "\n" + line + lines), true);
    }
    if (!deliverLocked(queued_, deadline)) {
        for (const auto& [id, carriesLine] : ids) awaited_.erase(id);
        return failed_ ? failure_ : updateFailure();
    }
    bool applied = true;
    for (const auto& [id, carriesLine] : ids) {
        auto reply = awaitLocked(id, deadline);
        if (!reply) {
            for (const auto& [left, carries] : ids) awaited_.erase(left);
            return reply.error();
        }
        if (*reply == "applied") continue;
        if (carriesLine && reply->starts_with("logged ")) {
            applied = applied && reply->ends_with(" applied");
            continue;
        }
        // A line not written: no line or update is sent any more.
        if (carriesLine) logFailed_ = true;
        applied = false;
    }
    if (applied) return Result<void, PFUpdateError>::success();
    return updateFailure();
}

std::string TableChannel::republishedLine(const std::string& table, const AddressList& addresses) {
    std::string line = GateLogger::formatTime(systemClocks().wallSecondsSinceEpoch()) + " event=tables action=republished table=" + table +
                       " addresses=";
    for (std::size_t i = 0; i < addresses.size(); ++i) line += (i > 0 ? "," : "") + addresses[i];
    return line + "\n";
}

std::uint64_t TableChannel::settleHeld() {
    GateLock lock(mutex_);
    const std::thread::id self = std::this_thread::get_id();
    bool queued = false;
    for (auto line = held_.begin(); line != held_.end();) {
        if (line->owner != self) {
            ++line;
            continue;
        }
        heldBytes_ -= line->line.size();
        // Its room was counted with every line sent since.
        if (!logFailed_) {
            const std::uint64_t id = queueLocked("log", " " + std::to_string(std::max(line->room, latestRoom_)) + "\n" + line->line);
            lineAheadLocked(id, line->line.size());
            queued = true;
        }
        line = held_.erase(line);
    }
    // A decision whose line an update carried has it sent already.
    return queued ? queued_ : 0;
}

bool TableChannel::deliver(std::uint64_t through) {
    GateLock lock(mutex_);
    // A line not sent within the run limit may never be: no line or update
    // is sent any more.
    if (deliverLocked(through, std::chrono::steady_clock::now() + runLimit_)) return true;
    logFailed_ = true;
    return false;
}

std::uint64_t TableChannel::offer(std::uint64_t through) {
    GateLock lock(mutex_);
    through = std::min(through, queued_);
    while (sent_ < through && !failed_ && !stalled_) {
        if (!sending_) {
            (void)sendAsSenderLocked(std::chrono::steady_clock::now() + runLimit_, false);
            continue;
        }
        // Another thread sends without waiting for room, or says it waits.
        changed_.wait(mutex_);
    }
    return sent_ >= through ? 0 : through;
}

DecisionLogSink::Appended TableChannel::appendToLog(std::string_view line, std::uint64_t room) {
    // A line the root side would refuse ends the session: it is not asked.
    if (line.size() > kLongestLogLine || (!line.empty() && line.find('\n') != line.size() - 1)) return {};
    GateLock lock(mutex_);
    if (logFailed_) return {};
    const std::string rest = " " + std::to_string(room) + "\n" + std::string(line);
    if (line.empty() || !logSize_) {
        const auto deadline = std::chrono::steady_clock::now() + runLimit_;
        const std::uint64_t id = queueAwaitedLocked("log", rest);
        auto reply = deliverLocked(queued_, deadline) ? awaitLocked(id, deadline) : Result<std::string, PFUpdateError>(updateFailure());
        awaited_.erase(id);
        const std::optional<LogAnswer> answer = reply ? logAnswer(*reply) : std::nullopt;
        // After a line whose fate is not known no line or update is sent.
        if (!line.empty() && !answer) logFailed_ = true;
        if (!answer) return {};
        // With what was taken meanwhile.
        std::uint64_t size = answer->size + heldBytes_;
        for (const auto& ahead : linesAhead_) size += ahead.second;
        logSize_ = size;
        return {answer->logged, logSize_};
    }
    if (*logSize_ + line.size() > room) return {false, logSize_};
    latestRoom_ = std::max(latestRoom_, room);
    // A decision that admits addresses waits for the update that adds
    // them, to go in one message with them, or for its decision to be settled.
    if (logline::admitsAddresses(line)) {
        const std::vector<std::string> named = allowedAddresses(line);
        held_.push_back({std::string(line), room, {named.begin(), named.end()}, std::this_thread::get_id()});
        heldBytes_ += line.size();
        *logSize_ += line.size();
        return {true, logSize_};
    }
    const std::uint64_t id = queueLocked("log", rest);
    lineAheadLocked(id, line.size());
    *logSize_ += line.size();
    return {true, logSize_, queued_};
}

std::optional<std::uint64_t> TableChannel::logSize() {
    GateLock lock(mutex_);
    if (!reading_ && !failed_ && answersDueLocked()) readAsReaderLocked(std::chrono::steady_clock::now(), false);
    return logSize_;
}

std::uint64_t TableChannel::queueLocked(std::string_view kind, std::string_view rest) {
    const std::uint64_t id = nextID_++;
    std::string text = std::string(kind) + " " + std::to_string(id);
    text += rest;
    const auto size = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) unsent_ += static_cast<char>((size >> (24 - 8 * i)) & 0xFF);
    unsent_ += text;
    queued_ += 4 + text.size();
    return id;
}

std::uint64_t TableChannel::queueAwaitedLocked(std::string_view kind, std::string_view rest) {
    const std::uint64_t id = queueLocked(kind, rest);
    awaited_.emplace(id, std::nullopt);
    return id;
}

bool TableChannel::deliverLocked(std::uint64_t through, std::chrono::steady_clock::time_point deadline) {
    if (through == 0) {
        // Whoever sends now sends this too.
        return sending_ || failed_ || unsent_.empty() || sendAsSenderLocked(deadline, false);
    }
    through = std::min(through, queued_);
    while (sent_ < through) {
        if (failed_) return false;
        if (!sending_) {
            if (!sendAsSenderLocked(deadline, true)) return false;
            continue;
        }
        if (changed_.wait_until(mutex_, deadline) == std::cv_status::timeout && sent_ < through) return false;
    }
    return true;
}

bool TableChannel::sendAsSenderLocked(std::chrono::steady_clock::time_point deadline, bool mayWait) {
    sending_ = true;
    bool ok = true;
    PFUpdateError error;
    while (ok && !unsent_.empty()) {
        std::string bytes;
        bytes.swap(unsent_);
        std::size_t done = 0;
        bool late = false;
        bool full = false;
        // The sender also takes the answers that have come meanwhile, unless
        // a thread that waits for its own reads them already: so no reader
        // has to be woken for them, and the root side, whose answers would
        // otherwise fill the channel, always reads on.
        const bool reads = !reading_;
        if (reads) reading_ = true;
        std::string incoming;
        bool ended = false;
        int readError = 0;
        char buffer[4096];
        const auto takeWhatCame = [&] {
            while (true) {
                const ssize_t got = ::recv(channel_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
                if (got > 0) {
                    incoming.append(buffer, static_cast<std::size_t>(got));
                    if (static_cast<std::size_t>(got) == sizeof buffer) continue;
                    return;
                }
                if (got < 0 && errno == EINTR) continue;
                if (got == 0) ended = true;
                else if (errno != EAGAIN && errno != EWOULDBLOCK) readError = errno;
                return;
            }
        };
        mutex_.unlock();
        while (done < bytes.size()) {
            const ssize_t n = ::send(channel_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                if (n == 0) errno = EPIPE;
                ok = false;
                break;
            }
            // Full: the root side reads on once its answers are taken. A
            // thread that may not wait leaves the rest to the writer.
            if (!mayWait) {
                full = true;
                break;
            }
            // Those that may not wait stop waiting for this send.
            mutex_.lock();
            stalled_ = true;
            changed_.notify_all();
            mutex_.unlock();
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                late = true;
                break;
            }
            pollfd descriptor{channel_.get(), static_cast<short>(POLLOUT | (reads ? POLLIN : 0)), 0};
            if (::poll(&descriptor, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
                ok = false;
                break;
            }
            if (reads && (descriptor.revents & POLLIN) != 0) takeWhatCame();
        }
        if (!ok) error = channelFailure("cannot send to the table channel");
        if (reads && ok) takeWhatCame();
        mutex_.lock();
        sent_ += done;
        if (reads) {
            reading_ = false;
            wakeReaderWhenDueLocked();
            received_ += incoming;
            if (!takeRepliesLocked()) {
                errno = EPROTO;
                failLocked(channelFailure("cannot read the table channel"));
            } else if (ended || readError != 0) {
                errno = ended ? EPIPE : readError;
                failLocked(channelFailure(ended ? "cannot send to the table channel" : "cannot read the table channel"));
            }
        }
        // What the root side did not take (in time) goes first next time, so
        // that every message it reads is whole.
        if (late || full) {
            if (!failed_) unsent_.insert(0, bytes, done, std::string::npos);
            sending_ = false;
            if (full && !failed_) {
                stalled_ = true;
                writerWake_.notify_one();
            }
            changed_.notify_all();
            return full && !failed_;
        }
        changed_.notify_all();
    }
    sending_ = false;
    stalled_ = false;
    if (!ok) failLocked(error);
    if (failed_) ok = false;
    changed_.notify_all();
    return ok;
}

void TableChannel::failLocked(PFUpdateError why) {
    // A line taken may not be in the file: nothing more is sent.
    if (!failed_) failure_ = std::move(why);
    failed_ = true;
    logFailed_ = true;
    unsent_.clear();
    changed_.notify_all();
}

bool TableChannel::takeRepliesLocked() {
    while (received_.size() >= 4) {
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(received_[static_cast<std::size_t>(i)]);
        if (size > kLongestReply) {
            errno = EPROTO;
            return false;
        }
        if (received_.size() < 4 + std::size_t{size}) break;
        const std::string reply = received_.substr(4, size);
        received_.erase(0, 4 + std::size_t{size});
        const std::size_t space = reply.find(' ');
        std::uint64_t id = 0;
        if (space == std::string::npos) continue;
        const auto [end, error] = std::from_chars(reply.data(), reply.data() + space, id);
        if (error != std::errc() || end != reply.data() + space) continue;
        const std::string_view text = std::string_view(reply).substr(space + 1);
        if (!linesAhead_.empty() && linesAhead_.front().first == id) {
            linesAhead_.pop_front();
            const std::optional<LogAnswer> answer = logAnswer(text);
            if (!answer) {
                logFailed_ = true;
                continue;
            }
            // The size the root side gave, the lines held, and the lines sent after this one.
            std::uint64_t counted = answer->size + heldBytes_;
            for (const auto& ahead : linesAhead_) counted += ahead.second;
            logSize_ = counted;
            continue;
        }
        // One that nobody waits for any more (its request ran over its time) is passed over.
        if (auto waiting = awaited_.find(id); waiting != awaited_.end()) waiting->second = std::string(text);
    }
    return true;
}

Result<std::string, PFUpdateError> TableChannel::awaitLocked(std::uint64_t id, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        const auto waiting = awaited_.find(id);
        if (waiting != awaited_.end() && waiting->second) {
            std::string reply = std::move(*waiting->second);
            awaited_.erase(waiting);
            return reply;
        }
        if (failed_) return failure_;
        if (std::chrono::steady_clock::now() >= deadline) return updateFailure();
        // The thread that waits reads the answer itself, unless another
        // reads already (and then hands the reading on as it stops).
        if (!reading_) {
            readAsReaderLocked(deadline, true);
            continue;
        }
        (void)changed_.wait_until(mutex_, deadline);
    }
}

ChannelTableUpdater::ChannelTableUpdater(TableChannelPtr channel, std::string table)
    : channel_(std::move(channel)), table_(std::move(table)) {}

Result<void, PFUpdateError> ChannelTableUpdater::replace(const AddressList& addresses) {
    return channel_->apply({{"replace", table_, addresses}});
}

Result<void, PFUpdateError> ChannelTableUpdater::update(const TableChanges& changes) {
    std::vector<TableChannel::Change> batch;
    appendChanges(batch, table_, changes);
    return channel_->apply(batch);
}

ChannelBatchTableUpdater::ChannelBatchTableUpdater(TableChannelPtr channel) : channel_(std::move(channel)) {}

Result<void, PFUpdateError> ChannelBatchTableUpdater::replace(const AddressesByTable& addressesByTable) {
    std::vector<TableChannel::Change> batch;
    for (const auto& [table, addresses] : addressesByTable) batch.push_back({"replace", table, addresses});
    return channel_->apply(batch);
}

Result<void, PFUpdateError> ChannelBatchTableUpdater::update(const ChangesByTable& changesByTable) {
    std::vector<TableChannel::Change> batch;
    for (const auto& [table, changes] : changesByTable) appendChanges(batch, table, changes);
    return channel_->apply(batch);
}

ChannelLogSink::ChannelLogSink(TableChannelPtr channel) : channel_(std::move(channel)) {}

std::optional<std::uint64_t> ChannelLogSink::size() {
    // The root side is asked only until it has answered once.
    if (const std::optional<std::uint64_t> known = channel_->logSize()) return known;
    return channel_->appendToLog({}, 0).size;
}

DecisionLogSink::Appended ChannelLogSink::append(std::string_view line, std::uint64_t room) {
    return channel_->appendToLog(line, room);
}

std::uint64_t ChannelLogSink::settle() { return channel_->settleHeld(); }

bool ChannelLogSink::deliver(std::uint64_t through) { return channel_->deliver(through); }

std::uint64_t ChannelLogSink::offer(std::uint64_t through) { return channel_->offer(through); }

}  // namespace vesk::dnsgate

#include "dns-gate/daemon/TableChannel.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <map>
#include <thread>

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
    if (line.find(" action=allowed ") == std::string_view::npos || at == std::string_view::npos) return named;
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
    : channel_(std::move(channel)), runLimit_(runLimit) {}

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
    if (removals.size() > 1) ids.emplace_back(queueLocked("batch", removals), false);
    // In the order the lines were held, then the lines of their own.
    std::sort(justified.begin(), justified.end());
    for (const auto& [line, lines] : justified) {
        const Held& decision = held_[line];
        ids.emplace_back(queueLocked("log", " " + std::to_string(std::max(decision.room, latestRoom_)) + "\n" + decision.line + lines), true);
        heldBytes_ -= decision.line.size();
    }
    for (auto line = justified.rbegin(); line != justified.rend(); ++line) held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(line->first));
    for (const auto& [line, lines] : republished) {
        *logSize_ += line.size();
        ids.emplace_back(queueLocked("log", " " + std::to_string(latestRoom_) + "\n" + line + lines), true);
    }
    if (auto sent = sendLocked(deadline); !sent) return sent.error();
    bool applied = true;
    for (const auto& [id, carriesLine] : ids) {
        auto reply = awaitReply(id, deadline);
        if (!reply) return reply.error();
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

void TableChannel::settleHeld() {
    GateLock lock(mutex_);
    const std::thread::id self = std::this_thread::get_id();
    for (auto line = held_.begin(); line != held_.end();) {
        if (line->owner != self) {
            ++line;
            continue;
        }
        heldBytes_ -= line->line.size();
        // Its room was counted with every line sent since.
        if (!logFailed_) {
            const std::uint64_t id = queueLocked("log", " " + std::to_string(std::max(line->room, latestRoom_)) + "\n" + line->line);
            linesAhead_.emplace_back(id, line->line.size());
        }
        line = held_.erase(line);
    }
    if (!logFailed_ && !sendLocked(std::chrono::steady_clock::now() + runLimit_)) logFailed_ = true;
}

DecisionLogSink::Appended TableChannel::appendToLog(std::string_view line, std::uint64_t room) {
    // A line the root side would refuse ends the session: it is not asked.
    if (line.size() > kLongestLogLine || (!line.empty() && line.find('\n') != line.size() - 1)) return {};
    GateLock lock(mutex_);
    if (logFailed_) return {};
    const std::string rest = " " + std::to_string(room) + "\n" + std::string(line);
    if (line.empty() || !logSize_) {
        auto reply = exchangeLocked("log", rest);
        const std::optional<LogAnswer> answer = reply ? logAnswer(*reply) : std::nullopt;
        // After a line whose fate is not known no line or update is sent.
        if (!line.empty() && !answer) logFailed_ = true;
        if (!answer) return {};
        logSize_ = answer->size;
        return {answer->logged, answer->size};
    }
    if (*logSize_ + line.size() > room) return {false, logSize_};
    latestRoom_ = std::max(latestRoom_, room);
    // A decision that names addresses waits for the update that adds them,
    // to go in one message with them, or for its decision to be settled.
    if (std::vector<std::string> named = allowedAddresses(line); !named.empty()) {
        held_.push_back({std::string(line), room, {named.begin(), named.end()}, std::this_thread::get_id()});
        heldBytes_ += line.size();
        *logSize_ += line.size();
        return {true, logSize_};
    }
    // What the root side has answered so far first: the answers of lines
    // sent ahead are judged, and none piles up unread.
    if (!takeArrivedLocked() || logFailed_) return {};
    const std::uint64_t id = queueLocked("log", rest);
    if (!sendLocked(std::chrono::steady_clock::now() + runLimit_)) {
        logFailed_ = true;
        return {};
    }
    linesAhead_.emplace_back(id, line.size());
    *logSize_ += line.size();
    return {true, logSize_};
}

std::optional<std::uint64_t> TableChannel::logSize() {
    GateLock lock(mutex_);
    if (logSize_ && !linesAhead_.empty()) (void)takeArrivedLocked();
    return logSize_;
}

std::uint64_t TableChannel::queueLocked(std::string_view kind, std::string_view rest) {
    const std::uint64_t id = nextID_++;
    std::string text = std::string(kind) + " " + std::to_string(id);
    text += rest;
    const auto size = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) unsent_ += static_cast<char>((size >> (24 - 8 * i)) & 0xFF);
    unsent_ += text;
    return id;
}

Result<std::string, PFUpdateError> TableChannel::exchangeLocked(std::string_view kind, std::string_view rest) {
    // One limit for the whole exchange: a root side that stops reading must
    // not hold the gate in its send any more than in the wait for a reply.
    const auto deadline = std::chrono::steady_clock::now() + runLimit_;
    // What an earlier request left unsent goes first, so that the root side
    // reads whole messages; that request has failed already, and the tables
    // count as unknown until one succeeds.
    if (auto flushed = sendLocked(deadline); !flushed) return flushed.error();
    const std::uint64_t id = queueLocked(kind, rest);
    if (auto sent = sendLocked(deadline); !sent) return sent.error();
    return awaitReply(id, deadline);
}

Result<void, PFUpdateError> TableChannel::sendLocked(std::chrono::steady_clock::time_point deadline) {
    while (!unsent_.empty()) {
        const ssize_t sent = ::send(channel_.get(), unsent_.data(), unsent_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            unsent_.erase(0, static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return channelFailure("cannot send to the table channel");
        // The root side may be waiting to send answers of lines sent ahead
        // before it reads on: take them.
        if (!takeArrivedLocked()) return channelFailure("cannot read the table channel");
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return updateFailure();
        pollfd descriptor{channel_.get(), POLLOUT, 0};
        if (::poll(&descriptor, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            return channelFailure("cannot send to the table channel");
        }
    }
    return Result<void, PFUpdateError>::success();
}

Result<std::optional<std::string>, PFUpdateError> TableChannel::nextReplyLocked() {
    while (received_.size() >= 4) {
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(received_[static_cast<std::size_t>(i)]);
        if (size > kLongestReply) {
            errno = EPROTO;
            return channelFailure("cannot read the table channel");
        }
        if (received_.size() < 4 + std::size_t{size}) break;
        std::string reply = received_.substr(4, size);
        received_.erase(0, 4 + std::size_t{size});
        if (!linesAhead_.empty()) {
            const std::string prefix = std::to_string(linesAhead_.front().first) + " ";
            if (reply.starts_with(prefix)) {
                linesAhead_.pop_front();
                const std::optional<LogAnswer> answer = logAnswer(std::string_view(reply).substr(prefix.size()));
                if (!answer) {
                    logFailed_ = true;
                    continue;
                }
                // The size the root side gave, the lines held, and the lines sent after this one.
                std::uint64_t size = answer->size + heldBytes_;
                for (const auto& ahead : linesAhead_) size += ahead.second;
                logSize_ = size;
                continue;
            }
        }
        return std::optional<std::string>(std::move(reply));
    }
    return std::optional<std::string>();
}

bool TableChannel::takeArrivedLocked() {
    char buffer[4096];
    while (true) {
        const ssize_t got = ::recv(channel_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            received_.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The root side has ended: a line sent ahead may not be in the file.
        logFailed_ = true;
        return false;
    }
    // Answers of lines sent ahead are judged; one to an earlier request that
    // ran over its time is passed over.
    while (true) {
        auto reply = nextReplyLocked();
        if (!reply) return false;
        if (!*reply) return true;
    }
}

Result<std::string, PFUpdateError> TableChannel::awaitReply(std::uint64_t id, std::chrono::steady_clock::time_point deadline) {
    const std::string prefix = std::to_string(id) + " ";
    char buffer[4096];
    while (true) {
        // Every whole reply received so far; one to an earlier request that
        // ran over its time is passed over.
        while (true) {
            auto reply = nextReplyLocked();
            if (!reply) return reply.error();
            if (!*reply) break;
            if ((*reply)->starts_with(prefix)) return (*reply)->substr(prefix.size());
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return updateFailure();
        pollfd descriptor{channel_.get(), POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return channelFailure("cannot read the table channel");
        if (ready == 0) continue;
        const ssize_t got = ::recv(channel_.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) {
            // The root side has ended: a line sent ahead may not be in the file.
            logFailed_ = true;
            errno = EPIPE;
        }
        if (got <= 0) return channelFailure("cannot read the table channel");
        received_.append(buffer, static_cast<std::size_t>(got));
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

void ChannelLogSink::settle() { channel_->settleHeld(); }

}  // namespace vesk::dnsgate

#include "dns-gate/daemon/TableChannel.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>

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

}  // namespace

TableChannel::TableChannel(FileDescriptor channel, std::chrono::milliseconds runLimit)
    : channel_(std::move(channel)), runLimit_(runLimit) {}

Result<void, PFUpdateError> TableChannel::apply(const std::vector<Change>& changes) {
    if (changes.empty()) return Result<void, PFUpdateError>::success();
    std::string text = "\n";
    for (const Change& change : changes) appendLine(text, change.operation, change.table, change.addresses);
    GateLock lock(mutex_);
    // After a line the root side did not write it applies nothing more.
    if (logFailed_) return updateFailure();
    auto reply = exchangeLocked("batch", text);
    if (!reply) return reply.error();
    if (*reply == "applied") return Result<void, PFUpdateError>::success();
    return updateFailure();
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
                // The size the root side gave, and the lines sent after this one.
                std::uint64_t size = answer->size;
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

}  // namespace vesk::dnsgate

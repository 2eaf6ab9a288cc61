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

}  // namespace

TableChannel::TableChannel(FileDescriptor channel, std::chrono::milliseconds runLimit)
    : channel_(std::move(channel)), runLimit_(runLimit) {}

Result<void, PFUpdateError> TableChannel::apply(const std::vector<Change>& changes) {
    if (changes.empty()) return Result<void, PFUpdateError>::success();
    std::string text = "\n";
    for (const Change& change : changes) appendLine(text, change.operation, change.table, change.addresses);
    auto reply = exchange("batch", text);
    if (!reply) return reply.error();
    if (*reply == "applied") return Result<void, PFUpdateError>::success();
    return updateFailure();
}

DecisionLogSink::Appended TableChannel::appendToLog(std::string_view line, std::uint64_t room) {
    // A line the root side would refuse ends the session: it is not asked.
    if (line.size() > kLongestLogLine || (!line.empty() && line.find('\n') != line.size() - 1)) return {};
    auto reply = exchange("log", " " + std::to_string(room) + "\n" + std::string(line));
    if (!reply) return {};
    const std::string_view text = *reply;
    const bool logged = text.starts_with("logged ");
    if (!logged && !text.starts_with("full ")) return {};
    const std::string_view number = text.substr(text.find(' ') + 1);
    std::uint64_t size = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), size);
    if (error != std::errc() || end != number.data() + number.size()) return {};
    return {logged, size};
}

Result<std::string, PFUpdateError> TableChannel::exchange(std::string_view kind, std::string_view rest) {
    GateLock lock(mutex_);
    // One limit for the whole exchange: a root side that stops reading must
    // not hold the gate in its send any more than in the wait for a reply.
    const auto deadline = std::chrono::steady_clock::now() + runLimit_;
    // What an earlier request left unsent goes first, so that the root side
    // reads whole messages; that request has failed already, and the tables
    // count as unknown until one succeeds.
    if (auto flushed = sendLocked(deadline); !flushed) return flushed.error();
    const std::uint64_t id = nextID_++;
    std::string text = std::string(kind) + " " + std::to_string(id);
    text += rest;
    const auto size = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) unsent_ += static_cast<char>((size >> (24 - 8 * i)) & 0xFF);
    unsent_ += text;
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
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return updateFailure();
        pollfd descriptor{channel_.get(), POLLOUT, 0};
        if (::poll(&descriptor, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            return channelFailure("cannot send to the table channel");
        }
    }
    return Result<void, PFUpdateError>::success();
}

Result<std::string, PFUpdateError> TableChannel::awaitReply(std::uint64_t id, std::chrono::steady_clock::time_point deadline) {
    const std::string prefix = std::to_string(id) + " ";
    char buffer[4096];
    while (true) {
        // Every whole reply received so far; one to an earlier request that
        // ran over its time is passed over.
        while (received_.size() >= 4) {
            std::uint32_t size = 0;
            for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(received_[static_cast<std::size_t>(i)]);
            if (size > kLongestReply) {
                errno = EPROTO;
                return channelFailure("cannot read the table channel");
            }
            if (received_.size() < 4 + std::size_t{size}) break;
            const std::string reply = received_.substr(4, size);
            received_.erase(0, 4 + std::size_t{size});
            if (!reply.starts_with(prefix)) continue;
            return reply.substr(prefix.size());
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
        if (got == 0) errno = EPIPE;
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
    if (!known_) known_ = channel_->appendToLog({}, 0).size;
    return known_;
}

DecisionLogSink::Appended ChannelLogSink::append(std::string_view line, std::uint64_t room) {
    Appended appended = channel_->appendToLog(line, room);
    if (appended.size) known_ = appended.size;
    return appended;
}

}  // namespace vesk::dnsgate

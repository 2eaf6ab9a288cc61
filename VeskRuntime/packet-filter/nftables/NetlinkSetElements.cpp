#include "VeskRuntime/packet-filter/nftables/NetlinkSetElements.hpp"

#include <arpa/inet.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/contract/IPv4NetworkChecks.hpp"
#include "VeskRuntime/packet-filter/nftables/PfctlStandIn.hpp"

namespace vesk::linux_runtime {

namespace {

constexpr char tableName[] = "vesk";
// One ack a message waits in the socket's receive queue until the batch is
// read back: a batch of more messages goes to the wrapped Nftables, so that
// no ack is dropped for want of room.
constexpr std::size_t maximumMessages = 64;
// An element list is one attribute, whose length field holds 16 bits: at 16
// bytes an element, a longer line is sent as several messages of one batch.
constexpr std::size_t maximumElementsPerMessage = 2048;
// A kernel that has not answered by then is taken to have failed the batch.
constexpr time_t answerSeconds = 10;

// One line of a gate's change: its elements added or deleted, or the set flushed.
struct ElementChange {
    bool deletes = false;
    std::string set;
    std::vector<std::uint32_t> keys;  // network order; none in a deletion: the set is flushed
    std::string_view line;
};

std::optional<ElementChange> elementChange(std::string_view line) {
    constexpr std::string_view add = "add element inet vesk ", remove = "delete element inet vesk ", flush = "flush set inet vesk ";
    if (line.starts_with(flush)) {
        const std::string_view set = line.substr(flush.size());
        if (!isTableName(set)) return std::nullopt;
        return ElementChange{true, std::string(set), {}, line};
    }
    const bool deletes = line.starts_with(remove);
    if (!deletes && !line.starts_with(add)) return std::nullopt;
    std::string_view rest = line.substr(deletes ? remove.size() : add.size());
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos || !isTableName(rest.substr(0, space))) return std::nullopt;
    ElementChange change{deletes, std::string(rest.substr(0, space)), {}, line};
    rest.remove_prefix(space + 1);
    if (rest.size() < 4 || !rest.starts_with("{ ") || !rest.ends_with(" }")) return std::nullopt;
    rest = rest.substr(2, rest.size() - 4);
    while (true) {
        const std::size_t comma = rest.find(", ");
        const std::string_view address = rest.substr(0, comma);
        if (!isDottedQuad(address)) return std::nullopt;
        change.keys.push_back(htonl(*IPv4NetworkChecks::dottedQuadAddress(address)));
        if (comma == std::string_view::npos) return change;
        rest.remove_prefix(comma + 2);
    }
}

// The changes of a text made only of such lines, each ended; or none.
std::optional<std::vector<ElementChange>> elementChanges(std::string_view text) {
    if (text.empty() || !text.ends_with('\n')) return std::nullopt;
    std::vector<ElementChange> changes;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        auto change = elementChange(text.substr(start, end - start));
        if (!change) return std::nullopt;
        changes.push_back(std::move(*change));
        start = end + 1;
    }
    return changes;
}

// An nfnetlink batch being written: messages of attributes, nests closed by
// their offsets. Every part is a multiple of four bytes long, as netlink aligns.
class Batch {
public:
    std::size_t beginMessage(std::uint16_t type, std::uint16_t flags, std::uint32_t sequence, std::uint8_t family,
                             std::uint16_t resource) {
        const std::size_t at = bytes_.size();
        nlmsghdr header{};
        header.nlmsg_type = type;
        header.nlmsg_flags = flags;
        header.nlmsg_seq = sequence;
        nfgenmsg general{};
        general.nfgen_family = family;
        general.version = NFNETLINK_V0;
        general.res_id = htons(resource);
        append(&header, sizeof header);
        append(&general, sizeof general);
        return at;
    }
    void endMessage(std::size_t at) {
        const auto length = static_cast<std::uint32_t>(bytes_.size() - at);
        std::memcpy(bytes_.data() + at + offsetof(nlmsghdr, nlmsg_len), &length, sizeof length);
    }
    void attribute(std::uint16_t type, const void* data, std::size_t size) {
        const nlattr header{static_cast<std::uint16_t>(NLA_HDRLEN + size), type};
        append(&header, sizeof header);
        append(data, size);
        bytes_.resize(bytes_.size() + (NLA_ALIGN(size) - size), '\0');
    }
    std::size_t beginNest(std::uint16_t type) {
        const std::size_t at = bytes_.size();
        const nlattr header{0, static_cast<std::uint16_t>(type | NLA_F_NESTED)};
        append(&header, sizeof header);
        return at;
    }
    void endNest(std::size_t at) {
        const auto length = static_cast<std::uint16_t>(bytes_.size() - at);
        std::memcpy(bytes_.data() + at + offsetof(nlattr, nla_len), &length, sizeof length);
    }
    const std::string& bytes() const { return bytes_; }

private:
    void append(const void* data, std::size_t size) { bytes_.append(static_cast<const char*>(data), size); }
    std::string bytes_;
};

constexpr std::uint16_t tablesMessage(int type) { return static_cast<std::uint16_t>((NFNL_SUBSYS_NFTABLES << 8) | type); }

Nftables::Outcome refused(int error, std::string_view line) {
    std::string text = std::string("Error: Could not process rule: ") + std::strerror(error) + "\n";
    if (!line.empty()) text += std::string(line) + "\n";
    return {false, {}, text};
}

}  // namespace

NetlinkSetElements::NetlinkSetElements(Nftables& wrapped) : wrapped_(wrapped) {
    socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
    if (socket_ < 0) return;
    // Acks without a copy of the message they answer; buffers for the largest
    // batch the session's sets need, as far as the system lets them grow.
    const int one = 1, buffer = 1 << 20;
    const timeval answer{answerSeconds, 0};
    int sendBuffer = 0;
    socklen_t size = sizeof sendBuffer;
    if (::setsockopt(socket_, SOL_NETLINK, NETLINK_CAP_ACK, &one, sizeof one) != 0 ||
        ::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer) != 0 ||
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer) != 0 ||
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &answer, sizeof answer) != 0 ||
        ::getsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &size) != 0 || sendBuffer <= 0) {
        ::close(socket_);
        socket_ = -1;
        return;
    }
    batchBytes_ = static_cast<std::size_t>(sendBuffer) / 2;
}

NetlinkSetElements::~NetlinkSetElements() {
    if (socket_ >= 0) ::close(socket_);
}

Nftables::Outcome NetlinkSetElements::run(std::string_view text, SetElements elements) {
    if (socket_ < 0) return wrapped_.run(text, elements);
    const auto changes = elementChanges(text);
    if (!changes) return wrapped_.run(text, elements);

    // The batch: its begin, one message a change (or a share of a long
    // one's elements), its end; each change asks for its ack.
    Batch batch;
    // Numbers that stay ordered across the batch, so that an ack is placed by its number.
    if (sequence_ > UINT32_MAX - 2 * maximumMessages) sequence_ = 0;
    const std::uint32_t first = ++sequence_;
    batch.endMessage(batch.beginMessage(NFNL_MSG_BATCH_BEGIN, NLM_F_REQUEST, first, AF_UNSPEC, NFNL_SUBSYS_NFTABLES));
    std::vector<std::string_view> lines;  // the change of each message after the begin
    for (const ElementChange& change : *changes) {
        for (std::size_t from = 0; from == 0 || from < change.keys.size(); from += maximumElementsPerMessage) {
            if (lines.size() == maximumMessages) return wrapped_.run(text, elements);
            lines.push_back(change.line);
            const std::uint16_t flags = change.deletes ? NLM_F_REQUEST | NLM_F_ACK : NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE;
            const std::size_t message = batch.beginMessage(tablesMessage(change.deletes ? NFT_MSG_DELSETELEM : NFT_MSG_NEWSETELEM),
                                                           static_cast<std::uint16_t>(flags), ++sequence_, NFPROTO_INET, 0);
            batch.attribute(NFTA_SET_ELEM_LIST_TABLE, tableName, sizeof tableName);
            batch.attribute(NFTA_SET_ELEM_LIST_SET, change.set.c_str(), change.set.size() + 1);
            // A deletion without a list of elements flushes the set.
            if (!change.keys.empty()) {
                const std::size_t list = batch.beginNest(NFTA_SET_ELEM_LIST_ELEMENTS);
                const std::size_t to = std::min(change.keys.size(), from + maximumElementsPerMessage);
                for (std::size_t i = from; i < to; ++i) {
                    const std::size_t element = batch.beginNest(NFTA_LIST_ELEM);
                    const std::size_t key = batch.beginNest(NFTA_SET_ELEM_KEY);
                    batch.attribute(NFTA_DATA_VALUE, &change.keys[i], sizeof change.keys[i]);
                    batch.endNest(key);
                    batch.endNest(element);
                }
                batch.endNest(list);
            }
            batch.endMessage(message);
        }
    }
    const std::uint32_t end = ++sequence_;
    batch.endMessage(batch.beginMessage(NFNL_MSG_BATCH_END, NLM_F_REQUEST, end, AF_UNSPEC, NFNL_SUBSYS_NFTABLES));
    if (batch.bytes().size() > batchBytes_) return wrapped_.run(text, elements);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const ssize_t sent = ::sendto(socket_, batch.bytes().data(), batch.bytes().size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
                                  sizeof kernel);
    if (sent < 0) return refused(errno, {});
    if (static_cast<std::size_t>(sent) != batch.bytes().size()) return refused(EMSGSIZE, {});

    // The kernel answers the whole batch while it takes it: every ack is
    // queued by the time the send returns, the refusal of the batch as a
    // whole (a failed commit) among them, in whichever order. So the queue
    // is read until it is empty, and waited on only while an ack is missing.
    constexpr int pending = -1;
    std::vector<int> answers(lines.size(), pending);
    std::size_t unanswered = lines.size();
    int batchError = 0;
    int lost = 0;  // why an ack may be missing: the socket's error
    alignas(nlmsghdr) char buffer[16384];
    int wait = MSG_DONTWAIT;
    while (true) {
        const ssize_t got = ::recv(socket_, buffer, sizeof buffer, wait);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOBUFS) {
                lost = ENOBUFS;
                wait = MSG_DONTWAIT;
                continue;
            }
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait == MSG_DONTWAIT) {
                if (unanswered == 0 || batchError != 0 || lost != 0) break;
                wait = 0;
                continue;
            }
            lost = errno;
            break;
        }
        wait = MSG_DONTWAIT;
        auto left = static_cast<unsigned int>(got);
        for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type != NLMSG_ERROR || header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) continue;
            nlmsgerr ack{};
            std::memcpy(&ack, NLMSG_DATA(header), sizeof ack);
            const std::uint32_t sequence = header->nlmsg_seq;
            // The kernel's errors are negative; none of any sign counts as success.
            const int error = ack.error < 0 ? -ack.error : ack.error;
            if (sequence > first && sequence < end) {
                int& answer = answers[sequence - first - 1];
                if (answer == pending) --unanswered;
                answer = error;
            } else if ((sequence == first || sequence == end) && error != 0) {
                batchError = error;
            }
        }
    }
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (answers[i] > 0) return refused(answers[i], lines[i]);
    if (batchError != 0) return refused(batchError, {});
    // Without every ack the outcome is unknown, and none is claimed.
    if (unanswered != 0) return refused(lost != 0 ? lost : ETIMEDOUT, {});
    return {true, {}, {}};
}

}  // namespace vesk::linux_runtime

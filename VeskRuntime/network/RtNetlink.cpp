/*
 * Asks the kernel questions over a netlink socket and turns its binary answers into link and route
 * records. Each public query fills a fixed-layout request and passes it to exchange, which opens a
 * fresh socket, sends once and feeds every datagram that comes from the kernel to
 * readRtNetlinkDatagram until the reply is marked done. That reader cuts the datagram into
 * messages, readMessage picks a parser by type, and the parsers cut their payloads into attributes
 * with the same recordsOf walk. Malformed bytes end the exchange with an error text, while an
 * errno sent by the kernel is stored in the reply for the query to judge.
 */
#include "VeskRuntime/network/RtNetlink.hpp"

#include <arpa/inet.h>
#include <linux/net_namespace.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "VeskCore/foundations/FileCalls.hpp"

namespace vesk::linux_runtime {

namespace {

using ByteSpan = std::span<const std::uint8_t>;

// The one request of an exchange is its socket's first and only message.
constexpr std::uint32_t requestSequence = 1;

// A dump's datagrams are at most 32 KiB; twice that leaves room.
constexpr std::size_t receiveBytes = 65536;

// The first test keeps the subtraction in the second from wrapping below zero. With 6 bytes, a
// four-byte value fits at 2 but not at 3. The copy goes through memcpy because the position need
// not be aligned for T, and `out` stays untouched on failure.
template <class T>
bool readAt(ByteSpan bytes, std::size_t at, T& out) {
    if (at > bytes.size() || bytes.size() - at < sizeof(T)) return false;
    std::memcpy(&out, bytes.data() + at, sizeof(T));
    return true;
}

// Demands the exact size, so a value that is too long is refused just like one that is too short;
// `what` opens the error text.
template <class T>
Result<T, std::string> fixed(ByteSpan payload, const char* what) {
    T value{};
    if (payload.size() != sizeof(T) || !readAt(payload, 0, value)) return fail(std::string(what) + " has the wrong size");
    return value;
}

// Addresses travel in network order and are kept in host order: the bytes 10, 0, 0, 0 become
// 0x0a000000.
Result<std::uint32_t, std::string> ipv4Address(ByteSpan payload, const char* what) {
    VESK_TRY(const std::uint32_t address, fixed<std::uint32_t>(payload, what));
    return ntohl(address);
}

// One of the records netlink lays out one after the other: messages in a
// datagram, attributes in a message, paths in a multipath route.
template <class Header>
struct Record {
    Header header;
    // A view into the caller's bytes, not a copy, so a record must not outlive the buffer it was
    // cut from.
    ByteSpan body;  // what follows the header, to the record's length
};

// The records that fill `bytes` to its end, each `length(header)` bytes
// long with its header, the next one at the following multiple of four.
template <class Header, class Length>
Result<std::vector<Record<Header>>, std::string> recordsOf(ByteSpan bytes, Length length, const char* overrun) {
    // The body is taken to start right after the header, which holds only if the header needs no
    // padding to reach a multiple of four.
    static_assert(sizeof(Header) % NLMSG_ALIGNTO == 0);
    std::vector<Record<Header>> records;
    std::size_t at = 0;
    while (at < bytes.size()) {
        Header header{};
        // A length below the header's size would wrap the subtraction in the body's subspan, and a
        // length of 0 would also keep the loop at the same place for good. Leftover bytes too few
        // for a header fail here as well.
        if (!readAt(bytes, at, header) || length(header) < sizeof header || length(header) > bytes.size() - at)
            return fail(std::string(overrun));
        records.push_back({header, bytes.subspan(at + sizeof header, length(header) - sizeof header)});
        // The last record may lack its padding, so the step is capped at what is left: a 7-byte
        // record in the last 7 bytes advances by 7, not 8, and the loop ends exactly at the end.
        at += std::min<std::size_t>(NLMSG_ALIGN(length(header)), bytes.size() - at);
    }
    return records;
}

using Attribute = Record<rtattr>;

// As with messages, rta_len counts the header itself. Empty input gives an empty list, not an
// error.
Result<std::vector<Attribute>, std::string> attributesOf(ByteSpan bytes) {
    return recordsOf<rtattr>(bytes, [](const rtattr& header) -> std::size_t { return header.rta_len; },
                             "an attribute runs past its message");
}

// The top bits of rta_type are flags (nested, network byte order); masking them lets a flagged
// attribute still match its plain type number.
std::uint16_t typeOf(const Attribute& attribute) { return attribute.header.rta_type & NLA_TYPE_MASK; }

// Reads the fixed part first and then the attributes. What no attribute supplies keeps its
// default, so a link without IFLA_MTU has no MTU rather than 0.
Result<KernelLink, std::string> linkOf(ByteSpan payload) {
    ifinfomsg info{};
    if (!readAt(payload, 0, info)) return fail(std::string("a link message is too short"));
    KernelLink link;
    link.index = info.ifi_index;
    link.type = info.ifi_type;
    VESK_TRY(const auto attributes, attributesOf(payload.subspan(std::min(payload.size(), NLMSG_ALIGN(sizeof info)))));
    for (const Attribute& attribute : attributes) {
        if (typeOf(attribute) == IFLA_IFNAME) {
            const auto* text = reinterpret_cast<const char*>(attribute.body.data());
            // The name ends at its NUL or at the attribute's end, whichever comes first, so a name
            // without a terminator is not read past its bytes.
            link.name.assign(text, ::strnlen(text, attribute.body.size()));
        } else if (typeOf(attribute) == IFLA_MTU) {
            VESK_TRY(link.mtu, fixed<std::uint32_t>(attribute.body, "a link's MTU"));
        } else if (typeOf(attribute) == IFLA_ADDRESS) {
            link.address.assign(attribute.body.begin(), attribute.body.end());
        }
    }
    return link;
}

// The paths of RTA_MULTIPATH: one rtnexthop each, its attributes after it.
Result<std::vector<KernelNexthop>, std::string> nexthopsOf(ByteSpan bytes) {
    // Each rtnh_len covers the rtnexthop and the attributes after it, so the body of a path holds
    // just that path's attributes.
    VESK_TRY(const auto paths, recordsOf<rtnexthop>(bytes, [](const rtnexthop& header) -> std::size_t { return header.rtnh_len; },
                                                    "a path runs past its route"));
    std::vector<KernelNexthop> nexthops;
    for (const Record<rtnexthop>& path : paths) {
        KernelNexthop nexthop;
        // In a multipath route the interface comes from the path's header; only the gateway is
        // looked up among the attributes.
        nexthop.interfaceIndex = path.header.rtnh_ifindex;
        nexthop.linkDown = (path.header.rtnh_flags & RTNH_F_LINKDOWN) != 0;
        VESK_TRY(const auto attributes, attributesOf(path.body));
        for (const Attribute& attribute : attributes) {
            if (typeOf(attribute) == RTA_GATEWAY) {
                VESK_TRY(nexthop.gateway, ipv4Address(attribute.body, "a path's gateway"));
            }
        }
        nexthops.push_back(nexthop);
    }
    return nexthops;
}

// The route of an RTM_NEWROUTE message; none for another family's.
Result<std::optional<KernelRoute>, std::string> routeOf(ByteSpan payload) {
    rtmsg message{};
    if (!readAt(payload, 0, message)) return fail(std::string("a route message is too short"));
    // The family is tested before the prefix, since an IPv6 prefix of 64 is valid and must be left
    // out, not refused by the next line.
    if (message.rtm_family != AF_INET) return std::optional<KernelRoute>();
    if (message.rtm_dst_len > 32) return fail(std::string("an IPv4 route's prefix is longer than 32 bits"));
    KernelRoute route;
    // The header has one byte for the table. RTA_TABLE carries the full 32 bits and, read later in
    // the loop, replaces this value.
    route.table = message.rtm_table;
    route.type = message.rtm_type;
    route.protocol = message.rtm_protocol;
    route.prefixLength = message.rtm_dst_len;
    // Gathers the path of a single-path route from the message's flags and attributes; it is
    // dropped when RTA_MULTIPATH is present.
    KernelNexthop only;
    only.linkDown = (message.rtm_flags & RTNH_F_LINKDOWN) != 0;
    bool multipath = false;
    VESK_TRY(const auto attributes, attributesOf(payload.subspan(std::min(payload.size(), NLMSG_ALIGN(sizeof message)))));
    for (const Attribute& attribute : attributes) {
        switch (typeOf(attribute)) {
            case RTA_TABLE: {
                VESK_TRY(route.table, fixed<std::uint32_t>(attribute.body, "a route's table"));
                break;
            }
            case RTA_DST: {
                VESK_TRY(route.destination, ipv4Address(attribute.body, "a route's destination"));
                break;
            }
            case RTA_OIF: {
                VESK_TRY(only.interfaceIndex, fixed<std::int32_t>(attribute.body, "a route's interface"));
                break;
            }
            case RTA_GATEWAY: {
                VESK_TRY(only.gateway, ipv4Address(attribute.body, "a route's gateway"));
                break;
            }
            case RTA_MULTIPATH: {
                VESK_TRY(route.nexthops, nexthopsOf(attribute.body));
                // A flag rather than a test for empty nexthops, so that an empty RTA_MULTIPATH
                // yields no paths instead of a path made from the header.
                multipath = true;
                break;
            }
            default:
                break;
        }
    }
    if (!multipath) route.nexthops = {only};
    return std::optional<KernelRoute>(std::move(route));
}

// The errno of a kernel status (a negated errno): any value not 0 is an
// error, the lowest one too, whose negation an int cannot hold.
int errorOf(int status) {
    if (status == std::numeric_limits<int>::min()) return std::numeric_limits<int>::max();
    // Both signs give the same errno, and 0 stays 0, which readers of the reply take as no error.
    return status < 0 ? -status : status;
}

// Fails only for malformed bytes. A kernel errno goes into the reply and still counts as a
// successful read, and a record is appended only once it has parsed completely.
Result<void, std::string> readMessage(const nlmsghdr& header, ByteSpan payload, RtNetlinkReply& reply) {
    switch (header.nlmsg_type) {
        case NLMSG_DONE: {
            // A dump that failed part-way says so in its end.
            int status = 0;
            // The status may be missing here, and then the dump counts as complete without error.
            if (readAt(payload, 0, status) && status < 0) reply.error = errorOf(status);
            reply.done = true;
            return {};
        }
        // This type also carries the acknowledgement: status 0 ends the exchange with no error.
        // Unlike at a dump's end, the status must be present.
        case NLMSG_ERROR: {
            int status = 0;
            if (!readAt(payload, 0, status)) return fail(std::string("an error message is too short"));
            reply.error = errorOf(status);
            reply.done = true;
            return {};
        }
        case RTM_NEWLINK: {
            VESK_TRY(KernelLink link, linkOf(payload));
            reply.links.push_back(std::move(link));
            return {};
        }
        case RTM_NEWROUTE: {
            VESK_TRY(std::optional<KernelRoute> route, routeOf(payload));
            // An empty optional is a route of another family, which is dropped without an error.
            if (route) reply.routes.push_back(std::move(*route));
            return {};
        }
        default:
            return {};
    }
}

// Sends `request` to the kernel and reads its answer to the end.
Result<RtNetlinkReply, std::string> exchange(ByteSpan request) {
    FileCalls& calls = systemFileCalls();
    const ScopedDescriptor socket(calls, ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (socket.get() < 0) return fail("cannot open a netlink socket: " + std::string(std::strerror(errno)));
    // nl_pid stays 0, the address of the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(request.size()))
        return fail("cannot ask the kernel: " + std::string(std::strerror(errno)));
    RtNetlinkReply reply;
    std::vector<std::uint8_t> buffer(receiveBytes);
    // A dump can span many datagrams, so records pile up in one reply until a message sets done.
    while (!reply.done) {
        sockaddr_nl from{};
        socklen_t fromSize = sizeof from;
        const ssize_t received =
            ::recvfrom(socket.get(), buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (received < 0 && errno == EINTR) continue;
        if (received < 0) return fail("cannot read the kernel's answer: " + std::string(std::strerror(errno)));
        if (static_cast<std::size_t>(received) > buffer.size()) return fail(std::string("an answer of the kernel is too large"));
        // Skipped before parsing, so that another process's message numbered 1 neither adds
        // records nor ends the exchange.
        if (from.nl_pid != 0) continue;  // only the kernel answers
        // The span stops at the bytes just received, because the buffer still holds the tail of
        // earlier, longer datagrams.
        VESK_TRY_VOID(readRtNetlinkDatagram(ByteSpan(buffer.data(), static_cast<std::size_t>(received)), requestSequence, reply));
    }
    return reply;
}

// Header and body lie back to back as they go onto the wire, so Body must itself have the exact
// layout of the message.
template <class Body>
struct Request {
    nlmsghdr header;
    Body body;
};

template <class Body>
Request<Body> request(std::uint16_t type, std::uint16_t flags, const Body& body) {
    Request<Body> made{};
    // The length covers header and body: 16 bytes plus a 12-byte rtmsg make 28.
    made.header.nlmsg_len = sizeof made;
    made.header.nlmsg_type = type;
    made.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    made.header.nlmsg_seq = requestSequence;
    made.body = body;
    return made;
}

// Views the request without copying it. The queries build the request inside the exchange call's
// own expression, which keeps the temporary alive until exchange returns.
template <class Body>
ByteSpan bytesOf(const Request<Body>& made) {
    return ByteSpan(reinterpret_cast<const std::uint8_t*>(&made), sizeof made);
}

std::string refusal(int error) { return "the kernel refused: " + std::string(std::strerror(error)); }

}  // namespace

Result<void, std::string> readRtNetlinkDatagram(std::span<const std::uint8_t> datagram, std::uint32_t sequence,
                                                RtNetlinkReply& reply) {
    // The whole datagram is cut up before any message is read, so an overrun in the last message
    // leaves the reply unchanged. An error inside a later message's payload leaves the records of
    // the earlier ones in place.
    VESK_TRY(const auto messages, recordsOf<nlmsghdr>(datagram, [](const nlmsghdr& header) -> std::size_t { return header.nlmsg_len; },
                                                      "a message runs past its datagram"));
    for (const Record<nlmsghdr>& message : messages) {
        if (message.header.nlmsg_seq == sequence) {
            VESK_TRY_VOID(readMessage(message.header, message.body, reply));
        }
    }
    return {};
}

Result<std::vector<KernelLink>, std::string> kernelLinks() {
    ifinfomsg all{};
    all.ifi_family = AF_UNSPEC;
    VESK_TRY(RtNetlinkReply reply, exchange(bytesOf(request(RTM_GETLINK, NLM_F_DUMP, all))));
    // A dump that failed part-way is given up whole: the links gathered so far are not returned.
    if (reply.error != 0) return fail(refusal(reply.error));
    return std::move(reply.links);
}

Result<std::vector<KernelRoute>, std::string> kernelIPv4Routes() {
    rtmsg all{};
    // The dump is asked for one family only; routeOf still checks the family of each route that
    // arrives.
    all.rtm_family = AF_INET;
    VESK_TRY(RtNetlinkReply reply, exchange(bytesOf(request(RTM_GETROUTE, NLM_F_DUMP, all))));
    if (reply.error != 0) return fail(refusal(reply.error));
    return std::move(reply.routes);
}

Result<std::optional<KernelRoute>, std::string> kernelRouteTo(std::uint32_t address) {
    // The body of the request as it lies on the wire: a 12-byte rtmsg, a 4-byte attribute header
    // and the 4-byte address, with no gaps between them.
    struct Lookup {
        rtmsg message;
        rtattr destination;
        std::uint32_t value;
    };
    Lookup lookup{};
    lookup.message.rtm_family = AF_INET;
    lookup.message.rtm_dst_len = 32;
    // RTA_LENGTH adds the attribute's header: 4 + 4 = 8.
    lookup.destination.rta_len = RTA_LENGTH(sizeof lookup.value);
    lookup.destination.rta_type = RTA_DST;
    lookup.value = htonl(address);
    // Acknowledged, so a route found and none found both end the exchange.
    VESK_TRY(RtNetlinkReply reply, exchange(bytesOf(request(RTM_GETROUTE, NLM_F_ACK, lookup))));
    // Unlike in the other queries, an errno from the kernel means no route here; only a failed
    // exchange gives an error text.
    if (reply.error != 0 || reply.routes.empty()) return std::optional<KernelRoute>();
    return std::optional<KernelRoute>(std::move(reply.routes.front()));
}

Result<void, std::string> nameNetworkNamespace(int pid, std::int32_t id) {
    struct Naming {
        rtgenmsg message;
        // rtgenmsg is a single byte, and attributes start at a multiple of four, so three bytes of
        // padding are spelled out.
        std::uint8_t padding[3];
        rtattr idAttribute;
        std::int32_t id;
        rtattr pidAttribute;
        std::uint32_t pid;
    };
    Naming naming{};
    naming.message.rtgen_family = AF_UNSPEC;
    naming.idAttribute.rta_len = RTA_LENGTH(sizeof naming.id);
    naming.idAttribute.rta_type = NETNSA_NSID;
    naming.id = id;
    naming.pidAttribute.rta_len = RTA_LENGTH(sizeof naming.pid);
    naming.pidAttribute.rta_type = NETNSA_PID;
    naming.pid = static_cast<std::uint32_t>(pid);
    // Without NLM_F_ACK the kernel would stay silent on success, and exchange would wait for an
    // end that never comes.
    VESK_TRY(RtNetlinkReply reply, exchange(bytesOf(request(RTM_NEWNSID, NLM_F_ACK, naming))));
    if (reply.error != 0) return fail(refusal(reply.error));
    return {};
}

}  // namespace vesk::linux_runtime

/*
 * Builds byte vectors from the inside out: a value becomes an attribute's payload, attributes
 * follow a link, route or path header, and the result becomes a message's payload. Each wrapper
 * computes its length field from the bytes it is given, so the inner part must be complete first.
 * Integers keep the host's byte order, as rtnetlink has them, except the IPv4 addresses.
 */
#pragma once
// Test-only: rtnetlink messages as the kernel writes them, built field by
// field, for the tests of their reader (RtNetlink.hpp).
//
//   const auto datagram = message(RTM_NEWROUTE, 1, routeInfo(RT_TABLE_MAIN, RTN_UNICAST, 24,
//                                  {attribute(RTA_DST, ipv4(10, 77, 0, 0)), attribute(RTA_OIF, u32(2))}));

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace vesk::testing {

using NetlinkBytes = std::vector<std::uint8_t>;

// Copies the value's memory as it stands, so T must be trivially copyable.
template <class T>
NetlinkBytes bytesOf(const T& value) {
    NetlinkBytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

inline void appendAligned(NetlinkBytes& to, const NetlinkBytes& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
    // Pads the whole buffer, not just the piece added, so the next piece starts on a 4-byte
    // boundary counted from the buffer's start.
    to.resize(NLMSG_ALIGN(to.size()), 0);
}

inline NetlinkBytes u32(std::uint32_t value) { return bytesOf(value); }
inline NetlinkBytes ipv4(int a, int b, int c, int d) {
    return bytesOf(htonl(static_cast<std::uint32_t>(a << 24 | b << 16 | c << 8 | d)));
}
inline NetlinkBytes text(const std::string& value) {
    NetlinkBytes bytes(value.begin(), value.end());
    // The terminating zero is part of the payload and counts in the attribute's length.
    bytes.push_back(0);
    return bytes;
}

inline NetlinkBytes attribute(std::uint16_t type, const NetlinkBytes& payload) {
    rtattr header{};
    // The length leaves out the padding added below: text("eth0") is 5 bytes, so rta_len is 9
    // while the attribute takes up 12.
    header.rta_len = static_cast<std::uint16_t>(RTA_LENGTH(payload.size()));
    header.rta_type = type;
    NetlinkBytes bytes = bytesOf(header);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    bytes.resize(RTA_ALIGN(bytes.size()), 0);
    return bytes;
}

// A message's fixed header, then its attributes.
inline NetlinkBytes withAttributes(NetlinkBytes header, std::initializer_list<NetlinkBytes> attributes) {
    for (const NetlinkBytes& each : attributes) appendAligned(header, each);
    return header;
}

// Parts one after the other, each aligned: messages of a datagram, paths of a route.
inline NetlinkBytes joined(std::initializer_list<NetlinkBytes> parts) { return withAttributes({}, parts); }

// One message: its header and payload; messages of one datagram are joined.
inline NetlinkBytes message(std::uint16_t type, std::uint32_t sequence, const NetlinkBytes& payload) {
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(payload.size()));
    header.nlmsg_type = type;
    // Marks a part of a multipart reply, which ends with NLMSG_DONE; set here even on a message
    // that stands alone.
    header.nlmsg_flags = NLM_F_MULTI;
    header.nlmsg_seq = sequence;
    NetlinkBytes bytes = bytesOf(header);
    appendAligned(bytes, payload);
    return bytes;
}

inline NetlinkBytes linkInfo(int index, std::uint16_t type, std::initializer_list<NetlinkBytes> attributes) {
    ifinfomsg info{};
    info.ifi_family = AF_UNSPEC;
    info.ifi_type = type;
    info.ifi_index = index;
    return withAttributes(bytesOf(info), attributes);
}

inline NetlinkBytes routeInfo(std::uint8_t table, std::uint8_t type, std::uint8_t prefixLength,
                              std::initializer_list<NetlinkBytes> attributes, std::uint8_t family = AF_INET,
                              std::uint32_t flags = 0, std::uint8_t protocol = RTPROT_BOOT) {
    rtmsg header{};
    header.rtm_family = family;
    header.rtm_dst_len = prefixLength;
    // The field has 8 bits; a larger table number needs an RTA_TABLE attribute.
    header.rtm_table = table;
    header.rtm_protocol = protocol;
    header.rtm_type = type;
    header.rtm_flags = flags;
    return withAttributes(bytesOf(header), attributes);
}

// One path of RTA_MULTIPATH.
inline NetlinkBytes nexthop(int interfaceIndex, std::uint8_t flags, std::initializer_list<NetlinkBytes> attributes) {
    const NetlinkBytes tail = joined(attributes);
    rtnexthop header{};
    // The tail is already padded, so this length includes padding: one IPv4 gateway attribute of 8
    // bytes gives 16.
    header.rtnh_len = static_cast<unsigned short>(RTNH_LENGTH(tail.size()));
    header.rtnh_flags = flags;
    header.rtnh_ifindex = interfaceIndex;
    NetlinkBytes bytes = bytesOf(header);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

inline NetlinkBytes status(int error) { return bytesOf(error); }

}  // namespace vesk::testing

// The kernel's rtnetlink answers read into links and routes: the messages of
// a dump as the kernel writes them, the ends of an exchange, and the
// malformed datagrams the reader refuses rather than misreads.

#include "VeskRuntime/network/RtNetlink.hpp"

#include <gtest/gtest.h>

#include <linux/if_arp.h>

#include <cerrno>
#include <limits>

#include "VeskRuntime/network/testing/RtNetlinkMessages.hpp"

namespace vesk::linux_runtime {
namespace {

using namespace vesk::testing;

// Starts from an empty reply each time, so a check sees only what its own datagram put there. The
// default sequence matches the number the tests give to messages of this exchange.
Result<RtNetlinkReply, std::string> read(const NetlinkBytes& datagram, std::uint32_t sequence = 1) {
    RtNetlinkReply reply;
    VESK_TRY_VOID(readRtNetlinkDatagram(datagram, sequence, reply));
    return reply;
}

// Nine messages go in; two links and four routes must come out. The IPv6 route, the address
// message and the message numbered 7 must vanish without an error.
TEST(RtNetlink, LinksAndRoutesOfADump) {
    const NetlinkBytes datagram = joined({
        message(RTM_NEWLINK, 1,
                linkInfo(2, ARPHRD_ETHER, {attribute(IFLA_IFNAME, text("en0")), attribute(IFLA_MTU, u32(1500)),
                                       attribute(IFLA_ADDRESS, {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01})})),
        message(RTM_NEWLINK, 1, linkInfo(3, ARPHRD_NONE, {attribute(IFLA_IFNAME, text("tun0"))})),
        message(RTM_NEWROUTE, 1,
                routeInfo(RT_TABLE_MAIN, RTN_UNICAST, 8,
                      {attribute(RTA_TABLE, u32(RT_TABLE_MAIN)), attribute(RTA_DST, ipv4(10, 0, 0, 0)),
                       attribute(RTA_GATEWAY, ipv4(192, 168, 2, 2)), attribute(RTA_OIF, u32(3))},
                      AF_INET, RTNH_F_LINKDOWN, RTPROT_STATIC)),
        // A table beyond the header's byte is named only by its attribute.
        message(RTM_NEWROUTE, 1, routeInfo(RT_TABLE_COMPAT, RTN_UNICAST, 0, {attribute(RTA_TABLE, u32(1000)), attribute(RTA_OIF, u32(2))})),
        message(RTM_NEWROUTE, 1,
                routeInfo(RT_TABLE_MAIN, RTN_UNICAST, 16,
                      {attribute(RTA_DST, ipv4(10, 5, 0, 0)),
                       attribute(RTA_MULTIPATH, joined({nexthop(2, 0, {attribute(RTA_GATEWAY, ipv4(10, 77, 0, 3))}),
                                                        nexthop(3, RTNH_F_LINKDOWN, {})}))})),
        message(RTM_NEWROUTE, 1, routeInfo(RT_TABLE_MAIN, RTN_BLACKHOLE, 16, {attribute(RTA_DST, ipv4(10, 67, 0, 0))})),
        message(RTM_NEWROUTE, 1, routeInfo(RT_TABLE_MAIN, RTN_UNICAST, 64, {}, AF_INET6)),  // another family's
        message(RTM_NEWADDR, 1, NetlinkBytes(8, 0)),                                    // another kind's
        message(RTM_NEWROUTE, 7, routeInfo(RT_TABLE_MAIN, RTN_UNICAST, 0, {})),              // another exchange's
    });
    const auto reply = read(datagram);
    ASSERT_TRUE(reply.ok()) << reply.error();
    // No end message was in the datagram, so the reader must leave the exchange open for another
    // one.
    EXPECT_FALSE(reply->done);

    ASSERT_EQ(reply->links.size(), 2u);
    EXPECT_EQ(reply->links[0].index, 2);
    EXPECT_EQ(reply->links[0].name, "en0");
    // The value comes back through an optional, which the second link, sent without an MTU, leaves
    // empty.
    EXPECT_EQ(reply->links[0].mtu, 1500u);
    EXPECT_EQ(reply->links[0].type, ARPHRD_ETHER);
    EXPECT_EQ(reply->links[0].address, (std::vector<std::uint8_t>{0x02, 0x00, 0x5e, 0x10, 0x00, 0x01}));
    EXPECT_EQ(reply->links[1].name, "tun0");
    EXPECT_EQ(reply->links[1].mtu, std::nullopt);
    // An absent link-layer address is an empty vector, not a run of zeros.
    EXPECT_TRUE(reply->links[1].address.empty());

    // The IPv6 route has a prefix of 64, so this also shows that the family is tested before the
    // 32-bit limit.
    ASSERT_EQ(reply->routes.size(), 4u);
    const KernelRoute& network = reply->routes[0];
    EXPECT_EQ(network.table, RT_TABLE_MAIN);
    EXPECT_EQ(network.type, RTN_UNICAST);
    EXPECT_EQ(network.protocol, RTPROT_STATIC);
    EXPECT_EQ(network.destination, 0x0a000000u);
    EXPECT_EQ(network.prefixLength, 8);
    ASSERT_EQ(network.nexthops.size(), 1u);
    EXPECT_EQ(network.nexthops[0].gateway, 0xc0a80202u);
    EXPECT_EQ(network.nexthops[0].interfaceIndex, 3);
    // For a single path the flag is taken from the route message's own flags.
    EXPECT_TRUE(network.nexthops[0].linkDown);
    // The header said RT_TABLE_COMPAT; the attribute must win, since 1000 does not fit in the
    // header's one byte.
    EXPECT_EQ(reply->routes[1].table, 1000u);
    // A route straight onto its link has no gateway, which must stay distinct from a gateway of
    // 0.0.0.0.
    EXPECT_EQ(reply->routes[1].nexthops[0].gateway, std::nullopt);

    const KernelRoute& multipath = reply->routes[2];
    // Exactly the two listed paths, in their order: no further path may be made from the route's
    // header.
    ASSERT_EQ(multipath.nexthops.size(), 2u);
    EXPECT_EQ(multipath.nexthops[0].gateway, 0x0a4d0003u);
    EXPECT_EQ(multipath.nexthops[0].interfaceIndex, 2);
    // Each path carries its own flags, so one path with its link down must not mark the other.
    EXPECT_FALSE(multipath.nexthops[0].linkDown);
    // The second path has no attributes at all; its interface still arrives because it sits in the
    // path's header.
    EXPECT_EQ(multipath.nexthops[1].gateway, std::nullopt);
    EXPECT_EQ(multipath.nexthops[1].interfaceIndex, 3);
    EXPECT_TRUE(multipath.nexthops[1].linkDown);

    // A blackhole names no interface: its one path has none.
    ASSERT_EQ(reply->routes[3].nexthops.size(), 1u);
    EXPECT_EQ(reply->routes[3].nexthops[0].interfaceIndex, 0);
}

// Every case must read successfully and mark the reply done, even where the kernel reports a
// failure: the errno is part of the answer and not a reading error.
TEST(RtNetlink, TheEndsOfAnExchange) {
    struct Case {
        const char* name;
        NetlinkBytes datagram;
        // The positive errno expected in the reply, where the message carries it negated.
        int error;
    };
    // In the NLMSG_ERROR cases the 16 zero bytes take the place of the request header the kernel
    // sends back after the status; the reader looks only at the first four bytes. The lowest int
    // is mapped to the highest, because its negation would overflow.
    const std::vector<Case> cases{
        {"a dump's end", message(NLMSG_DONE, 1, status(0)), 0},
        {"a dump's end without its status", message(NLMSG_DONE, 1, {}), 0},
        {"a dump that failed part-way", message(NLMSG_DONE, 1, status(-EINTR)), EINTR},
        {"an acknowledgement", message(NLMSG_ERROR, 1, joined({status(0), NetlinkBytes(16, 0)})), 0},
        {"a refusal", message(NLMSG_ERROR, 1, joined({status(-ENETUNREACH), NetlinkBytes(16, 0)})), ENETUNREACH},
        {"a status no errno negates to", message(NLMSG_DONE, 1, status(std::numeric_limits<int>::min())),
         std::numeric_limits<int>::max()},
    };
    for (const Case& c : cases) {
        // All cases share the same checks, so the trace is what tells which one failed.
        SCOPED_TRACE(c.name);
        const auto reply = read(c.datagram);
        // Stops here on an error, since the lines below read the reply itself.
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_TRUE(reply->done);
        EXPECT_EQ(reply->error, c.error);
    }
    // Another exchange's end is not this one's.
    const auto other = read(message(NLMSG_DONE, 2, status(0)));
    ASSERT_TRUE(other.ok());
    // The message is well formed and so raises no error, but its number 2 does not match the
    // expected 1.
    EXPECT_FALSE(other->done);
}

// Each case breaks one rule, and the exact error text shows which check caught it, not merely that
// some check did.
TEST(RtNetlink, MalformedDatagramsAreRefused) {
    const NetlinkBytes good = message(RTM_NEWLINK, 1, linkInfo(2, ARPHRD_ETHER, {attribute(IFLA_IFNAME, text("en0"))}));
    NetlinkBytes longer = good;
    // On a little-endian machine byte 0 is the low byte of nlmsg_len, so the field now claims four
    // bytes more than are there.
    longer[0] = static_cast<std::uint8_t>(good.size() + 4);  // nlmsg_len past the datagram
    NetlinkBytes shorter = good;
    // The header alone takes 16 bytes; accepting 8 would make the body's length wrap around.
    shorter[0] = 8;  // nlmsg_len shorter than its own header
    NetlinkBytes trailing = good;
    // Three bytes cannot hold another header, so they are refused instead of being ignored as
    // padding.
    trailing.insert(trailing.end(), {1, 2, 3});
    NetlinkBytes runaway = message(RTM_NEWLINK, 1, linkInfo(2, ARPHRD_ETHER, {attribute(IFLA_IFNAME, text("en0"))}));
    // The offset is 16 + 16 = 32, just behind the message header and the ifinfomsg, where the
    // first attribute's length begins. The message's own length stays right, so the attribute walk
    // has to find the error.
    runaway[NLMSG_HDRLEN + sizeof(ifinfomsg)] = 64;  // the name's rta_len past the message

    struct Case {
        const char* name;
        NetlinkBytes datagram;
        const char* error;
    };
    // Where a payload is written out by hand, its bytes follow the wire layout: the path of 64, 0,
    // 0, 0, 2, 0, 0, 0 is one rtnexthop that claims 64 bytes on interface 2 but has only 8.
    const std::vector<Case> cases{
        {"a message longer than its datagram", longer, "a message runs past its datagram"},
        {"a message shorter than its header", shorter, "a message runs past its datagram"},
        {"bytes after the last message", trailing, "a message runs past its datagram"},
        {"an attribute past its message", runaway, "an attribute runs past its message"},
        {"a link message without its header", message(RTM_NEWLINK, 1, NetlinkBytes(4, 0)), "a link message is too short"},
        {"a route message without its header", message(RTM_NEWROUTE, 1, NetlinkBytes(4, 0)), "a route message is too short"},
        {"an error message without its status", message(NLMSG_ERROR, 1, {}), "an error message is too short"},
        {"an MTU of two bytes", message(RTM_NEWLINK, 1, linkInfo(2, ARPHRD_ETHER, {attribute(IFLA_MTU, {0x05, 0xdc})})),
         "a link's MTU has the wrong size"},
        {"an IPv4 prefix of 33 bits", message(RTM_NEWROUTE, 1, routeInfo(RT_TABLE_MAIN, RTN_UNICAST, 33, {})),
         "an IPv4 route's prefix is longer than 32 bits"},
        {"a destination of sixteen bytes",
         message(RTM_NEWROUTE, 1, routeInfo(RT_TABLE_MAIN, RTN_UNICAST, 32, {attribute(RTA_DST, NetlinkBytes(16, 0))})),
         "a route's destination has the wrong size"},
        {"a gateway of three bytes",
         message(RTM_NEWROUTE, 1, routeInfo(RT_TABLE_MAIN, RTN_UNICAST, 0, {attribute(RTA_GATEWAY, {10, 0, 0})})),
         "a route's gateway has the wrong size"},
        {"a path past its route",
         message(RTM_NEWROUTE, 1, routeInfo(RT_TABLE_MAIN, RTN_UNICAST, 0, {attribute(RTA_MULTIPATH, {64, 0, 0, 0, 2, 0, 0, 0})})),
         "a path runs past its route"},
        {"a path's gateway of two bytes",
         message(RTM_NEWROUTE, 1,
                 routeInfo(RT_TABLE_MAIN, RTN_UNICAST, 0, {attribute(RTA_MULTIPATH, nexthop(2, 0, {attribute(RTA_GATEWAY, {10, 0})}))})),
         "a path's gateway has the wrong size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = read(c.datagram);
        // The error text exists only for a failed read, so the case stops here if the datagram was
        // accepted.
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.error);
    }
}

}  // namespace
}  // namespace vesk::linux_runtime

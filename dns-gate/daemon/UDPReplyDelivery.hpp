#pragma once

#include <sys/types.h>

#include <functional>

#include "dns-gate/logic/DNSWire.hpp"

namespace vesk::dnsgate {

// How a reply datagram left the gate.
struct UDPReplyDelivery {
    enum class Kind {
        sent,           // the whole reply went out
        sentTruncated,  // the reply was too large; a TC reply went out instead
        failed,         // nothing usable went out; errorCode says why
    };
    Kind kind;
    int errorCode = 0;

    bool operator==(const UDPReplyDelivery&) const = default;
};

// Sends one datagram: the bytes sent, or -1 with errno set.
using DatagramSender = std::function<ssize_t(ByteView datagram)>;

// Sends the reply. A reply the system refuses as too large for a datagram is
// replaced by the truncated form of it (header with TC set and the question),
// so the client asks again over TCP; any other failure is reported, never fatal.
UDPReplyDelivery deliverUDPReply(const Bytes& reply, const DatagramSender& send);

}  // namespace vesk::dnsgate

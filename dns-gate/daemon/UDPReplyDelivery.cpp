/*
 * Sends a DNS reply as one datagram and, only when that fails with EMSGSIZE, tries once more with
 * its truncated form.
 */
#include "dns-gate/daemon/UDPReplyDelivery.hpp"

#include <cerrno>

namespace vesk::dnsgate {

namespace {

// 0 when the whole datagram went out, else the error.
int sendWhole(ByteView datagram, const DatagramSender& send) {
    ssize_t sent = -1;
    do {
        // Cleared before each try, so a sender that fails without setting errno yields EIO below,
        // not a stale code.
        errno = 0;
        sent = send(datagram);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return errno != 0 ? errno : EIO;
    if (static_cast<std::size_t>(sent) != datagram.size()) return EIO;
    return 0;
}

}  // namespace

UDPReplyDelivery deliverUDPReply(const Bytes& reply, const DatagramSender& send) {
    const int error = sendWhole(reply, send);
    if (error == 0) return {UDPReplyDelivery::Kind::sent};
    if (error != EMSGSIZE) return {UDPReplyDelivery::Kind::failed, error};
    const Bytes truncated = DNSWire::truncatedResponse(reply);
    // With no truncated form to send, the EMSGSIZE of the first send is what gets reported.
    if (truncated.empty()) return {UDPReplyDelivery::Kind::failed, error};
    const int truncatedError = sendWhole(truncated, send);
    if (truncatedError != 0) return {UDPReplyDelivery::Kind::failed, truncatedError};
    return {UDPReplyDelivery::Kind::sentTruncated};
}

}  // namespace vesk::dnsgate

#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "dns-gate/daemon/Configuration.hpp"
#include "dns-gate/daemon/DNSTransport.hpp"
#include "dns-gate/daemon/GateClocks.hpp"
#include "dns-gate/daemon/GateFailure.hpp"
#include "dns-gate/daemon/GateLogger.hpp"
#include "dns-gate/daemon/ServedLink.hpp"
#include "dns-gate/daemon/Sockets.hpp"
#include "dns-gate/logic/RestrictedDNSGate.hpp"

namespace vesk::dnsgate {

// The gate's network face: the phone's queries over UDP and TCP, each decided
// by the gate state, forwarded to the upstream resolvers when permitted, and
// logged. Many UDP loops share the socket, each handling one query at a time,
// so that many queries wait for their upstreams together, each on its own
// upstream socket, while the others are answered; the TCP loop (one thread)
// serves one client at a time; one more thread runs the expiry passes when
// addresses fall due (at least once a second). Only clients of the served
// link are served; a query from any other is dropped without a reply. What
// the gate admits (a permitted answer, an observed query) is admitted only
// within its client's share of decisions and once its decision line has room
// in the log (a permitted answer's is written before any of its addresses is
// kept): beyond the share the query is refused; once the log can take no
// more, queries are refused and run() ends.
class UDPDNSServer {
public:
    // Expiry and TTLs follow the monotonic clock of `clocks`. Without a served
    // link every client is served (tests that drive handle()).
    UDPDNSServer(Configuration configuration, RestrictedDNSGate& gate, GateLogger& logger, FileDescriptor udpSocket,
                 FileDescriptor tcpSocket, const GateClocks& clocks = systemClocks(),
                 std::optional<ServedLink> servedLink = std::nullopt);

    // Writes the start line, starts the TCP loop, the expiry passes and the UDP
    // loops; returns only with the error that ended a UDP loop (a failed
    // receive, or a decision log that takes no decision more).
    GateFailure run();

    // The reply to one query; empty when nothing is to be sent. Never fails:
    // every failure becomes a servfail line and a SERVFAIL reply (or none for
    // a payload that is not a query).
    Bytes handle(ByteView payload, const std::string& source, DNSTransport transport);

    // The reply to one UDP datagram from `sender` that arrived on
    // `arrivalInterface` (-1: not reported); empty when nothing is sent (a
    // datagram that is not served, or not a query). What the UDP loops do
    // with each datagram they receive.
    Bytes handleDatagram(ByteView payload, const sockaddr_storage& sender, socklen_t senderLength, int arrivalInterface);

    // One expiry pass of the gate at the monotonic now; a failure is logged.
    // Also writes the log's summaries of a window that has ended.
    void expirePass();

private:
    // A query's first step, which needs no upstream: the reply when the gate
    // decided alone (refused, no data, or a failure), else what the rest needs.
    struct QueryStart {
        std::optional<Bytes> reply;  // decided; empty bytes: nothing is sent
        std::optional<DNSQuestion> question;
        std::optional<DNSQueryDisposition> disposition;  // enforcement: forward or refresh
    };
    QueryStart start(ByteView payload, const std::string& source, DNSTransport transport);
    // The rest of a query whose start left no reply: the upstream exchange,
    // acceptance and publication; never fails, as handle.
    Bytes finish(const QueryStart& started, ByteView payload, const std::string& source, DNSTransport transport);

    Bytes servfail(ByteView payload, const std::optional<DNSQuestion>& question, const GateFailure& failure,
                   const std::string& source, DNSTransport transport);
    // Whether a query from `peer`, arrived on `arrivalInterface` (-1: not known), is served; a dropped one is noted.
    // For a datagram that cannot be a query (`query` false), which gets no reply whoever sent it, only what needs
    // no route lookup is judged: its arrival and its subnet.
    bool serves(const sockaddr_storage& peer, socklen_t length, int arrivalInterface, DNSTransport transport,
                const std::string& source, bool query = true);
    void expiryLoop();
    GateFailure udpLoop();
    // Sends a UDP reply to the sender; a reply that cannot go out is logged and costs this query only.
    void sendUDPReply(ByteView payload, const Bytes& reply, const sockaddr_storage& sender, socklen_t senderLength,
                      const std::string& source);

    // The reply to a decision the log has no room for: REFUSED, and counted
    // withheld, for a client past its share; a failure otherwise.
    Result<Bytes, GateFailure> withoutRoom(NoDecisionRoom why, ByteView payload, const std::string& source);
    Result<Bytes, GateFailure> observe(ByteView payload, const DNSQuestion& question, const std::string& source,
                                       DNSTransport transport);
    Result<Bytes, GateFailure> refreshRootThenForward(ByteView payload, const DNSQuestion& question,
                                                      const std::string& rootName, const std::string& source,
                                                      DNSTransport transport);
    // Forwards a permitted A query and publishes the accepted answer.
    Result<Bytes, GateFailure> forward(ByteView payload, const DNSQuestion& originalQuestion,
                                       const DNSQuestion& forwardedQuestion, const std::string& source,
                                       DNSTransport transport);
    // The upstreams' answer over transport; a truncated UDP answer is asked for
    // again over TCP, after writing fallbackLine() when it is given.
    Result<Bytes, GateFailure> exchangeRetryingTruncated(ByteView payload, DNSTransport transport, const std::string& source,
                                                         const std::function<std::string()>& fallbackLine);
    // The first answer of the upstreams in configured order; each failed one is logged (for `source`).
    Result<Bytes, GateFailure> exchangeUsingConfiguredUpstreams(ByteView payload, DNSTransport transport,
                                                                const std::string& source);
    Result<Bytes, RuntimeError> exchangeUDP(const std::string& address, ByteView payload) const;
    Result<Bytes, RuntimeError> exchangeTCP(const std::string& address, ByteView payload) const;

    void tcpLoop();
    Result<void, RuntimeError> serveTCPClient(int fd, const std::string& source);

    const Configuration configuration_;
    RestrictedDNSGate& gate_;
    GateLogger& logger_;
    FileDescriptor udpSocket_;
    FileDescriptor tcpSocket_;
    const GateMode mode_;
    const GateClocks& clocks_;
    const std::optional<ServedLink> servedLink_;
    // UDP queries received and not yet replied to: once the log takes no
    // decision more, the gate ends when none is left (or a few seconds on, so
    // that a flood cannot keep it going), so the one whose line could not be
    // written still gets its refusal.
    std::atomic<int> udpQueriesInHand_{0};
    std::atomic<GateTime::rep> closedSeenAt_{0};  // on the monotonic clock; 0 until seen
    bool udpLoopMayEnd();
};

}  // namespace vesk::dnsgate

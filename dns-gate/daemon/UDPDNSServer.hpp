#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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

// How many threads carry the UDP queries.
struct ServerShape {
    // Event loops on the UDP socket, each carrying many queries at once; 0:
    // one for each CPU the process may run on, at most mostLoops.
    std::size_t loops = 0;
    // Threads for the steps that may block: taking a permitted answer into
    // the tables (a table update's round trip), and the exchanges over TCP
    // that a truncated answer or a chain's refresh needs.
    std::size_t workers = 16;
    static constexpr std::size_t mostLoops = 8;
};

// The gate's network face: the phone's queries over UDP and TCP, each decided
// by the gate state, forwarded to the upstream resolvers when permitted, and
// logged. A few event loops share the UDP socket (the system wakes one idle
// loop for each datagram that arrives), each carrying many queries at once:
// it decides what needs no upstream at once, sends the rest to the upstreams
// on sockets it keeps (their source ports random, replaced now and then),
// matches each upstream answer to its query by id and question (anything
// else is dropped), and keeps each query's deadline in a queue, so that it
// sleeps until the next deadline, a datagram or a stop, and never wakes
// idle. Taking a permitted answer may wait for a table update: such an
// answer goes to a worker thread, which sends the reply once the decision's
// line is written, and the loops go on meanwhile; one whose addresses the
// tables hold already needs no update, and its loop takes it at once. The
// TCP loop (one thread) serves one client at a time; one more thread runs
// the expiry passes when addresses fall due (and at least once a second
// while queries arrive). Only clients of the served link are served; a
// query from any other is dropped without a reply. What the gate admits (a
// permitted answer, an observed query) is admitted only within its client's
// share of decisions and once its decision line has room in the log (a
// permitted answer's is written before any of its addresses is kept): beyond
// the share the query is refused; once the log can take no more, queries are
// refused and run() ends.
class UDPDNSServer {
public:
    // Expiry and TTLs follow the monotonic clock of `clocks`. Without a served
    // link every client is served (tests that drive handle()).
    UDPDNSServer(Configuration configuration, RestrictedDNSGate& gate, GateLogger& logger, FileDescriptor udpSocket,
                 FileDescriptor tcpSocket, const GateClocks& clocks = systemClocks(),
                 std::optional<ServedLink> servedLink = std::nullopt, ServerShape shape = {});
    ~UDPDNSServer();
    UDPDNSServer(const UDPDNSServer&) = delete;
    UDPDNSServer& operator=(const UDPDNSServer&) = delete;

    // Writes the start line, starts the TCP loop, the expiry passes, the
    // workers and the UDP loops. Returns with the error that ended the loops
    // (a failed receive, or a decision log that takes no decision more) at
    // once, the threads left running: the caller ends the process without
    // destroying what they use. After stop(), returns with none once every
    // thread has ended.
    std::optional<GateFailure> run();
    // Ends run() (from any thread, also before it started): the loops end at
    // once, queries in hand get no reply.
    void stop();

    // The reply to one query; empty when nothing is to be sent. Never fails:
    // every failure becomes a servfail line and a SERVFAIL reply (or none for
    // a payload that is not a query). Waits for the upstreams.
    Bytes handle(ByteView payload, const std::string& source, DNSTransport transport);

    // The reply to one UDP datagram from `sender` that arrived on
    // `arrivalInterface` (-1: not reported); empty when nothing is sent (a
    // datagram that is not served, or not a query). Waits for the upstreams;
    // the loops judge each datagram the same way without waiting.
    Bytes handleDatagram(ByteView payload, const sockaddr_storage& sender, socklen_t senderLength, int arrivalInterface);

    // One expiry pass of the gate at the monotonic now; a failure is logged
    // (false). Also writes the log's summaries of a window that has ended.
    bool expirePass();

    // How often the UDP loops have woken (a wait returned), all together.
    std::uint64_t loopWakeUps() const { return loopWakeUps_.load(); }

private:
    class UDPLoop;
    struct Query;
    struct Job;

    // A query's first step, which needs no upstream: the reply when the gate
    // decided alone (refused, no data, or a failure), else what the rest needs.
    struct QueryStart {
        std::optional<Bytes> reply;  // decided; empty bytes: nothing is sent
        std::optional<DNSQueryDisposition> disposition;  // enforcement: forward or refresh
    };
    QueryStart start(ByteView payload, const DNSQuestion& question, const std::string& source, DNSTransport transport);
    // The rest of a query whose start left no reply: the upstream exchange,
    // acceptance and publication; never fails, as handle.
    Bytes finish(const QueryStart& started, ByteView payload, const DNSQuestion& question, const std::string& source,
                 DNSTransport transport);

    Bytes servfail(ByteView payload, const std::optional<DNSQuestion>& question, const GateFailure& failure,
                   const std::string& source, DNSTransport transport);
    // Whether a query from `peer`, arrived on `arrivalInterface` (-1: not known), is served; a dropped one is noted.
    // For a datagram that cannot be a query (`query` false), which gets no reply whoever sent it, only what needs
    // no route lookup is judged: its arrival and its subnet.
    bool serves(const sockaddr_storage& peer, socklen_t length, int arrivalInterface, DNSTransport transport,
                const std::string& source, bool query = true);
    void expiryLoop();
    // Sends a UDP reply to the sender; a reply that cannot go out is logged and costs this query only.
    void sendUDPReply(const Bytes& reply, const sockaddr_storage& sender, socklen_t senderLength,
                      const std::string& source, const std::optional<std::string>& qname);

    // The reply to a decision the log has no room for: REFUSED, and counted
    // withheld, for a client past its share; a failure otherwise.
    Result<Bytes, GateFailure> withoutRoom(NoDecisionRoom why, ByteView payload, const DNSQuestion& question,
                                           const std::string& source);
    Result<Bytes, GateFailure> observe(ByteView payload, const DNSQuestion& question, const std::string& source,
                                       DNSTransport transport);
    // The observed query's answer, once its line had its room: the line, then the capped answer.
    Result<Bytes, GateFailure> observedAnswer(GateLogger::Reservation reservation, const std::string& line,
                                              Bytes response);
    Result<Bytes, GateFailure> refreshRootThenForward(ByteView payload, const DNSQuestion& question,
                                                      const std::string& rootName, const std::string& source,
                                                      DNSTransport transport);
    // Forwards a permitted A query and publishes the accepted answer.
    Result<Bytes, GateFailure> forward(ByteView payload, const DNSQuestion& originalQuestion,
                                       const DNSQuestion& forwardedQuestion, const std::string& source,
                                       DNSTransport transport);
    // The permitted query's answer: accepted, its line written, published, and
    // capped for the phone (in `response`). With `deferred` given, one that would
    // wait for a table update is not taken (and *deferred set), so that a loop
    // hands it to a worker.
    Result<Bytes, GateFailure> publishedAnswer(Bytes& response, ByteView payload, const DNSQuestion& originalQuestion,
                                               const DNSQuestion& forwardedQuestion, const std::string& source,
                                               DNSTransport transport, bool* deferred = nullptr);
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

    // The workers' queue: the steps of UDP queries that may block.
    void submit(std::unique_ptr<Job> job);
    void workerLoop();
    void runJob(Job& job);
    // A UDP query is done with (replied to or dropped).
    void queryDone();
    // Ends everything with `failure` (absent: stopped); the first call counts.
    void stopWith(std::optional<GateFailure> failure);
    bool stopping() const { return stopping_.load(std::memory_order_acquire); }
    // Once the log takes no decision more, whether the gate may end: when no
    // UDP query is in hand, or a few seconds on (so a flood cannot keep it
    // going), so the one whose line could not be written still gets its refusal.
    void endWhenLogClosed();
    // A loop received datagrams: the expiry passes keep their once-a-second pace while queries arrive.
    void noteActivity();

    const Configuration configuration_;
    RestrictedDNSGate& gate_;
    GateLogger& logger_;
    FileDescriptor udpSocket_;
    FileDescriptor tcpSocket_;
    const GateMode mode_;
    const GateClocks& clocks_;
    const std::optional<ServedLink> servedLink_;
    const ServerShape shape_;
    // Written once to end every loop and thread; never read, so it stays readable.
    FileDescriptor stopEvent_;

    std::mutex stopMutex_;
    std::condition_variable stopped_;
    std::atomic<bool> stopping_{false};
    std::optional<GateFailure> ended_;  // under stopMutex_

    std::mutex jobsMutex_;
    std::condition_variable jobsReady_;
    std::deque<std::unique_ptr<Job>> jobs_;  // under jobsMutex_

    std::mutex expiryMutex_;
    std::condition_variable expiryWake_;
    std::atomic<bool> activity_{false};
    std::atomic<bool> expiryIdle_{false};  // the expiry thread waits for nothing but a poke

    std::atomic<std::uint64_t> loopWakeUps_{0};
    // UDP queries received and not yet replied to or dropped.
    std::atomic<int> udpQueriesInHand_{0};
    std::atomic<std::int64_t> closedSeenAt_{0};  // steady clock, nanoseconds; 0 until seen
};

}  // namespace vesk::dnsgate

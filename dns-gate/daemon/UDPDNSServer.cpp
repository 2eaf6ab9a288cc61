#include "dns-gate/daemon/UDPDNSServer.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "dns-gate/daemon/DecisionLogLines.hpp"
#include "dns-gate/daemon/GateTexts.hpp"
#include "dns-gate/daemon/UDPReplyDelivery.hpp"
#include "dns-gate/logic/DNSAcceptedResponse.hpp"

namespace vesk::dnsgate {

namespace {

constexpr std::size_t kUDPBufferSize = 4096;
constexpr std::chrono::seconds kUpstreamTimeout(3);
constexpr std::chrono::seconds kTCPClientTimeout(5);
// A failing accept (descriptor exhaustion, for one) is retried after a pause
// that grows to this, so the loop neither spins nor floods the log.
constexpr std::chrono::milliseconds kFirstAcceptBackoff(10);
constexpr std::chrono::milliseconds kLongestAcceptBackoff(1000);
constexpr std::chrono::seconds kLongestExpiryPause(1);
// Datagrams one receive or send of a loop takes at most.
constexpr std::size_t kBatch = 16;
// Queries all loops together have at the upstreams at once, as a forwarder
// keeps them (dnsmasq: 150): more would overflow an upstream's receive buffer
// in a burst. A loop at its part of them stops taking new queries (they wait
// in the socket, or for another loop) until half of its part are done.
constexpr std::size_t kMostInFlight = 128;
constexpr std::size_t kLeastInFlightPerLoop = 8;
// UDP queries in hand at once, waiting for a worker among them; beyond this
// the loops take no new ones until a quarter of them are done (looking
// every few milliseconds), so a flood of fresh names piles up in the socket,
// whose buffer the system bounds, and not in the gate.
constexpr int kMostInHand = 1024;
constexpr std::chrono::milliseconds kPausedLook(5);
// An upstream socket carries this many queries, or serves this long, before
// a fresh one (with a fresh random source port) takes its place.
constexpr std::uint32_t kRotateAfterQueries = 2000;
constexpr std::chrono::seconds kRotateAfter(60);
// Sockets one loop keeps open to one upstream at once: queries of the same id
// in flight at once each need one of their own.
constexpr std::size_t kMostSocketsPerUpstream = 16;
// Once the log takes no decision more, how long the queries in hand may keep
// the gate from ending: an upstream exchange and its retry over TCP.
constexpr std::chrono::seconds kLongestEndingWait(2 * kUpstreamTimeout);

RuntimeError socketFailure(std::string_view message) { return RuntimeError::socketFailure(std::string(message)); }

template <typename E>
GateFailure failure(E error) {
    return GateFailure(std::move(error));
}

logline::QueryContext contextOf(const DNSQuestion& question, const std::string& source, DNSTransport transport) {
    return {transport, source, question.name, question.type};
}

// The lines of the gate's own work, which belong to no client, share one count.
constexpr std::string_view kGateItself = "gate";

// A decision's line, written when the gate has accepted the answer and
// before anything of it is kept or published: so no address can reach a
// table whose line the log did not take, and a line that cannot be written
// leaves nothing to take back.
class DecisionRecord final : public PublicationGuard {
public:
    DecisionRecord(GateLogger& logger, const std::string& source,
                   std::function<std::string(const DNSAcceptedPublication&)> line)
        : logger_(logger), source_(source), line_(std::move(line)) {}
    Verdict admit(const DNSAcceptedPublication& publication) override {
        const std::string text = line_(publication);
        auto room = logger_.reserveDecision(source_, text);
        if (!room) return room.error() == NoDecisionRoom::clientBound ? Verdict::beyondShare : Verdict::declined;
        return logger_.writeDecision(std::move(room).value(), text) ? Verdict::admitted : Verdict::declined;
    }
    void settled(bool repeated) override {
        withheld_ = !repeated;
        logger_.countBeyondShare(source_, repeated ? NoteKind::repeated : NoteKind::withheld);
    }
    // Whether the decision was not taken because its client had had its decisions
    // for the window: the query is refused, and the log has counted it.
    bool withheld() const { return withheld_; }

private:
    GateLogger& logger_;
    const std::string& source_;
    std::function<std::string(const DNSAcceptedPublication&)> line_;
    bool withheld_ = false;
};

bool isUnrecorded(const GateFailure& failure) {
    const auto* gate = std::get_if<GateError>(&failure);
    return gate != nullptr && gate->gateError() != nullptr && *gate->gateError() == DNSGateError::decisionNotRecorded;
}

GateFailure logFull() { return SystemError{std::string(texts::kDecisionLogFull), ENOSPC}; }

// A socket connected to one upstream resolver, its exchange timeout set.
Result<FileDescriptor, RuntimeError> connectedUpstreamSocket(const std::string& address, std::uint16_t port,
                                                             DNSTransport transport) {
    const bool overTCP = transport == DNSTransport::tcp;
    FileDescriptor fd(::socket(AF_INET, (overTCP ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return socketFailure(overTCP ? texts::kCannotCreateUpstreamTCPSocket : texts::kCannotCreateUpstreamSocket);
    }
    // A datagram goes out at once; only a stream can block on sending.
    if (!setSocketTimeouts(fd.get(), kUpstreamTimeout, true, overTCP)) {
        return socketFailure(overTCP ? texts::kCannotConfigureUpstreamTCPTimeout
                                     : texts::kCannotConfigureUpstreamTimeout);
    }
    auto endpoint = ipv4Endpoint(address, port);
    if (!endpoint) return endpoint.error();
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&endpoint.value()), sizeof(sockaddr_in)) != 0) {
        return socketFailure(overTCP ? texts::kCannotConnectUpstreamTCP : texts::kCannotConnectUpstreamUDP);
    }
    return fd;
}

}  // namespace

// One UDP query a loop carries: what it needs until its reply goes out.
struct UDPDNSServer::Query {
    Bytes payload;  // as the phone sent it, which the upstreams get unchanged
    DNSQuestion question;
    std::optional<DNSQuestion> forwarded;                // enforcement: the question the gate forwards
    std::optional<GateLogger::Reservation> reservation;  // observation: the line's room
    std::string line;                                    // observation: the observed line
    sockaddr_storage sender{};
    socklen_t senderLength = 0;
    std::string source;
    std::size_t upstream = 0;  // the upstream asked now, in configured order
    std::optional<RuntimeError> lastError;
    std::uint64_t serial = 0;
    std::uint64_t attempt = 0;  // a deadline of an earlier attempt is stale
    void* socket = nullptr;     // the loop's upstream socket its answer is awaited on
};

// A step of a UDP query that may block, for a worker.
struct UDPDNSServer::Job {
    enum class Kind {
        publish,    // a permitted answer: acceptance, its line, the tables
        truncated,  // a truncated answer: asked again over TCP, then as above
        refresh,    // a chain's root is re-resolved first
        afterLine,  // a reply (response) that goes out once its decision's line is sent
    };
    Kind kind;
    std::unique_ptr<Query> query;
    Bytes response;
    std::optional<DNSQueryDisposition> disposition;  // refresh
    std::uint64_t through = 0;                       // afterLine: where the line ends
};

UDPDNSServer::UDPDNSServer(Configuration configuration, RestrictedDNSGate& gate, GateLogger& logger,
                           FileDescriptor udpSocket, FileDescriptor tcpSocket, const GateClocks& clocks,
                           std::optional<ServedLink> servedLink, ServerShape shape)
    : configuration_(std::move(configuration)),
      gate_(gate),
      logger_(logger),
      udpSocket_(std::move(udpSocket)),
      tcpSocket_(std::move(tcpSocket)),
      mode_(configuration_.mode),
      clocks_(clocks),
      servedLink_(std::move(servedLink)),
      shape_(shape),
      stopEvent_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

UDPDNSServer::~UDPDNSServer() = default;

bool UDPDNSServer::serves(const sockaddr_storage& peer, socklen_t length, int arrivalInterface, DNSTransport transport,
                          const std::string& source, bool query) {
    if (!servedLink_) return true;
    if (peer.ss_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const in_addr& address = reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr;
        if (query ? servedLink_->serves(address, arrivalInterface) : servedLink_->onLink(address, arrivalInterface)) return true;
    }
    logger_.writeNote(NoteKind::dropped, source, logline::dropped(transport, source));
    return false;
}

bool UDPDNSServer::expirePass() {
    bool passed = true;
    if (auto expired = gate_.expire(clocks_.monotonicNow()); !expired) {
        logger_.writeNote(NoteKind::failure, kGateItself, logline::expireFailed(expired.error().rendering()));
        passed = false;
    }
    logger_.flushSummaries();
    return passed;
}

void UDPDNSServer::expiryLoop() {
    std::unique_lock lock(expiryMutex_);
    while (!stopping()) {
        lock.unlock();
        const bool passed = expirePass();
        lock.lock();
        const auto due = gate_.nextExpiry();
        if (activity_.exchange(false) || !passed) {
            // Queries arrive: a pass at least once a second, so that an address
            // that arrives meanwhile leaves no more than a second late, and a
            // window's summary is written soon after it ends. A failed pass is
            // retried within the second too, so the tables catch up.
            expiryIdle_ = false;
            GateTime wake = clocks_.monotonicNow() + kLongestExpiryPause;
            if (due && *due < wake) wake = *due;
            expiryWake_.wait_until(lock, wake, [this] { return stopping(); });
            continue;
        }
        // Nothing arrived since the last pass: asleep until an address falls
        // due or a query arrives.
        expiryIdle_ = true;
        const auto woken = [this] { return stopping() || activity_.load(); };
        if (due) {
            expiryWake_.wait_until(lock, *due, woken);
        } else {
            expiryWake_.wait(lock, woken);
        }
        expiryIdle_ = false;
    }
}

void UDPDNSServer::noteActivity() {
    if (activity_.load(std::memory_order_relaxed)) return;
    if (!activity_.exchange(true) && expiryIdle_.load()) {
        std::lock_guard lock(expiryMutex_);
        expiryWake_.notify_one();
    }
}

void UDPDNSServer::stop() { stopWith(std::nullopt); }

void UDPDNSServer::stopWith(std::optional<GateFailure> failure) {
    {
        std::lock_guard lock(stopMutex_);
        if (stopping_.load()) return;
        ended_ = std::move(failure);
        stopping_.store(true, std::memory_order_release);
    }
    if (stopEvent_.valid()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stopEvent_.get(), &one, sizeof one);
    }
    stopped_.notify_all();
    { std::lock_guard lock(jobsMutex_); }
    jobsReady_.notify_all();
    { std::lock_guard lock(expiryMutex_); }
    expiryWake_.notify_all();
}

void UDPDNSServer::queryDone() {
    if (udpQueriesInHand_.fetch_sub(1) == 1) endWhenLogClosed();
}

void UDPDNSServer::endWhenLogClosed() {
    if (!logger_.closedForDecisions()) return;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    std::int64_t seen = 0;
    if (closedSeenAt_.compare_exchange_strong(seen, now)) seen = now;
    if (udpQueriesInHand_.load() == 0 || std::chrono::nanoseconds(now - seen) > kLongestEndingWait) stopWith(logFull());
}

void UDPDNSServer::submit(std::unique_ptr<Job> job) {
    {
        std::lock_guard lock(jobsMutex_);
        jobs_.push_back(std::move(job));
    }
    jobsReady_.notify_one();
}

void UDPDNSServer::workerLoop() {
    while (true) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(jobsMutex_);
            jobsReady_.wait(lock, [this] { return stopping() || !jobs_.empty(); });
            if (stopping()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        runJob(*job);
    }
}

void UDPDNSServer::runJob(Job& job) {
    Query& query = *job.query;
    Result<Bytes, GateFailure> reply = failure(GateError(DNSGateError::unsupportedQuery));
    switch (job.kind) {
        case Job::Kind::publish:
            reply = publishedAnswer(job.response, query.payload, query.question, *query.forwarded, query.source,
                                    DNSTransport::udp);
            break;
        case Job::Kind::truncated: {
            logger_.writeNote(NoteKind::other, query.source,
                              mode_ == GateMode::observation
                                  ? logline::observedFallback(query.source, query.question.name, query.question.type)
                                  : logline::forwardFallback(query.source, query.question.name));
            auto response = exchangeUsingConfiguredUpstreams(query.payload, DNSTransport::tcp, query.source);
            if (!response) {
                reply = response.error();
            } else if (mode_ == GateMode::observation) {
                reply = observedAnswer(std::move(*query.reservation), query.line, std::move(response).value());
            } else {
                reply = publishedAnswer(response.value(), query.payload, query.question, *query.forwarded,
                                        query.source, DNSTransport::udp);
            }
            break;
        }
        case Job::Kind::refresh: {
            const QueryStart started{std::nullopt, std::move(job.disposition)};
            reply = finish(started, query.payload, query.question, query.source, DNSTransport::udp);
            break;
        }
        case Job::Kind::afterLine:
            if (logger_.awaitSent(job.through)) {
                reply = std::move(job.response);
            } else {
                reply = failure(GateError(DNSGateError::decisionNotRecorded));
            }
            break;
    }
    const Bytes out = reply ? std::move(reply).value()
                            : servfail(query.payload, query.question, reply.error(), query.source, DNSTransport::udp);
    if (!out.empty() && !stopping()) {
        sendUDPReply(out, query.sender, query.senderLength, query.source, query.question.name);
    }
    queryDone();
}

// One event loop: many UDP queries at once, on the socket every loop shares.
class UDPDNSServer::UDPLoop {
public:
    UDPLoop(UDPDNSServer& server, std::size_t loops)
        : server_(server), mostInFlight_(std::max(kLeastInFlightPerLoop, kMostInFlight / loops)), alone_(loops == 1) {}

    Result<void, RuntimeError> open();
    void run();

private:
    struct UpstreamSocket {
        FileDescriptor fd;
        std::size_t upstream = 0;
        std::unordered_map<std::uint16_t, std::uint64_t> pending;  // query id → the query's serial
        std::uint32_t carried = 0;
        std::chrono::steady_clock::time_point opened;
        bool retired = false;  // takes no new query; closed once nothing is pending
    };
    struct Deadline {
        std::chrono::steady_clock::time_point due;
        std::uint64_t serial;
        std::uint64_t attempt;
    };
    struct Outgoing {
        Bytes reply;
        const Query* query;  // in finished_
    };
    using QueryPtr = std::unique_ptr<Query>;

    void receiveQueries();
    void onQuery(ByteView payload, const sockaddr_storage& sender, socklen_t senderLength, int arrival);
    QueryPtr newQuery(ByteView payload, const DNSQuestion& question, const sockaddr_storage& sender,
                      socklen_t senderLength, std::string source);
    void ask(QueryPtr query);
    bool sendToUpstream(Query& query);
    Result<UpstreamSocket*, RuntimeError> socketFor(std::size_t upstream, std::uint16_t id);
    void receiveAnswers(UpstreamSocket& socket);
    void onAnswer(UpstreamSocket& socket, ByteView answer);
    void failSocket(UpstreamSocket& socket);
    void timedOut(std::uint64_t serial);
    QueryPtr take(std::uint64_t serial);
    void complete(QueryPtr query, Bytes response);
    void fail(QueryPtr query, const GateFailure& failure);
    void reply(QueryPtr query, Bytes bytes);
    void flushReplies();
    void expireDeadlines();
    void closeRetired();
    void listen(bool on);
    // How many more queries the loop may take now: what is left of its part
    // of the queries at the upstreams, and of the queries in hand.
    std::size_t roomForQueries() const;
    int waitMilliseconds();

    UDPDNSServer& server_;
    const std::size_t mostInFlight_;
    const bool alone_;  // no other loop takes the queries that come while this one waits
    FileDescriptor epoll_;
    std::vector<std::optional<sockaddr_in>> endpoints_;  // of the upstreams; absent: not an IPv4 address
    std::vector<std::unique_ptr<UpstreamSocket>> sockets_;
    std::unordered_map<std::uint64_t, QueryPtr> inFlight_;
    std::deque<Deadline> deadlines_;  // in the order they fall due: each is its send plus the same timeout
    std::uint64_t nextSerial_ = 1;
    bool listening_ = false;
    std::vector<Outgoing> outgoing_;
    std::vector<QueryPtr> finished_;  // the queries of outgoing_

    // Receiving: one buffer, sender and control block for each datagram of a batch.
    std::vector<std::array<std::uint8_t, kUDPBufferSize>> buffers_ =
        std::vector<std::array<std::uint8_t, kUDPBufferSize>>(kBatch);
    std::array<sockaddr_storage, kBatch> senders_{};
    struct alignas(cmsghdr) Control {
        char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
    };
    std::array<Control, kBatch> controls_{};
    std::array<iovec, kBatch> vectors_{};
    std::array<mmsghdr, kBatch> messages_{};
};

namespace {
// What an epoll event names, besides an upstream socket.
char listenerTag;
char stopTag;
}  // namespace

Result<void, RuntimeError> UDPDNSServer::UDPLoop::open() {
    epoll_ = FileDescriptor(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_.valid()) return socketFailure(texts::kReceiveFailed);
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.ptr = &stopTag;
    if (!server_.stopEvent_.valid() || ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, server_.stopEvent_.get(), &stop) != 0) {
        return socketFailure(texts::kReceiveFailed);
    }
    if (server_.udpSocket_.valid()) {
        listen(true);
        if (!listening_) return socketFailure(texts::kReceiveFailed);
    }
    for (const std::string& address : server_.configuration_.upstreamAddresses) {
        auto endpoint = ipv4Endpoint(address, server_.configuration_.upstreamPort);
        endpoints_.push_back(endpoint ? std::optional<sockaddr_in>(endpoint.value()) : std::nullopt);
    }
    return Result<void, RuntimeError>::success();
}

void UDPDNSServer::UDPLoop::listen(bool on) {
    if (on == listening_) return;
    if (on) {
        // Each datagram wakes one waiting loop, not all of them.
        epoll_event event{};
        event.events = EPOLLIN | EPOLLEXCLUSIVE;
        event.data.ptr = &listenerTag;
        listening_ = ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, server_.udpSocket_.get(), &event) == 0;
    } else {
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, server_.udpSocket_.get(), nullptr);
        listening_ = false;
    }
}

std::size_t UDPDNSServer::UDPLoop::roomForQueries() const {
    const int inHand = server_.udpQueriesInHand_.load();
    if (inFlight_.size() >= mostInFlight_ || inHand >= kMostInHand) return 0;
    return std::min(mostInFlight_ - inFlight_.size(), static_cast<std::size_t>(kMostInHand - inHand));
}

int UDPDNSServer::UDPLoop::waitMilliseconds() {
    // Deadlines of queries already answered go first, so that an idle loop waits for nothing.
    while (!deadlines_.empty()) {
        const auto query = inFlight_.find(deadlines_.front().serial);
        if (query != inFlight_.end() && query->second->attempt == deadlines_.front().attempt) break;
        deadlines_.pop_front();
    }
    std::optional<std::chrono::steady_clock::time_point> wake;
    if (!deadlines_.empty()) wake = deadlines_.front().due;
    if (const std::int64_t seen = server_.closedSeenAt_.load(); seen != 0) {
        const auto ending = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(seen)) + kLongestEndingWait +
                            std::chrono::milliseconds(1);
        if (!wake || ending < *wake) wake = ending;
    }
    // Paused for queries in hand that workers carry, which do not wake the loop when done.
    if (!listening_ && server_.udpSocket_.valid() && server_.udpQueriesInHand_.load() >= kMostInHand * 3 / 4) {
        const auto look = std::chrono::steady_clock::now() + kPausedLook;
        if (!wake || look < *wake) wake = look;
    }
    if (!wake) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

void UDPDNSServer::UDPLoop::run() {
    // A loop waits for no room in the log: a decision line that cannot go at
    // once has its answer sent by a worker once it has gone.
    const GateLogger::NoWaitingOnThisThread noWaiting;
    std::array<epoll_event, 64> events{};
    while (!server_.stopping()) {
        const int ready = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), waitMilliseconds());
        server_.loopWakeUps_.fetch_add(1, std::memory_order_relaxed);
        if (ready < 0) {
            if (errno == EINTR) continue;
            server_.stopWith(failure(socketFailure(texts::kReceiveFailed)));
            return;
        }
        bool received = false;
        for (int i = 0; i < ready; ++i) {
            void* tag = events[static_cast<std::size_t>(i)].data.ptr;
            if (tag == &stopTag) return;
            if (tag == &listenerTag) {
                receiveQueries();
                received = true;
            } else {
                receiveAnswers(*static_cast<UpstreamSocket*>(tag));
            }
        }
        expireDeadlines();
        flushReplies();
        closeRetired();
        const int inHand = server_.udpQueriesInHand_.load();
        if (listening_ && roomForQueries() == 0) listen(false);
        if (!listening_ && inFlight_.size() < mostInFlight_ / 2 && inHand < kMostInHand * 3 / 4 &&
            server_.udpSocket_.valid()) {
            listen(true);
        }
        if (received) server_.noteActivity();
        server_.endWhenLogClosed();
    }
}

void UDPDNSServer::UDPLoop::receiveQueries() {
    // A few batches at most, so that the upstreams' answers are not kept waiting behind a flood.
    for (int round = 0; round < 4 && listening_; ++round) {
        // No more than the loop's part of the queries at the upstreams may
        // take, however many wait: each may go upstream, whose receive
        // buffer a burst beyond that part can overflow (what it drops times
        // out). The rest wait in the socket, or for another loop.
        const std::size_t room = roomForQueries();
        if (room == 0) return;
        const std::size_t batch = std::min(kBatch, room);
        for (std::size_t i = 0; i < batch; ++i) {
            vectors_[i] = iovec{buffers_[i].data(), buffers_[i].size()};
            msghdr& header = messages_[i].msg_hdr;
            header = msghdr{};
            header.msg_name = &senders_[i];
            header.msg_namelen = sizeof(sockaddr_storage);
            header.msg_iov = &vectors_[i];
            header.msg_iovlen = 1;
            header.msg_control = controls_[i].bytes;
            header.msg_controllen = sizeof controls_[i].bytes;
            messages_[i].msg_len = 0;
        }
        const int received = ::recvmmsg(server_.udpSocket_.get(), messages_.data(), static_cast<unsigned>(batch),
                                        MSG_DONTWAIT, nullptr);
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            if (errno == EINTR) continue;
            server_.stopWith(failure(socketFailure(texts::kReceiveFailed)));
            return;
        }
        for (int i = 0; i < received; ++i) {
            const std::size_t at = static_cast<std::size_t>(i);
            msghdr& header = messages_[at].msg_hdr;
            // The interface the datagram arrived on, which the socket reports for each.
            int arrival = -1;
            for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
                if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(item), sizeof info);
                    arrival = info.ipi_ifindex;
                }
            }
            onQuery(ByteView(buffers_[at].data(), messages_[at].msg_len), senders_[at], header.msg_namelen, arrival);
        }
        if (static_cast<std::size_t>(received) < batch) return;
    }
}

UDPDNSServer::UDPLoop::QueryPtr UDPDNSServer::UDPLoop::newQuery(ByteView payload, const DNSQuestion& question,
                                                                const sockaddr_storage& sender,
                                                                socklen_t senderLength, std::string source) {
    auto query = std::make_unique<Query>();
    query->payload.assign(payload.begin(), payload.end());
    query->question = question;
    query->sender = sender;
    query->senderLength = senderLength;
    query->source = std::move(source);
    query->serial = nextSerial_++;
    return query;
}

void UDPDNSServer::UDPLoop::onQuery(ByteView payload, const sockaddr_storage& sender, socklen_t senderLength,
                                    int arrival) {
    UDPDNSServer& server = server_;
    ++server.udpQueriesInHand_;
    std::string source = peerAddress(sender, senderLength);
    if (server.servedLink_ && arrival < 0) arrival = 0;  // not reported: no interface's
    // What does not parse as a query is logged and never answered, whoever sent it: it pays for no
    // route lookup, so that a flood of it costs the gate its receive and its line's count alone.
    auto parsed = DNSWire::parseQuery(payload);
    if (!server.serves(sender, senderLength, arrival, DNSTransport::udp, source, static_cast<bool>(parsed))) {
        server.queryDone();
        return;
    }
    if (!parsed) {
        server.servfail(payload, std::nullopt, failure(GateError(parsed.error())), source, DNSTransport::udp);
        server.queryDone();
        return;
    }
    const DNSQuestion& question = parsed.value();
    if (server.mode_ == GateMode::observation) {
        // Forwarding is what observation admits: its line has its room first.
        std::string line = logline::observed(contextOf(question, source, DNSTransport::udp));
        auto room = server.logger_.reserveDecision(source, line);
        if (!room) {
            auto refused = server.withoutRoom(room.error(), payload, question, source);
            Bytes bytes = refused ? std::move(refused).value()
                                  : server.servfail(payload, question, refused.error(), source, DNSTransport::udp);
            reply(newQuery(payload, question, sender, senderLength, std::move(source)), std::move(bytes));
            return;
        }
        QueryPtr query = newQuery(payload, question, sender, senderLength, std::move(source));
        query->reservation.emplace(std::move(room).value());
        query->line = std::move(line);
        ask(std::move(query));
        return;
    }
    QueryStart started = server.start(payload, question, source, DNSTransport::udp);
    QueryPtr query = newQuery(payload, question, sender, senderLength, std::move(source));
    if (started.reply) {
        reply(std::move(query), std::move(*started.reply));
        return;
    }
    if (const DNSQuestion* forwarded = started.disposition->forwardedQuestion()) {
        query->forwarded = *forwarded;
        ask(std::move(query));
        return;
    }
    // A chain's refresh asks the root first, then the phone's name: rare, and run as a whole by a worker.
    auto job = std::make_unique<Job>(Job{Job::Kind::refresh, std::move(query), {}, std::move(started.disposition), 0});
    server.submit(std::move(job));
}

void UDPDNSServer::UDPLoop::ask(QueryPtr query) {
    if (!sendToUpstream(*query)) {
        const GateFailure failed = query->lastError ? GateFailure(*query->lastError)
                                                    : failure(socketFailure(texts::kNoUpstream));
        fail(std::move(query), failed);
        return;
    }
    const std::uint64_t serial = query->serial;
    inFlight_.emplace(serial, std::move(query));
}

bool UDPDNSServer::UDPLoop::sendToUpstream(Query& query) {
    const auto& addresses = server_.configuration_.upstreamAddresses;
    while (query.upstream < addresses.size()) {
        RuntimeError error = socketFailure(texts::kCannotSendUpstream);
        auto socket = socketFor(query.upstream, query.question.id);
        if (socket) {
            UpstreamSocket& upstream = *socket.value();
            const ssize_t sent = ::send(upstream.fd.get(), query.payload.data(), query.payload.size(),
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0 && static_cast<std::size_t>(sent) == query.payload.size()) {
                const auto now = std::chrono::steady_clock::now();
                upstream.pending.emplace(query.question.id, query.serial);
                query.socket = &upstream;
                if (++upstream.carried >= kRotateAfterQueries || now - upstream.opened >= kRotateAfter) {
                    upstream.retired = true;
                }
                deadlines_.push_back({now + kUpstreamTimeout, query.serial, query.attempt});
                return true;
            }
        } else {
            error = socket.error();
        }
        server_.logger_.writeNote(NoteKind::failure, query.source,
                                  logline::upstreamFailed(addresses[query.upstream], DNSTransport::udp, error.rendered()));
        query.lastError = std::move(error);
        ++query.upstream;
    }
    return false;
}

Result<UDPDNSServer::UDPLoop::UpstreamSocket*, RuntimeError> UDPDNSServer::UDPLoop::socketFor(std::size_t upstream,
                                                                                           std::uint16_t id) {
    const std::string& address = server_.configuration_.upstreamAddresses[upstream];
    if (!endpoints_[upstream]) return ipv4Endpoint(address, server_.configuration_.upstreamPort).error();
    std::size_t open = 0;
    for (const auto& socket : sockets_) {
        if (socket->upstream != upstream || socket->retired) continue;
        ++open;
        if (!socket->pending.contains(id)) return socket.get();
    }
    if (open >= kMostSocketsPerUpstream) return socketFailure(texts::kCannotCreateUpstreamSocket);
    // A fresh socket: the system picks its source port at random.
    auto socket = std::make_unique<UpstreamSocket>();
    socket->fd = FileDescriptor(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket->fd.valid()) return socketFailure(texts::kCannotCreateUpstreamSocket);
    if (::connect(socket->fd.get(), reinterpret_cast<const sockaddr*>(&*endpoints_[upstream]), sizeof(sockaddr_in)) != 0) {
        return socketFailure(texts::kCannotConnectUpstreamUDP);
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = socket.get();
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, socket->fd.get(), &event) != 0) {
        return socketFailure(texts::kCannotCreateUpstreamSocket);
    }
    socket->upstream = upstream;
    socket->opened = std::chrono::steady_clock::now();
    sockets_.push_back(std::move(socket));
    return sockets_.back().get();
}

void UDPDNSServer::UDPLoop::receiveAnswers(UpstreamSocket& socket) {
    for (int round = 0; round < 4; ++round) {
        for (std::size_t i = 0; i < kBatch; ++i) {
            vectors_[i] = iovec{buffers_[i].data(), buffers_[i].size()};
            msghdr& header = messages_[i].msg_hdr;
            header = msghdr{};
            header.msg_iov = &vectors_[i];
            header.msg_iovlen = 1;
            messages_[i].msg_len = 0;
        }
        const int received = ::recvmmsg(socket.fd.get(), messages_.data(), kBatch, MSG_DONTWAIT, nullptr);
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            if (errno == EINTR) continue;
            // The upstream refused (its port is closed) or the socket failed:
            // no answer comes on it, and its queries go on to the next upstream.
            failSocket(socket);
            return;
        }
        for (int i = 0; i < received; ++i) {
            const std::size_t at = static_cast<std::size_t>(i);
            onAnswer(socket, ByteView(buffers_[at].data(), messages_[at].msg_len));
        }
        if (static_cast<std::size_t>(received) < kBatch) return;
    }
}

void UDPDNSServer::UDPLoop::onAnswer(UpstreamSocket& socket, ByteView answer) {
    // An answer is its query's only when it bears its id and its question;
    // anything else (late, forged, or for another query) is dropped.
    if (answer.size() < dnsHeaderSize) return;
    const auto id = static_cast<std::uint16_t>((answer[0] << 8) | answer[1]);
    const auto pending = socket.pending.find(id);
    if (pending == socket.pending.end()) return;
    const auto query = inFlight_.find(pending->second);
    if (query == inFlight_.end()) {
        socket.pending.erase(pending);
        return;
    }
    const DNSQuestion& question = query->second->question;
    const auto asked = DNSWire::parseQuery(answer);
    if (!asked || asked->name != question.name || asked->type != question.type || asked->qclass != question.qclass) {
        return;
    }
    const std::uint64_t serial = pending->second;
    socket.pending.erase(pending);
    complete(take(serial), Bytes(answer.begin(), answer.end()));
}

void UDPDNSServer::UDPLoop::failSocket(UpstreamSocket& socket) {
    socket.retired = true;
    std::vector<std::uint64_t> serials;
    serials.reserve(socket.pending.size());
    for (const auto& [id, serial] : socket.pending) serials.push_back(serial);
    for (std::uint64_t serial : serials) timedOut(serial);
}

void UDPDNSServer::UDPLoop::timedOut(std::uint64_t serial) {
    const auto found = inFlight_.find(serial);
    if (found == inFlight_.end()) return;
    Query& query = *found->second;
    if (auto* socket = static_cast<UpstreamSocket*>(query.socket)) socket->pending.erase(query.question.id);
    query.socket = nullptr;
    const RuntimeError error = socketFailure(texts::kUpstreamTimeout);
    server_.logger_.writeNote(NoteKind::failure, query.source,
                              logline::upstreamFailed(server_.configuration_.upstreamAddresses[query.upstream],
                                                      DNSTransport::udp, error.rendered()));
    query.lastError = error;
    ++query.upstream;
    ++query.attempt;
    if (!sendToUpstream(query)) {
        QueryPtr failed = take(serial);
        const GateFailure why(*failed->lastError);
        fail(std::move(failed), why);
    }
}

UDPDNSServer::UDPLoop::QueryPtr UDPDNSServer::UDPLoop::take(std::uint64_t serial) {
    const auto found = inFlight_.find(serial);
    QueryPtr query = std::move(found->second);
    inFlight_.erase(found);
    query->socket = nullptr;
    return query;
}

void UDPDNSServer::UDPLoop::expireDeadlines() {
    const auto now = std::chrono::steady_clock::now();
    while (!deadlines_.empty() && deadlines_.front().due <= now) {
        const Deadline deadline = deadlines_.front();
        deadlines_.pop_front();
        const auto query = inFlight_.find(deadline.serial);
        if (query == inFlight_.end() || query->second->attempt != deadline.attempt) continue;
        timedOut(deadline.serial);
    }
}

void UDPDNSServer::UDPLoop::complete(QueryPtr query, Bytes response) {
    UDPDNSServer& server = server_;
    // The answer's header is whole: the upstream's own flags say whether it was cut.
    if (DNSWire::isTruncatedResponse(response).value()) {
        server.submit(std::make_unique<Job>(Job{Job::Kind::truncated, std::move(query), {}, std::nullopt, 0}));
        return;
    }
    if (server.mode_ == GateMode::observation) {
        auto observed = server.observedAnswer(std::move(*query->reservation), query->line, std::move(response));
        if (!observed) {
            fail(std::move(query), observed.error());
            return;
        }
        reply(std::move(query), std::move(observed).value());
        return;
    }
    // Taken here when that needs no table update; one that would wait for
    // one goes to a worker, which takes it and replies, unless it is the
    // only query the gate has in hand: then this loop carries nothing else,
    // the other loops take what comes meanwhile, and a hand-over to a worker
    // would only add a thread's wake to its answer.
    bool deferred = false;
    const bool onlyOne = !alone_ && inFlight_.empty() && server.udpQueriesInHand_.load() == 1;
    auto published = server.publishedAnswer(response, query->payload, query->question, *query->forwarded, query->source,
                                            DNSTransport::udp, onlyOne ? nullptr : &deferred);
    if (deferred) {
        server.submit(std::make_unique<Job>(Job{Job::Kind::publish, std::move(query), std::move(response), std::nullopt, 0}));
        return;
    }
    if (!published) {
        fail(std::move(query), published.error());
        return;
    }
    reply(std::move(query), std::move(published).value());
}

void UDPDNSServer::UDPLoop::fail(QueryPtr query, const GateFailure& why) {
    Bytes bytes = server_.servfail(query->payload, query->question, why, query->source, DNSTransport::udp);
    reply(std::move(query), std::move(bytes));
}

void UDPDNSServer::UDPLoop::reply(QueryPtr query, Bytes bytes) {
    // Its decision's line is still on its way: a worker sends the reply once it has gone.
    if (const std::uint64_t through = GateLogger::takeUnsent(); through != 0) {
        server_.submit(std::make_unique<Job>(Job{Job::Kind::afterLine, std::move(query), std::move(bytes), std::nullopt, through}));
        return;
    }
    if (bytes.empty()) {
        server_.queryDone();
        return;
    }
    outgoing_.push_back({std::move(bytes), query.get()});
    finished_.push_back(std::move(query));
}

void UDPDNSServer::UDPLoop::flushReplies() {
    if (outgoing_.empty()) return;
    UDPDNSServer& server = server_;
    std::array<mmsghdr, kBatch> batch{};
    std::array<iovec, kBatch> data{};
    std::size_t next = 0;
    while (next < outgoing_.size()) {
        const std::size_t count = std::min(kBatch, outgoing_.size() - next);
        int sent = 0;
        if (count > 1) {
            // Several replies at once go out in one call.
            for (std::size_t i = 0; i < count; ++i) {
                Outgoing& item = outgoing_[next + i];
                data[i] = iovec{item.reply.data(), item.reply.size()};
                batch[i] = mmsghdr{};
                batch[i].msg_hdr.msg_name = const_cast<sockaddr_storage*>(&item.query->sender);
                batch[i].msg_hdr.msg_namelen = item.query->senderLength;
                batch[i].msg_hdr.msg_iov = &data[i];
                batch[i].msg_hdr.msg_iovlen = 1;
            }
            sent = ::sendmmsg(server.udpSocket_.get(), batch.data(), static_cast<unsigned>(count), MSG_NOSIGNAL);
            if (sent < 0) sent = 0;
            for (int i = 0; i < sent; ++i) {
                if (batch[static_cast<std::size_t>(i)].msg_len != outgoing_[next + static_cast<std::size_t>(i)].reply.size()) {
                    sent = i;  // a short datagram is sent again below, which reports it
                    break;
                }
            }
        }
        // What the batch did not take goes alone, which also handles a reply too large for a datagram.
        if (static_cast<std::size_t>(sent) < count) {
            const Outgoing& item = outgoing_[next + static_cast<std::size_t>(sent)];
            server.sendUDPReply(item.reply, item.query->sender, item.query->senderLength, item.query->source,
                                item.query->question.name);
            ++sent;
        }
        next += static_cast<std::size_t>(sent);
    }
    for (std::size_t i = 0; i < outgoing_.size(); ++i) server.queryDone();
    outgoing_.clear();
    finished_.clear();
}

void UDPDNSServer::UDPLoop::closeRetired() {
    std::erase_if(sockets_, [](const std::unique_ptr<UpstreamSocket>& socket) {
        return socket->retired && socket->pending.empty();
    });
}

std::optional<GateFailure> UDPDNSServer::run() {
    logger_.write(logline::start(configuration_));
    std::size_t loopCount = shape_.loops;
    if (loopCount == 0) {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        const int usable = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
        loopCount = std::clamp<std::size_t>(static_cast<std::size_t>(usable), 1, ServerShape::mostLoops);
    }
    std::vector<std::unique_ptr<UDPLoop>> loops;
    for (std::size_t i = 0; i < loopCount && !stopping(); ++i) {
        auto loop = std::make_unique<UDPLoop>(*this, loopCount);
        if (auto opened = loop->open(); !opened) {
            stopWith(failure(opened.error()));
            break;
        }
        loops.push_back(std::move(loop));
    }
    std::vector<std::thread> threads;
    threads.emplace_back([this] { tcpLoop(); });
    threads.emplace_back([this] { expiryLoop(); });
    for (std::size_t i = 0; i < std::max<std::size_t>(shape_.workers, 1); ++i) {
        threads.emplace_back([this] { workerLoop(); });
    }
    for (auto& loop : loops) threads.emplace_back([&loop] { loop->run(); });
    {
        std::unique_lock lock(stopMutex_);
        stopped_.wait(lock, [this] { return stopping(); });
    }
    std::optional<GateFailure> ended;
    {
        std::lock_guard lock(stopMutex_);
        ended = ended_;
    }
    if (ended) {
        // A failure ends the process: the threads may be inside a query (a
        // TCP client, a table update) for seconds yet, and are left to it, as
        // are the loops they run.
        for (auto& thread : threads) thread.detach();
        for (auto& loop : loops) static_cast<void>(loop.release());
        return ended;
    }
    for (auto& thread : threads) thread.join();
    // What the workers had not begun gets no reply.
    jobs_.clear();
    return ended;
}

Bytes UDPDNSServer::handleDatagram(ByteView payload, const sockaddr_storage& sender, socklen_t senderLength,
                                   int arrivalInterface) {
    const std::string source = peerAddress(sender, senderLength);
    if (servedLink_ && arrivalInterface < 0) arrivalInterface = 0;  // not reported: no interface's
    // What does not parse as a query is logged and never answered, whoever sent it: it pays for no
    // route lookup, so that a flood of it costs the gate its receive and its line's count alone.
    const auto question = DNSWire::parseQuery(payload);
    if (!serves(sender, senderLength, arrivalInterface, DNSTransport::udp, source, static_cast<bool>(question))) return {};
    if (!question) return servfail(payload, std::nullopt, failure(GateError(question.error())), source, DNSTransport::udp);
    QueryStart started = start(payload, question.value(), source, DNSTransport::udp);
    if (started.reply) return std::move(*started.reply);
    return finish(started, payload, question.value(), source, DNSTransport::udp);
}

void UDPDNSServer::sendUDPReply(const Bytes& reply, const sockaddr_storage& sender, socklen_t senderLength,
                                const std::string& source, const std::optional<std::string>& qname) {
    if (reply.empty()) return;
    const int fd = udpSocket_.get();
    UDPReplyDelivery delivery = deliverUDPReply(reply, [&](ByteView datagram) {
        return ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sender),
                        senderLength);
    });
    // A reply that cannot go out costs this query only.
    if (delivery.kind == UDPReplyDelivery::Kind::failed) {
        logger_.writeNote(NoteKind::failure, source,
                          logline::servfail(DNSTransport::udp, source, qname,
                                            socketFailure(texts::kReplySendFailed).rendered()));
    }
}

Bytes UDPDNSServer::handle(ByteView payload, const std::string& source, DNSTransport transport) {
    const auto question = DNSWire::parseQuery(payload);
    if (!question) return servfail(payload, std::nullopt, failure(GateError(question.error())), source, transport);
    QueryStart started = start(payload, question.value(), source, transport);
    if (started.reply) return std::move(*started.reply);
    return finish(started, payload, question.value(), source, transport);
}

Bytes UDPDNSServer::servfail(ByteView payload, const std::optional<DNSQuestion>& question, const GateFailure& failure,
                             const std::string& source, DNSTransport transport) {
    if (isUnrecorded(failure)) {
        // Fails closed: what the log cannot record is refused, and nothing of it kept.
        if (!question) return {};
        logger_.writeNote(NoteKind::refused, source, logline::refused(contextOf(*question, source, transport)));
        return DNSWire::refusedResponse(payload, *question);
    }
    std::optional<std::string> qname;
    if (question) qname = question->name;
    logger_.writeNote(NoteKind::failure, source, logline::servfail(transport, source, qname, rendered(failure)));
    // What is not a query is never answered.
    return question ? DNSWire::servfailResponse(payload, *question) : Bytes{};
}

UDPDNSServer::QueryStart UDPDNSServer::start(ByteView payload, const DNSQuestion& question, const std::string& source,
                                             DNSTransport transport) {
    QueryStart started;
    if (mode_ == GateMode::observation) return started;

    DNSQueryDisposition disposition = gate_.queryDisposition(question, clocks_.monotonicNow(), true);
    if (disposition.isNoData()) {
        logger_.writeNote(NoteKind::noData, source, logline::noData(contextOf(question, source, transport)));
        started.reply = DNSWire::noDataResponse(payload, question);
        return started;
    }
    if (disposition.isRefused()) {
        logger_.writeNote(NoteKind::refused, source, logline::refused(contextOf(question, source, transport)));
        started.reply = DNSWire::refusedResponse(payload, question);
        return started;
    }
    started.disposition = std::move(disposition);
    return started;
}

Bytes UDPDNSServer::finish(const QueryStart& started, ByteView payload, const DNSQuestion& question,
                           const std::string& source, DNSTransport transport) {
    Result<Bytes, GateFailure> reply = failure(GateError(DNSGateError::unsupportedQuery));
    if (mode_ == GateMode::observation) {
        reply = observe(payload, question, source, transport);
    } else if (const DNSQuestion* forwarded = started.disposition->forwardedQuestion()) {
        reply = forward(payload, question, *forwarded, source, transport);
    } else if (const std::string* rootName = started.disposition->refreshRootName()) {
        reply = refreshRootThenForward(payload, question, *rootName, source, transport);
    }
    if (reply) return std::move(reply).value();
    return servfail(payload, question, reply.error(), source, transport);
}

Result<Bytes, GateFailure> UDPDNSServer::withoutRoom(NoDecisionRoom why, ByteView payload, const DNSQuestion& question,
                                                     const std::string& source) {
    if (why == NoDecisionRoom::clientBound) {
        logger_.countBeyondShare(source, NoteKind::withheld);
        return DNSWire::refusedResponse(payload, question);
    }
    return failure(GateError(DNSGateError::decisionNotRecorded));
}

Result<Bytes, GateFailure> UDPDNSServer::observe(ByteView payload, const DNSQuestion& question,
                                                 const std::string& source, DNSTransport transport) {
    // Forwarding is what observation admits: its line has its room first.
    const std::string line = logline::observed(contextOf(question, source, transport));
    auto reservation = logger_.reserveDecision(source, line);
    if (!reservation) return withoutRoom(reservation.error(), payload, question, source);
    auto response = exchangeRetryingTruncated(payload, transport, source, [&] {
        return logline::observedFallback(source, question.name, question.type);
    });
    if (!response) return response;
    return observedAnswer(std::move(reservation).value(), line, std::move(response).value());
}

Result<Bytes, GateFailure> UDPDNSServer::observedAnswer(GateLogger::Reservation reservation, const std::string& line,
                                                        Bytes response) {
    if (!logger_.writeDecision(std::move(reservation), line)) {
        return failure(GateError(DNSGateError::decisionNotRecorded));
    }
    if (auto capped = DNSWire::capTTLsInPlace(response, configuration_.maxTTLSeconds); !capped) {
        return failure(GateError(capped.error()));
    }
    return response;
}

Result<Bytes, GateFailure> UDPDNSServer::refreshRootThenForward(ByteView payload, const DNSQuestion& question,
                                                                const std::string& rootName,
                                                                const std::string& source, DNSTransport transport) {
    // The root's query is the gate's own, not the phone's: the refresh is
    // recorded by its cdn_chain_refresh line, written before the root is
    // asked, and the phone's own question then has its line. The line is a
    // decision (the root's answer renews what the phone may ask for), so it
    // has its room in the log or nothing is renewed. The root's answer
    // publishes none of its addresses: the phone is answered none of them,
    // and what it reaches comes from its own answer, whose line lists it.
    const logline::QueryContext context = contextOf(question, source, transport);
    const std::string line = logline::chainRefresh(context, rootName);
    auto room = logger_.reserveDecision(source, line);
    if (!room) return withoutRoom(room.error(), payload, question, source);
    if (!logger_.writeDecision(std::move(room).value(), line)) {
        return failure(GateError(DNSGateError::decisionNotRecorded));
    }

    const Bytes rootQuery = DNSWire::queryPacket(question, rootName);
    if (rootQuery.empty()) return failure(GateError(DNSGateError::malformedPacket));
    auto rootAnswer = exchangeRetryingTruncated(rootQuery, transport, source, {});
    if (!rootAnswer) return rootAnswer;

    auto rootDisposition = gate_.queryDisposition(rootQuery, clocks_.monotonicNow(), true);
    if (!rootDisposition) return failure(GateError(rootDisposition.error()));
    const DNSQuestion* rootQuestion = rootDisposition->forwardedQuestion();
    if (rootQuestion == nullptr) {
        return failure(RuntimeError::invalidArgument(std::string(texts::kRootBecameIneligible)));
    }
    if (auto renewed = gate_.renewChain(rootAnswer.value(), *rootQuestion, clocks_.monotonicNow()); !renewed) {
        return failure(renewed.error());
    }

    auto again = gate_.queryDisposition(payload, clocks_.monotonicNow(), false);
    if (!again) return failure(GateError(again.error()));
    const DNSQuestion* forwarded = again->forwardedQuestion();
    if (forwarded == nullptr) {
        logger_.writeNote(NoteKind::refused, source, logline::chainChanged(context));
        return DNSWire::refusedResponse(payload, question);
    }
    return forward(payload, question, *forwarded, source, transport);
}


Result<Bytes, GateFailure> UDPDNSServer::forward(ByteView payload, const DNSQuestion& originalQuestion,
                                                 const DNSQuestion& forwardedQuestion, const std::string& source,
                                                 DNSTransport transport) {
    auto response = exchangeRetryingTruncated(payload, transport, source,
                                              [&] { return logline::forwardFallback(source, originalQuestion.name); });
    if (!response) return response;
    return publishedAnswer(response.value(), payload, originalQuestion, forwardedQuestion, source, transport);
}

Result<Bytes, GateFailure> UDPDNSServer::publishedAnswer(Bytes& response, ByteView payload,
                                                         const DNSQuestion& originalQuestion,
                                                         const DNSQuestion& forwardedQuestion,
                                                         const std::string& source, DNSTransport transport,
                                                         bool* deferred) {
    const std::string& rootName = forwardedQuestion.authorizationRootName.value_or(forwardedQuestion.name);
    DecisionRecord record(logger_, source, [&](const DNSAcceptedPublication& publication) {
        return logline::allowed(transport, source, configuration_.policyIdentity, rootName, originalQuestion.name,
                                publication.addresses, publication.effectiveTTLSeconds);
    });
    // A line the log could not take kept nothing of the answer: the query is
    // refused, and the gate ends. The gate caps the answer's TTLs in place.
    auto publication =
        gate_.acceptPublication(response, forwardedQuestion, clocks_.monotonicNow(), &record, deferred == nullptr);
    if (deferred != nullptr && publication && publication->deferred) {
        *deferred = true;
        return Bytes{};
    }
    // Its line goes out before its answer, with the additions it names or alone;
    // an answer whose line could not be sent is not given.
    if (!logger_.settleDecisions() && publication) return failure(GateError(DNSGateError::decisionNotRecorded));
    if (!publication && record.withheld()) return DNSWire::refusedResponse(payload, originalQuestion);
    if (!publication) {
        // A table update that failed is caught up by the expiry passes, which keep their pace until then.
        noteActivity();
        return failure(publication.error());
    }

    // The phone may cache the answer no longer than what it unlocked stays
    // published; an answer from what the tables held may have less left.
    if (publication->repeated) {
        if (auto capped = DNSWire::capTTLsInPlace(response, publication->replyTTLCapSeconds); !capped) {
            return failure(GateError(capped.error()));
        }
    }
    return std::move(response);
}

Result<Bytes, GateFailure> UDPDNSServer::exchangeRetryingTruncated(ByteView payload, DNSTransport transport,
                                                                   const std::string& source,
                                                                   const std::function<std::string()>& fallbackLine) {
    auto response = exchangeUsingConfiguredUpstreams(payload, transport, source);
    if (!response || transport != DNSTransport::udp) return response;
    auto truncated = DNSWire::isTruncatedResponse(response.value());
    if (!truncated) return failure(GateError(truncated.error()));
    if (!truncated.value()) return response;
    if (fallbackLine) logger_.writeNote(NoteKind::other, source, fallbackLine());
    return exchangeUsingConfiguredUpstreams(payload, DNSTransport::tcp, source);
}


Result<Bytes, GateFailure> UDPDNSServer::exchangeUsingConfiguredUpstreams(ByteView payload, DNSTransport transport,
                                                                          const std::string& source) {
    if (configuration_.upstreamAddresses.empty()) return failure(socketFailure(texts::kNoUpstream));
    std::optional<RuntimeError> lastError;
    for (const std::string& address : configuration_.upstreamAddresses) {
        auto answer = transport == DNSTransport::udp ? exchangeUDP(address, payload) : exchangeTCP(address, payload);
        if (answer) return std::move(answer).value();
        logger_.writeNote(NoteKind::failure, source, logline::upstreamFailed(address, transport, answer.error().rendered()));
        lastError = answer.error();
    }
    return failure(*lastError);
}

Result<Bytes, RuntimeError> UDPDNSServer::exchangeUDP(const std::string& address, ByteView payload) const {
    auto socket = connectedUpstreamSocket(address, configuration_.upstreamPort, DNSTransport::udp);
    if (!socket) return socket.error();
    const FileDescriptor fd = std::move(socket).value();
    ssize_t sent = ::send(fd.get(), payload.data(), payload.size(), MSG_NOSIGNAL);
    if (sent < 0 || static_cast<std::size_t>(sent) != payload.size()) {
        return socketFailure(texts::kCannotSendUpstream);
    }
    // Each loop receives into a buffer of its own, and the answer is copied out at
    // its size: a fresh 4096-byte buffer for every exchange costs more than the copy.
    thread_local std::array<std::uint8_t, kUDPBufferSize> buffer;
    ssize_t received = -1;
    do {
        received = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    } while (received < 0 && errno == EINTR);
    if (received <= 0) return socketFailure(texts::kUpstreamTimeout);
    return Bytes(buffer.begin(), buffer.begin() + received);
}

Result<Bytes, RuntimeError> UDPDNSServer::exchangeTCP(const std::string& address, ByteView payload) const {
    auto socket = connectedUpstreamSocket(address, configuration_.upstreamPort, DNSTransport::tcp);
    if (!socket) return socket.error();
    const FileDescriptor fd = std::move(socket).value();
    if (auto sent = sendTCPMessage(payload, fd.get()); !sent) return sent.error();
    auto answer = receiveTCPMessage(fd.get());
    if (!answer) return answer.error();
    if (!answer.value()) return socketFailure(texts::kUpstreamTCPClosed);
    return std::move(*answer.value());
}


void UDPDNSServer::tcpLoop() {
    std::chrono::milliseconds backoff(0);
    // Never blocks in accept, so that a stop is seen at once.
    const int flags = ::fcntl(tcpSocket_.get(), F_GETFL);
    if (tcpSocket_.valid() && flags >= 0) ::fcntl(tcpSocket_.get(), F_SETFL, flags | O_NONBLOCK);
    while (!stopping()) {
        // A connection, or the stop. A process out of descriptors may fail the
        // poll (it counts against the limit), and accept then tells.
        pollfd waits[2] = {{tcpSocket_.get(), POLLIN, 0}, {stopEvent_.get(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
        } else {
            if (stopping() || (waits[1].revents & POLLIN) != 0) return;
            if ((waits[0].revents & (POLLIN | POLLERR)) == 0) continue;
        }
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        int accepted = ::accept4(tcpSocket_.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (accepted < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Nothing waiting after all (taken back, or the poll failed).
                std::this_thread::sleep_for(kFirstAcceptBackoff);
                continue;
            }
            logger_.writeNote(NoteKind::failure, kGateItself,
                              logline::connectionError(socketFailure(texts::kAcceptFailed).rendered()));
            backoff = std::clamp(backoff * 2, kFirstAcceptBackoff, kLongestAcceptBackoff);
            std::this_thread::sleep_for(backoff);
            continue;
        }
        backoff = std::chrono::milliseconds(0);
        FileDescriptor client(accepted);
        const std::string source = peerAddress(peer, peerLength);
        if (!serves(peer, peerLength, -1, DNSTransport::tcp, source)) continue;
        if (auto served = serveTCPClient(client.get(), source); !served) {
            logger_.writeNote(NoteKind::failure, source, logline::connectionError(served.error().rendered()));
        }
    }
}

Result<void, RuntimeError> UDPDNSServer::serveTCPClient(int fd, const std::string& source) {
    if (!setSocketTimeouts(fd, kTCPClientTimeout, true, true)) return socketFailure(texts::kCannotConfigureTCPClient);
    // One budget for all the client's own part of the exchange, reading the query
    // and taking the reply, so that a client dripping its bytes cannot hold the
    // loop; the time spent upstream is the gate's and not counted.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point readingStarted = Clock::now();
    auto message = receiveTCPMessage(fd, readingStarted + kTCPClientTimeout);
    if (!message) return message.error();
    if (!message.value()) return Result<void, RuntimeError>::success();
    const Clock::duration budgetLeft = kTCPClientTimeout - (Clock::now() - readingStarted);
    const Bytes reply = handle(*message.value(), source, DNSTransport::tcp);
    if (reply.empty()) return Result<void, RuntimeError>::success();
    return sendTCPMessage(reply, fd, Clock::now() + budgetLeft);
}

}  // namespace vesk::dnsgate

#include "dns-gate/daemon/UDPDNSServer.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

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
// UDP loops, each handling one query at a time: the queries that can wait for
// an upstream (or a table update) at once.
constexpr std::size_t kUDPLoops = 64;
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

UDPDNSServer::UDPDNSServer(Configuration configuration, RestrictedDNSGate& gate, GateLogger& logger,
                           FileDescriptor udpSocket, FileDescriptor tcpSocket, const GateClocks& clocks,
                           std::optional<ServedLink> servedLink)
    : configuration_(std::move(configuration)),
      gate_(gate),
      logger_(logger),
      udpSocket_(std::move(udpSocket)),
      tcpSocket_(std::move(tcpSocket)),
      mode_(configuration_.mode),
      clocks_(clocks),
      servedLink_(std::move(servedLink)) {}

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

void UDPDNSServer::expirePass() {
    if (auto expired = gate_.expire(clocks_.monotonicNow()); !expired) {
        logger_.writeNote(NoteKind::failure, kGateItself, logline::expireFailed(expired.error().rendering()));
    }
    logger_.flushSummaries();
}

void UDPDNSServer::expiryLoop() {
    while (true) {
        expirePass();
        // Until the next address falls due, and at least once a second, so an
        // address that arrives meanwhile leaves no more than a second late.
        GateTime wake = clocks_.monotonicNow() + kLongestExpiryPause;
        if (const auto due = gate_.nextExpiry(); due && *due < wake) wake = *due;
        std::this_thread::sleep_until(wake);
    }
}

GateFailure UDPDNSServer::run() {
    logger_.write(logline::start(configuration_));
    std::thread([this] { tcpLoop(); }).detach();
    std::thread([this] { expiryLoop(); }).detach();
    // Every loop receives from the one socket, and the system hands each
    // datagram to one waiting loop: as many queries are outstanding at once as
    // there are loops, with no hand-over between threads. The first failed
    // receive ends run(); the other loops, the promise and the threads live
    // as long as the process.
    auto* firstFailure = new std::promise<GateFailure>();
    auto* reported = new std::once_flag();
    for (std::size_t i = 1; i < kUDPLoops; ++i) {
        std::thread([this, firstFailure, reported] {
            GateFailure ended = udpLoop();
            std::call_once(*reported, [&] { firstFailure->set_value(std::move(ended)); });
        }).detach();
    }
    std::thread([this, firstFailure, reported] {
        GateFailure ended = udpLoop();
        std::call_once(*reported, [&] { firstFailure->set_value(std::move(ended)); });
    }).detach();
    return firstFailure->get_future().get();
}

GateFailure UDPDNSServer::udpLoop() {
    Bytes buffer(kUDPBufferSize);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    while (true) {
        // A log that takes no decision more ends the gate: it admits nothing
        // unrecorded. Loops that wake with nothing to do leave the ending to
        // the last one with a query in hand, which replies first.
        if (udpLoopMayEnd()) return logFull();
        sockaddr_storage sender{};
        iovec data{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t received = ::recvmsg(udpSocket_.get(), &message, 0);
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return failure(socketFailure(texts::kReceiveFailed));
        }
        ++udpQueriesInHand_;
        struct Replied {
            std::atomic<int>& count;
            ~Replied() { --count; }
        } replied{udpQueriesInHand_};
        // The interface the datagram arrived on, which the socket reports for each.
        int arrival = -1;
        for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr; item = CMSG_NXTHDR(&message, item)) {
            if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(item), sizeof info);
                arrival = info.ipi_ifindex;
            }
        }
        const socklen_t senderLength = message.msg_namelen;
        const ByteView payload(buffer.data(), static_cast<std::size_t>(received));
        const Bytes reply = handleDatagram(payload, sender, senderLength, arrival);
        if (!reply.empty()) sendUDPReply(payload, reply, sender, senderLength, peerAddress(sender, senderLength));
    }
}

Bytes UDPDNSServer::handleDatagram(ByteView payload, const sockaddr_storage& sender, socklen_t senderLength,
                                   int arrivalInterface) {
    const std::string source = peerAddress(sender, senderLength);
    if (servedLink_ && arrivalInterface < 0) arrivalInterface = 0;  // not reported: no interface's
    // What does not parse as a query is logged and never answered, whoever sent it: it pays for no
    // route lookup, so that a flood of it costs the gate its receive and its line's count alone.
    const bool query = static_cast<bool>(DNSWire::parseQuery(payload));
    if (!serves(sender, senderLength, arrivalInterface, DNSTransport::udp, source, query)) return {};
    return handle(payload, source, DNSTransport::udp);
}

bool UDPDNSServer::udpLoopMayEnd() {
    if (!logger_.closedForDecisions()) return false;
    const GateTime::duration now = clocks_.monotonicNow().time_since_epoch();
    GateTime::rep seen = 0;
    if (closedSeenAt_.compare_exchange_strong(seen, now.count())) seen = now.count();
    return udpQueriesInHand_.load() == 0 || now - GateTime::duration(seen) > kLongestEndingWait;
}

void UDPDNSServer::sendUDPReply(ByteView payload, const Bytes& reply, const sockaddr_storage& sender,
                                socklen_t senderLength, const std::string& source) {
    if (reply.empty()) return;
    const int fd = udpSocket_.get();
    UDPReplyDelivery delivery = deliverUDPReply(reply, [&](ByteView datagram) {
        return ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sender),
                        senderLength);
    });
    // A reply that cannot go out costs this query only.
    if (delivery.kind == UDPReplyDelivery::Kind::failed) {
        logger_.writeNote(NoteKind::failure, source,
                          logline::servfail(DNSTransport::udp, source, DNSWire::questionName(payload),
                                            socketFailure(texts::kReplySendFailed).rendered()));
    }
}

Bytes UDPDNSServer::handle(ByteView payload, const std::string& source, DNSTransport transport) {
    QueryStart started = start(payload, source, transport);
    if (started.reply) return std::move(*started.reply);
    return finish(started, payload, source, transport);
}

Bytes UDPDNSServer::servfail(ByteView payload, const std::optional<DNSQuestion>& question, const GateFailure& failure,
                             const std::string& source, DNSTransport transport) {
    if (isUnrecorded(failure)) {
        // Fails closed: what the log cannot record is refused, and nothing of it kept.
        if (question) logger_.writeNote(NoteKind::refused, source, logline::refused(contextOf(*question, source, transport)));
        return DNSWire::refusedResponse(payload);
    }
    std::optional<std::string> qname;
    if (question) qname = question->name;
    logger_.writeNote(NoteKind::failure, source, logline::servfail(transport, source, qname, rendered(failure)));
    return DNSWire::servfailResponse(payload);
}

UDPDNSServer::QueryStart UDPDNSServer::start(ByteView payload, const std::string& source, DNSTransport transport) {
    QueryStart started;
    auto question = DNSWire::parseQuery(payload);
    if (!question) {
        started.reply = servfail(payload, std::nullopt, failure(GateError(question.error())), source, transport);
        return started;
    }
    started.question = question.value();
    if (mode_ == GateMode::observation) return started;

    auto disposition = gate_.queryDisposition(payload, clocks_.monotonicNow(), true);
    if (!disposition) {
        started.reply = servfail(payload, started.question, failure(GateError(disposition.error())), source, transport);
        return started;
    }
    const auto context = contextOf(*started.question, source, transport);
    if (disposition->isNoData()) {
        logger_.writeNote(NoteKind::noData, source, logline::noData(context));
        started.reply = DNSWire::noDataResponse(payload);
        return started;
    }
    if (disposition->isRefused()) {
        logger_.writeNote(NoteKind::refused, source, logline::refused(context));
        started.reply = DNSWire::refusedResponse(payload);
        return started;
    }
    started.disposition = std::move(disposition).value();
    return started;
}

Bytes UDPDNSServer::finish(const QueryStart& started, ByteView payload, const std::string& source,
                           DNSTransport transport) {
    const DNSQuestion& question = *started.question;
    Result<Bytes, GateFailure> reply = failure(GateError(DNSGateError::unsupportedQuery));
    if (mode_ == GateMode::observation) {
        reply = observe(payload, question, source, transport);
    } else if (const DNSQuestion* forwarded = started.disposition->forwardedQuestion()) {
        reply = forward(payload, question, *forwarded, source, transport);
    } else if (const std::string* rootName = started.disposition->refreshRootName()) {
        reply = refreshRootThenForward(payload, question, *rootName, source, transport);
    }
    if (reply) return std::move(reply).value();
    return servfail(payload, started.question, reply.error(), source, transport);
}

Result<Bytes, GateFailure> UDPDNSServer::withoutRoom(NoDecisionRoom why, ByteView payload, const std::string& source) {
    if (why == NoDecisionRoom::clientBound) {
        logger_.countBeyondShare(source, NoteKind::withheld);
        return DNSWire::refusedResponse(payload);
    }
    return failure(GateError(DNSGateError::decisionNotRecorded));
}

Result<Bytes, GateFailure> UDPDNSServer::observe(ByteView payload, const DNSQuestion& question,
                                                 const std::string& source, DNSTransport transport) {
    // Forwarding is what observation admits: its line has its room first.
    const std::string line = logline::observed(contextOf(question, source, transport));
    auto reservation = logger_.reserveDecision(source, line);
    if (!reservation) return withoutRoom(reservation.error(), payload, source);
    auto response = exchangeRetryingTruncated(payload, transport, source, [&] {
        return logline::observedFallback(source, question.name, question.type);
    });
    if (!response) return response;
    if (!logger_.writeDecision(std::move(reservation).value(), line)) {
        return failure(GateError(DNSGateError::decisionNotRecorded));
    }
    auto capped = DNSWire::cappingTTLs(response.value(), configuration_.maxTTLSeconds);
    if (!capped) return failure(GateError(capped.error()));
    return std::move(capped).value();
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
    if (!room) return withoutRoom(room.error(), payload, source);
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
        return DNSWire::refusedResponse(payload);
    }
    return forward(payload, question, *forwarded, source, transport);
}

Result<Bytes, GateFailure> UDPDNSServer::forward(ByteView payload, const DNSQuestion& originalQuestion,
                                                 const DNSQuestion& forwardedQuestion, const std::string& source,
                                                 DNSTransport transport) {
    auto response = exchangeRetryingTruncated(payload, transport, source,
                                              [&] { return logline::forwardFallback(source, originalQuestion.name); });
    if (!response) return response;

    const std::string& rootName = forwardedQuestion.authorizationRootName.value_or(forwardedQuestion.name);
    DecisionRecord record(logger_, source, [&](const DNSAcceptedPublication& publication) {
        return logline::allowed(transport, source, configuration_.policyIdentity, rootName, originalQuestion.name,
                                publication.addresses, publication.effectiveTTLSeconds);
    });
    // A line the log could not take kept nothing of the answer: the query is
    // refused, and the gate ends.
    auto publication = gate_.acceptPublication(response.value(), forwardedQuestion, clocks_.monotonicNow(), &record);
    // Its line goes out before its answer, with the additions it names or alone.
    logger_.settleDecisions();
    if (!publication && record.withheld()) return DNSWire::refusedResponse(payload);
    if (!publication) return failure(publication.error());

    // The phone may cache the answer no longer than what it unlocked stays published.
    auto capped = DNSWire::cappingTTLs(response.value(), publication->replyTTLCapSeconds);
    if (!capped) return failure(GateError(capped.error()));
    return std::move(capped).value();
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
    while (true) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        int accepted = ::accept4(tcpSocket_.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (accepted < 0) {
            if (errno == EINTR) continue;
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

/*
 * One background thread polls a UDP and a TCP socket and passes each query to the handler, whose
 * reply goes back over the same transport. The constructor binds both sockets before it starts the
 * thread, and the destructor joins the thread before it closes them. The handler runs on that
 * thread, so data it shares with the test needs its own synchronization.
 */
#include "dns-gate/testing/FakeUpstream.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "dns-gate/testing/TestNetwork.hpp"

namespace vesk::dnsgate::testing {

FakeUpstream::FakeUpstream(Handler handler) : FakeUpstream(std::move(handler), uniqueLoopbackAddress(), 0) {}

FakeUpstream::FakeUpstream(Handler handler, std::string address, std::uint16_t port)
    : handler_(std::move(handler)), address_(std::move(address)) {
    if (port == 0) port = freePort(address_);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
    udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    tcp_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        bind(tcp_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(tcp_, 16) != 0) {
        // The destructor does not run for an object whose constructor throws, so the sockets are
        // closed here.
        close(udp_);
        close(tcp_);
        throw std::runtime_error("fake upstream cannot bind " + address_);
    }
    port_ = port;
    thread_ = std::thread([this] { serve(); });
}

FakeUpstream::~FakeUpstream() {
    stopping_ = true;
    thread_.join();
    close(udp_);
    close(tcp_);
}

void FakeUpstream::serve() {
    while (!stopping_) {
        pollfd fds[2] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
        // stopping_ is read only between rounds, so the 50 ms limit bounds how long the destructor
        // waits for an idle thread.
        if (poll(fds, 2, 50) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            Message buffer(65536);
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            ssize_t n = recvfrom(udp_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer), &length);
            if (n > 0) {
                buffer.resize(static_cast<std::size_t>(n));
                // Counted before the handler runs, so a query left without a reply counts too.
                ++udpQueries_;
                if (auto reply = handler_(buffer, false)) {
                    sendto(udp_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&peer), length);
                }
            }
        }
        if (fds[1].revents & POLLIN) {
            int client = accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // Without a limit, a client that connects and sends nothing would block the only
            // thread, and with it UDP service and the destructor's join.
            timeval tv{5, 0};
            setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            if (auto query = receiveTCPMessage(client)) {
                ++tcpQueries_;
                if (auto reply = handler_(*query, true)) sendTCPMessage(client, *reply);
            }
            close(client);
        }
    }
}

}  // namespace vesk::dnsgate::testing

#include "dns-gate/testing/TestNetwork.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

namespace vesk::dnsgate::testing {

namespace {

sockaddr_in endpoint(const std::string& address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) throw std::runtime_error("bad address " + address);
    if ((ntohl(a.sin_addr.s_addr) >> 24) != 127) throw std::runtime_error("tests use loopback only: " + address);
    return a;
}

void setTimeout(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool readAll(int fd, std::uint8_t* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = recv(fd, data + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void bindToClientAddress(int fd) {
    sockaddr_in a = endpoint(kClientAddress, 0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

}  // namespace

std::string uniqueLoopbackAddress() {
    static std::atomic<int> counter{0};
    const unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(100 + ((pid >> 8) & 0x7F)) + "." + std::to_string(pid & 0xFF) + "." +
           std::to_string(10 + counter.fetch_add(1) % 240);
}

std::uint16_t freePort(const std::string& address) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int udp = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = endpoint(address, 0);
        if (bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(udp);
            throw std::runtime_error("cannot bind " + address);
        }
        socklen_t length = sizeof a;
        getsockname(udp, reinterpret_cast<sockaddr*>(&a), &length);
        int tcp = socket(AF_INET, SOCK_STREAM, 0);
        bool ok = bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(tcp);
        close(udp);
        if (ok) return ntohs(a.sin_port);
    }
    throw std::runtime_error("no free port on " + address);
}

std::optional<Message> udpExchange(const std::string& address, std::uint16_t port, const Message& query,
                                   std::chrono::milliseconds timeout) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    bindToClientAddress(fd);
    sockaddr_in a = endpoint(address, port);
    setTimeout(fd, timeout);
    std::optional<Message> reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(fd, query.data(), query.size(), 0) == static_cast<ssize_t>(query.size())) {
        Message buffer(65536);
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n >= 0) {
            buffer.resize(static_cast<std::size_t>(n));
            reply = std::move(buffer);
        }
    }
    close(fd);
    return reply;
}

std::optional<Message> tcpExchange(const std::string& address, std::uint16_t port, const Message& query,
                                   std::chrono::milliseconds timeout) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    bindToClientAddress(fd);
    sockaddr_in a = endpoint(address, port);
    setTimeout(fd, timeout);
    std::optional<Message> reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        Message framed{static_cast<std::uint8_t>(query.size() >> 8), static_cast<std::uint8_t>(query.size())};
        framed.insert(framed.end(), query.begin(), query.end());
        std::uint8_t length[2];
        if (send(fd, framed.data(), framed.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(framed.size()) &&
            readAll(fd, length, 2)) {
            Message body(static_cast<std::size_t>((length[0] << 8) | length[1]));
            if (readAll(fd, body.data(), body.size())) reply = std::move(body);
        }
    }
    close(fd);
    return reply;
}

}  // namespace vesk::dnsgate::testing

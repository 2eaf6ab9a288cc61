#include "dns-gate/testing/TestNetwork.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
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
    // Split into whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us.
    // Zero would mean no timeout at all to the socket.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// TCP may hand over a message in pieces, so this loops until size bytes are in. A close, an error
// or a timeout ends it with false; a size of 0 succeeds without reading. The timeout applies to
// each recv, not to the whole read.
bool readAll(int fd, std::uint8_t* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = recv(fd, data + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// A socket of the given type bound to the client address and connected to
// address:port, with both timeouts set; -1 when the connect fails.
int connectedClientSocket(int type, const std::string& address, std::uint16_t port,
                          std::chrono::milliseconds timeout) {
    const sockaddr_in server = endpoint(address, port);
    // Port 0 lets the kernel choose the client's port. Both endpoints are built before the socket
    // exists, so a throw for a bad address leaves no descriptor open.
    const sockaddr_in client = endpoint(kClientAddress, 0);
    int fd = socket(AF_INET, type, 0);
    bind(fd, reinterpret_cast<const sockaddr*>(&client), sizeof client);
    setTimeout(fd, timeout);
    // For UDP this sends nothing; it fixes the peer, so that plain send works and datagrams from
    // other sources are not received.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string uniqueLoopbackAddress() {
    static std::atomic<int> counter{0};
    const unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(100 + ((pid >> 8) & 0x7F)) + "." + std::to_string(pid & 0xFF) + "." +
           std::to_string(10 + counter.fetch_add(1) % 240);
}

UDPSocketQueues udpSocketQueues(const std::string& address, std::uint16_t port) {
    in_addr wanted{};
    if (inet_pton(AF_INET, address.c_str(), &wanted) != 1) throw std::runtime_error("not an IPv4 address: " + address);
    // The kernel writes the address as the hexadecimal of its 32 bits in host order.
    char local[32];
    std::snprintf(local, sizeof local, "%08X:%04X", static_cast<unsigned>(wanted.s_addr), static_cast<unsigned>(port));
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the column names
    UDPSocketQueues queues;
    // Sums over all matching rows, as several sockets may share an endpoint; with no match both
    // totals stay 0.
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, at, remote, state, queued, word;
        fields >> slot >> at >> remote >> state >> queued;
        if (at != local) continue;
        // "tx_queue:rx_queue", both hexadecimal.
        if (const auto colon = queued.find(':'); colon != std::string::npos) {
            queues.waitingBytes += std::stoull(queued.substr(colon + 1), nullptr, 16);
        }
        std::string last;
        while (fields >> word) last = word;  // drops is the last column
        queues.dropped += std::stoull(last);
    }
    return queues;
}

std::uint16_t freePort(const std::string& address) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        // UDP takes a port of the kernel's choice, and TCP then tries the same one while UDP still
        // holds it. If TCP cannot have it, the next attempt starts afresh. Both sockets are closed
        // on return, so the port is not reserved and the caller should bind it soon.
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

bool sendTCPMessage(int fd, const Message& message) {
    // Length, high byte first: 300 bytes give 0x01, 0x2C. Two bytes can state at most 65535.
    Message framed{static_cast<std::uint8_t>(message.size() >> 8), static_cast<std::uint8_t>(message.size())};
    framed.insert(framed.end(), message.begin(), message.end());
    // MSG_NOSIGNAL turns a closed peer into a failed send; otherwise SIGPIPE could end the test
    // process.
    return send(fd, framed.data(), framed.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(framed.size());
}

std::optional<Message> receiveTCPMessage(int fd) {
    std::uint8_t length[2];
    if (!readAll(fd, length, 2)) return std::nullopt;
    // A stated length of 0 gives an empty message, which is present, unlike the absent result of a
    // failed read.
    Message body(static_cast<std::size_t>((length[0] << 8) | length[1]));
    if (!readAll(fd, body.data(), body.size())) return std::nullopt;
    return body;
}

std::optional<Message> udpExchange(const std::string& address, std::uint16_t port, const Message& query,
                                   std::chrono::milliseconds timeout) {
    const int fd = connectedClientSocket(SOCK_DGRAM, address, port, timeout);
    if (fd < 0) return std::nullopt;
    std::optional<Message> reply;
    if (send(fd, query.data(), query.size(), 0) == static_cast<ssize_t>(query.size())) {
        // Larger than any UDP payload, so a reply is never cut short.
        Message buffer(65536);
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        // 0 is an empty datagram, not a close as on TCP, so it counts as a reply.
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
    const int fd = connectedClientSocket(SOCK_STREAM, address, port, timeout);
    if (fd < 0) return std::nullopt;
    std::optional<Message> reply;
    if (sendTCPMessage(fd, query)) reply = receiveTCPMessage(fd);
    close(fd);
    return reply;
}

}  // namespace vesk::dnsgate::testing

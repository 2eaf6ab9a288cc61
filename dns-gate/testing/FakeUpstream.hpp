#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "dns-gate/testing/TestDNSMessage.hpp"

namespace vesk::dnsgate::testing {

// A scripted resolver on a loopback address: UDP and TCP on one port, one
// query at a time; the handler decides every reply (absent: stay silent, which
// the gate sees as a timeout over UDP and a close over TCP).
class FakeUpstream {
public:
    using Handler = std::function<std::optional<Message>(const Message& query, bool overTCP)>;

    // Binds address:port; port 0 picks a free one.
    FakeUpstream(Handler handler, std::string address, std::uint16_t port = 0);
    explicit FakeUpstream(Handler handler);
    ~FakeUpstream();
    FakeUpstream(const FakeUpstream&) = delete;
    FakeUpstream& operator=(const FakeUpstream&) = delete;

    const std::string& address() const { return address_; }
    std::uint16_t port() const { return port_; }
    int udpQueries() const { return udpQueries_.load(); }
    int tcpQueries() const { return tcpQueries_.load(); }

private:
    void serve();

    Handler handler_;
    std::string address_;
    std::uint16_t port_ = 0;
    int udp_ = -1;
    int tcp_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> udpQueries_{0};
    std::atomic<int> tcpQueries_{0};
    std::thread thread_;
};

}  // namespace vesk::dnsgate::testing

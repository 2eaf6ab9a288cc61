#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dns-gate/testing/TemporaryDirectory.hpp"
#include "dns-gate/testing/TestProcess.hpp"

namespace vesk::dnsgate::testing {

// dnsmasq as a real upstream on 127.0.0.1: no system configuration, no
// upstream of its own, only the records given (for instance
// "--host-record=ok.test,192.0.2.10"), answered with TTL localTTL.
class Dnsmasq {
public:
    Dnsmasq(const std::vector<std::string>& records, int localTTL = 600);

    // Waits until it answers; false when it exited or stayed silent.
    bool waitUntilServing();

    std::string address() const { return "127.0.0.1"; }
    std::uint16_t port() const { return port_; }
    std::string errorOutput() const;

private:
    TemporaryDirectory dir_;
    std::uint16_t port_;
    std::unique_ptr<TestProcess> process_;
};

}  // namespace vesk::dnsgate::testing

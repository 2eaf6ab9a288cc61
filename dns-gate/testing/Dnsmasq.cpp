/*
 * Launches dnsmasq on a free loopback port and tells a test when it answers. The constructor only
 * starts the process, so waitUntilServing() must return true before a test relies on replies.
 */
#include "dns-gate/testing/Dnsmasq.hpp"

#include "dns-gate/testing/TestDNSMessage.hpp"
#include "dns-gate/testing/TestNetwork.hpp"

namespace vesk::dnsgate::testing {

Dnsmasq::Dnsmasq(const std::vector<std::string>& records, int localTTL) : port_(freePort("127.0.0.1")) {
    std::vector<std::string> arguments{"--no-daemon",     "--port=" + std::to_string(port_),
                                       "--listen-address=127.0.0.1", "--bind-interfaces",
                                       "--no-resolv",     "--no-hosts",
                                       "--conf-file=/dev/null",      "--pid-file=",
                                       "--local-ttl=" + std::to_string(localTTL)};
    arguments.insert(arguments.end(), records.begin(), records.end());
    process_ = std::make_unique<TestProcess>("/usr/sbin/dnsmasq", arguments, std::vector<std::string>{},
                                             dir_.path() + "/stdout", dir_.path() + "/stderr");
}

bool Dnsmasq::waitUntilServing() {
    return eventually([this] {
        // An exited process ends the wait at once; the second running() check then turns that into
        // false.
        if (!process_->running()) return true;
        // Whatever comes back counts, even an error code, since the probe only asks whether the
        // port is served.
        return udpExchange(address(), port_, query("probe.invalid", 1, 1), std::chrono::milliseconds(100))
            .has_value();
    }) && process_->running();
}

std::string Dnsmasq::errorOutput() const { return readWholeFile(dir_.path() + "/stderr"); }

}  // namespace vesk::dnsgate::testing

#pragma once

#include <string_view>

namespace vesk::dnsgate {

// The transport on which the phone's query arrived.
enum class DNSTransport { udp, tcp };

// "udp" or "tcp", as written in log lines.
constexpr std::string_view transportText(DNSTransport transport) {
    return transport == DNSTransport::udp ? "udp" : "tcp";
}

}  // namespace vesk::dnsgate

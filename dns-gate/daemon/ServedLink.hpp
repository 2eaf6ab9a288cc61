#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::dnsgate {

// The clients the gate serves: those of the link its listen address is on,
// found once at start. A query is served only when it arrived on the
// interface that holds the listen address, from an address of that
// interface's subnet that is not one of this computer's own; so a local user
// (whose query carries one of this computer's addresses) and a forged source
// from another network get nothing, not even a reply. On the loopback
// interface this computer itself is the link, and every loopback source is
// served.
class ServedLink {
public:
    // The link of the interface that holds `listenAddress` (or, on the
    // loopback interface, whose subnet holds it); absent when none does.
    static std::optional<ServedLink> of(const std::string& listenAddress);

    // A link made by hand, for tests: the interface index, its subnet
    // (host order), and this computer's own addresses (host order).
    ServedLink(int interfaceIndex, std::uint32_t network, std::uint32_t mask, bool loopback,
               std::vector<std::uint32_t> ownAddresses);

    // Whether a query from `source` that arrived on `arrivalInterface` is
    // served; a negative interface stands for one not known (TCP).
    bool serves(const in_addr& source, int arrivalInterface) const;

    int interfaceIndex() const { return interfaceIndex_; }

private:
    int interfaceIndex_;
    std::uint32_t network_;
    std::uint32_t mask_;
    bool loopback_;
    std::vector<std::uint32_t> ownAddresses_;  // sorted
};

}  // namespace vesk::dnsgate

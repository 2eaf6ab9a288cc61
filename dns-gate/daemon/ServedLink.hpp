#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::dnsgate {

// The clients the gate serves: those of the link its listen address is on,
// found once at start. A query is served only when it arrived on the
// interface that holds the listen address, from an address of that
// interface's subnet that this computer does not hold at the time of the
// query; so a forged source from another network and a local process get
// nothing, not even a reply. (The kernel hands a local process's packets to
// the listen address as if they had arrived on its interface, so only the
// source tells them apart; and a local process can send from any address
// this computer holds, also one it took after the gate started, but from
// none it does not hold without privileges that bypass the gate anyway.)
// The gate's sockets are bound to that interface as well, so that nothing
// that really arrives on another reaches the gate, over TCP too, where no
// arrival interface is reported. On the loopback interface this computer
// itself is the link, and every loopback source is served.
class ServedLink {
public:
    // The link of the interface that holds `listenAddress` (or, on the
    // loopback interface, whose subnet holds it); absent when none does.
    static std::optional<ServedLink> of(const std::string& listenAddress);

    // A link made by hand: the interface's index and name, and its subnet (host order).
    ServedLink(int interfaceIndex, std::string interfaceName, std::uint32_t network, std::uint32_t mask, bool loopback);

    // Whether a query from `source` that arrived on `arrivalInterface` is
    // served; a negative interface stands for one not known (TCP).
    bool serves(const in_addr& source, int arrivalInterface) const;

    int interfaceIndex() const { return interfaceIndex_; }
    // The interface's name, which the gate's sockets are bound to.
    const std::string& interfaceName() const { return interfaceName_; }

private:
    int interfaceIndex_;
    std::string interfaceName_;
    std::uint32_t network_;
    std::uint32_t mask_;
    bool loopback_;
};

}  // namespace vesk::dnsgate

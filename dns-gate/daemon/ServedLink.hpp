#pragma once

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dns-gate/daemon/GateClocks.hpp"
#include "dns-gate/logic/GateMutex.hpp"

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
//
// Whether this computer holds a source is a question to the kernel's routes,
// which costs a round trip: each source's answer is kept for a second at
// most (on the monotonic clock), so a phone's queries pay it about once a
// second whatever their rate, and an address this computer takes or gives
// up is judged anew within that second. An answer is kept no longer either
// way: one that serves must not outlive the address becoming this
// computer's by more than that second, and one that refuses must not keep a
// phone's new address out for long. A failed lookup refuses, and is kept
// like any refusal, so a kernel that cannot answer is not asked again for
// every datagram of a flood.
class ServedLink {
public:
    // Whether this computer holds `address` (host order) now; true when it
    // cannot tell, so that a query that may be its own is not served.
    using HeldLookup = std::function<bool(std::uint32_t address)>;
    // How long a source's answer is kept.
    static constexpr std::chrono::seconds answerLife{1};

    // The link of the interface that holds `listenAddress` (or, on the
    // loopback interface, whose subnet holds it); absent when none does.
    static std::optional<ServedLink> of(const std::string& listenAddress);

    // A link made by hand: the interface's index and name, and its subnet
    // (host order); whether a source is this computer's own is asked of
    // `held` (the kernel's routes when empty), its answers kept on the
    // monotonic clock of `clocks`.
    ServedLink(int interfaceIndex, std::string interfaceName, std::uint32_t network, std::uint32_t mask, bool loopback,
               HeldLookup held = {}, const GateClocks& clocks = systemClocks());

    // Whether a datagram from `source` that arrived on `arrivalInterface`
    // came over the link from one of its clients' addresses, as far as that
    // can be told without a lookup: the interface and the subnet, but not
    // whether this computer itself holds the address. A negative interface
    // stands for one not known (TCP).
    bool onLink(const in_addr& source, int arrivalInterface) const;
    // Whether a query from `source` that arrived on `arrivalInterface` is served.
    bool serves(const in_addr& source, int arrivalInterface) const;

    int interfaceIndex() const { return interfaceIndex_; }
    // The interface's name, which the gate's sockets are bound to.
    const std::string& interfaceName() const { return interfaceName_; }

private:
    // The kept answers, one slot for each value of an address's low ten
    // bits: every address of a /22 or smaller subnet has a slot of its own,
    // and in a larger one the addresses that share their low bits take
    // turns, which costs lookups, never a wrong answer. Shared by every loop
    // of the gate; the lookup of a source whose answer is not kept runs
    // under the lock, so that a source is asked about once however many
    // loops receive its datagrams at once, and the lookups of a flood from
    // many sources take one loop's time at most.
    struct HeldAnswers {
        struct Slot {
            std::uint32_t address = 0;
            GateTime until{};
            bool held = false;
            bool used = false;
        };
        GateMutex mutex;
        std::array<Slot, 1024> slots GATE_GUARDED_BY(mutex);
    };
    bool heldByThisComputer(std::uint32_t address) const;

    int interfaceIndex_;
    std::string interfaceName_;
    std::uint32_t network_;
    std::uint32_t mask_;
    bool loopback_;
    HeldLookup held_;
    const GateClocks* clocks_;
    std::unique_ptr<HeldAnswers> answers_;
};

}  // namespace vesk::dnsgate

#pragma once
// Nftables for the root side of the DNS gate's table updates: the address
// changes of the session's sets ("add element", "delete element" and "flush
// set" of IPv4 addresses in "inet vesk", one command a line, as
// gateTableCommands writes them) go to the kernel as one nf_tables netlink
// batch of this object's own making, without the text parsing, evaluation
// and ruleset cache of a libnftables run; every other text (listings, tables
// or sets made, any line not of those exact forms, a batch larger than the
// socket comfortably holds) is handed unchanged to the Nftables it wraps.
// Either way a call is one transaction. A failure reads as nft's own:
// "Error: Could not process rule: <the kernel's reason>", then the line.
// The sets are plain sets of single addresses (no intervals), as the session
// runtime makes them: an element is its one key.

#include <cstdint>
#include <string_view>

#include "VeskRuntime/packet-filter/nftables/Nftables.hpp"

namespace vesk::linux_runtime {

class NetlinkSetElements final : public Nftables {
public:
    // `wrapped` runs what this one does not take, and outlives it. The
    // netlink socket is opened here: without one every text goes to `wrapped`.
    explicit NetlinkSetElements(Nftables& wrapped);
    ~NetlinkSetElements() override;
    NetlinkSetElements(const NetlinkSetElements&) = delete;
    NetlinkSetElements& operator=(const NetlinkSetElements&) = delete;

    using Nftables::run;
    Outcome run(std::string_view text, SetElements elements) override;

private:
    Nftables& wrapped_;
    int socket_ = -1;
    std::uint32_t sequence_ = 0;
    // The largest batch sent here: half the socket's send buffer.
    std::size_t batchBytes_ = 0;
};

}  // namespace vesk::linux_runtime

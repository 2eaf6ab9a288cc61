#pragma once
// The HostPathState of the helper's network namespace on Linux: the
// nftables ruleset (through nft, stateless and without set elements) less
// the table that stands for the session's anchor, the forwarding switches
// under /proc/sys/net, and the interfaces' addresses.

#include <string>

#include "helper/session/HostPathState.hpp"
#include "platform/process/ToolRunner.hpp"

namespace vesk {

class LinuxHostPathReader final : public HostPathReader {
public:
    // `sessionTable` is the nftables table of the session's anchor ("inet vesk").
    LinuxHostPathReader(ToolRunnerPtr tools, std::string nft = "/usr/sbin/nft", std::string sessionTable = "inet vesk",
                        std::string procNet = "/proc/sys/net")
        : tools_(std::move(tools)), nft_(std::move(nft)), sessionTable_(std::move(sessionTable)), procNet_(std::move(procNet)) {}
    std::optional<HostPathState> read() override;

    // The digest of a "nft list ruleset" listing without the session's
    // table: its other tables, each a block from its "table" line to the
    // closing brace, in name order.
    static std::string rulesetDigest(std::string_view listing, std::string_view sessionTable);

private:
    ToolRunnerPtr tools_;
    std::string nft_;
    std::string sessionTable_;
    std::string procNet_;
};

}  // namespace vesk

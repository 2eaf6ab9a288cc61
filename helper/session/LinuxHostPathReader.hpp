#pragma once
// The HostPathState of the helper's network namespace on Linux: what the
// host firewall stand-in finds of the phone's path in the packet filter
// outside the table that stands for the session's anchor (nftables and the
// legacy iptables backend), the forwarding switches under /proc/sys/net, and
// the interfaces' addresses.

#include <string>

#include "helper/session/HostPathState.hpp"
#include "platform/process/ToolRunner.hpp"

namespace vesk {

class LinuxHostPathReader final : public HostPathReader {
public:
    // `hostFirewall` is the stand-in that lists what concerns the phone's path.
    LinuxHostPathReader(ToolRunnerPtr tools, std::string hostFirewall, std::string procNet = "/proc/sys/net")
        : tools_(std::move(tools)), hostFirewall_(std::move(hostFirewall)), procNet_(std::move(procNet)) {}
    std::optional<HostPathState> read(const std::string& phoneInterface) override;

private:
    ToolRunnerPtr tools_;
    std::string hostFirewall_;
    std::string procNet_;
};

}  // namespace vesk

#pragma once
// The Linux counterpart of the desktop OS's Internet Sharing: another
// service already sharing this machine's connection, which a session's NAT
// must not run beside. Two readings, as Linux shares a connection:
//   - a NetworkManager connection active in the shared mode (its ipv4 or
//     ipv6 method "shared"), asked of nmcli where NetworkManager is installed
//     and running (its name owned on the system bus, NetworkManagerHold.hpp);
//   - a NAT rule (masquerade or source NAT, native or as an iptables target)
//     outside the session's own table "inet vesk", in nftables or in the
//     legacy iptables backend, that could translate the session's subnet
//     (192.168.2.0/24): one with no source match, or one whose source match
//     takes in that subnet or whose input interface may be a phone's (en and
//     digits), as a router set up by hand leaves. The masquerade of a
//     container engine's or a virtual machine manager's own subnet
//     (Docker's 172.17.0.0/16, libvirt's 192.168.122.0/24) carries none of
//     the phone's traffic and is no sharing.
//
//   internet-sharing     the observation, printed as the desktop OS's
//                        "defaults read" prints the NAT preference:
//                        "Enabled = 1;" with what shares ("SharedBy"), or
//                        "Enabled = 0;"; status 0
// When it cannot be observed (the ruleset cannot be read, or NetworkManager
// runs but does not answer), a message and status 1: the helper then counts
// Internet Sharing as unknown. Any other command line: a usage message, 1.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/Result.hpp"
#include "platform/process/ToolRunner.hpp"
#include "VeskRuntime/packet-filter/HostFirewall.hpp"
#include "VeskRuntime/network/NetworkManagerHold.hpp"
#include "VeskRuntime/program-run/ProgramRun.hpp"

namespace vesk::linux_runtime {

struct InternetSharingTools {
    PacketFilterTools filter;
    std::string nmcli = "/usr/bin/nmcli";
    // Whether NetworkManager runs, asked before nmcli is: where it does not
    // (where no system bus runs, say), nothing of it shares.
    NetworkManagerRuns networkManagerRuns = [] { return linux_runtime::networkManagerRuns(NetworkManagerPresence{}); };
};

// The connection UUIDs of "nmcli -g UUID connection show --active", one a line.
std::vector<std::string> activeConnections(std::string_view nmcliOutput);
// True when "nmcli -g ipv4.method,ipv6.method connection show uuid ID"
// names the shared mode for either.
bool sharesItsConnection(std::string_view nmcliOutput);

// The observation through `runner`: what shares, or why it cannot be told.
Result<std::vector<std::string>, std::string> sharingServices(ToolRunner& runner, const InternetSharingTools& tools);

// What the stand-in prints for what shares: free texts are cut to printable
// characters without "=", ";", "<", ">", quotes or backslashes, so no name
// of a connection or table can read as the preference's own values.
std::string sharingReport(const std::vector<std::string>& sharedBy);

// The command line through `runner`, and on this machine.
ProgramRun internetSharing(const std::vector<std::string>& arguments, ToolRunner& runner, const InternetSharingTools& tools);
ProgramRun internetSharing(const std::vector<std::string>& arguments);

}  // namespace vesk::linux_runtime

#pragma once
// The host firewall as the session meets it, over both of the packet
// filter's backends (PhonePath.hpp judges it):
//
//   host-firewall check --phone-interface IF --upstream-interface IF
//       what of another program's rules would drop the phone's traffic:
//       "blocked: SENTENCE" a line for each obstacle no passage lets
//       through, "passage: TABLE" a line for each DOCKER-USER chain the
//       session's rules would open; status 0
//   host-firewall pass --phone-interface IF --upstream-interface IF --session-directory DIR
//       puts the session's rules at the top of those DOCKER-USER chains and
//       judges again; status 0 when the phone's traffic then passes, else
//       the session's rules are taken out again and status 1 with the
//       sentences. The session is the one of DIR, its root-only directory,
//       whose name is its ID: its rules carry the comment "vesk-session ID",
//       and each DOCKER-USER chain it puts them into is recorded in DIR
//       (`sessionFirewallRecordName`) before they go in.
//   host-firewall close --phone-interface IF --session-directory DIR
//       takes the rules that DIR's record says the session put in out again,
//       and only those; status 0 when none of them is left
// pass and close name each rule of another program's that carries the
// session's mark ("vesk-session") but is not this session's: "other: TEXT",
// a line each. It stays where it is, and counts for nothing of the session's.
//   host-firewall path --phone-interface IF
//       what outside the session's table could carry or widen the phone's
//       path, a line each, sorted; status 0
// A ruleset that cannot be read (nft cannot list it, legacy tables are
// loaded but iptables-legacy-save is missing) gives a message and status 1;
// any other command line a usage message and status 2. The legacy backend
// is read only where its tables are loaded, with module loading turned off.

#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "platform/process/ToolRunner.hpp"
#include "VeskRuntime/packet-filter/PacketFilterRuleset.hpp"
#include "VeskRuntime/program-run/ProgramRun.hpp"

namespace vesk::linux_runtime {

// What a session put into other programs' chains, in its directory: the
// comment its rules carry, the phone's interface they name, and each
// backend whose DOCKER-USER chain holds them ("iptables", "iptables-legacy").
struct SessionFirewallRecord {
    std::string comment;
    std::string phoneInterface;
    std::vector<std::string> backends;
};
VESK_FIELDS(SessionFirewallRecord, comment, phoneInterface, backends)
std::optional<std::string> jsonDidDecode(SessionFirewallRecord& record);
VESK_DECLARE_CODER(SessionFirewallRecord)
inline constexpr std::string_view sessionFirewallRecordName = "host-firewall-rules.json";

struct PacketFilterTools {
    std::string nft = "/usr/sbin/nft";
    std::string iptablesNft = "/usr/sbin/iptables-nft";
    std::string iptablesNftSave = "/usr/sbin/iptables-nft-save";
    std::string iptablesLegacy = "/usr/sbin/iptables-legacy";
    std::string iptablesLegacySave = "/usr/sbin/iptables-legacy-save";
    // The legacy backend's tables loaded in this network namespace.
    std::string legacyTableNames = "/proc/net/ip_tables_names";
};

// Both backends' tables; the error when either cannot be read.
Result<FilterRuleset, std::string> readPacketFilter(ToolRunner& runner, const PacketFilterTools& tools);

// The command line through `runner`, and on this machine.
ProgramRun hostFirewall(const std::vector<std::string>& arguments, ToolRunner& runner, const PacketFilterTools& tools);
ProgramRun hostFirewall(const std::vector<std::string>& arguments);

}  // namespace vesk::linux_runtime

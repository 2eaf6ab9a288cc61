#pragma once
// pfctl on Linux, over nftables: the part of pfctl's command line that the
// helper and the session runtime script issue, answered in pfctl's own output
// formats where the helper reads them. The session anchor "com.apple/vesk" is
// the nftables table "inet vesk" and nothing else; PF tables are its sets of
// IPv4 addresses; the main ruleset holds no tables. Each command that changes
// the packet filter is one ruleset transaction: it applies whole or not at all.
//
//   -a ANCHOR -f FILE              replace the anchor (rules and tables): nft
//                                  statements, one a line, each confined to "inet vesk"
//   -a ANCHOR -F all               flush the anchor (remove the nft table)
//   -a ANCHOR -sr | -sn            its filter rules | its NAT rules
//   [-a ANCHOR] -s Tables | Anchors
//   [-a ANCHOR] -t T -T show       the table's addresses, one per line
//   [-a ANCHOR] -t T -T add|delete|replace -f FILE
//                                  FILE: one IPv4 address a line, blank lines and
//                                  "#" comments skipped; "N/N addresses added."
//
// Every other command line is refused with a message and exit status 1.

#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/Result.hpp"
#include "VeskRuntime/program-run/ProgramRun.hpp"
#include "VeskRuntime/packet-filter/nftables/Nftables.hpp"

namespace vesk::linux_runtime {

// One accepted command line.
struct PfctlCommand {
    enum class Kind { loadAnchor, flushAnchor, showRules, showNAT, showTables, showAnchors, showTable, changeTable };
    Kind kind = Kind::showAnchors;
    bool anchored = false;  // "-a com.apple/vesk" was given
    std::string table;      // -t
    std::string operation;  // -T: "add", "delete" or "replace" for changeTable
    std::string file;       // -f

    bool operator==(const PfctlCommand&) const = default;
};

// The command of the arguments (argv without the program), or the message
// that refuses them ("pfctl: ...").
Result<PfctlCommand, std::string> parsePfctlArguments(const std::vector<std::string>& arguments);

// The addresses of a table file, in file order; or the message that refuses it.
Result<std::vector<std::string>, std::string> parseTableFile(std::string_view text);

// Whether every statement of an anchor's rules file stays inside "inet vesk":
// one statement a line, beginning "add|flush|delete table|set|chain|rule|element
// inet vesk", no second statement after a ";" and no block left open.
bool anchorRulesStayInside(std::string_view text);

// The nftables text that applies one table change in one transaction:
// "add" adds, "replace" empties the set first, "delete" removes the addresses
// whether the set holds them or not. The set is made when missing when
// `createMissing`, else its absence fails the transaction.
std::string tableChangeCommands(std::string_view table, std::string_view operation,
                                const std::vector<std::string>& addresses, bool createMissing);

// Whether `text` is a dotted quad of four decimal octets without leading zeros.
bool isDottedQuad(std::string_view text);
// Whether `text` names a PF table as this system writes them.
bool isTableName(std::string_view text);

// Runs pfctl's command line against the packet filter.
ProgramRun pfctl(const std::vector<std::string>& arguments, Nftables& nftables);

}  // namespace vesk::linux_runtime

#pragma once
// vesk-gate-tables: the DNS gate started beside the root side of its table
// updates. The session runtime starts it as root:
//
//   vesk-gate-tables --account NAME --table NAME [--table NAME]... --table-size N
//                    [--network CIDR]... [--decision-log FILE] -- PROGRAM [ARGUMENT]...
//
// It makes the channel, starts PROGRAM (the gate's launch, an absolute path)
// as its child with the channel as descriptor 3 and a pipe as its standard
// output and error, opens FILE, the gate's decision log, which the gate
// never holds, and then, as the account NAME with no capability but
// CAP_NET_ADMIN and no way to gain one, serves the channel with the named
// tables of the session's anchor and the log (GateTableService.hpp) until
// the gate ends: no request may name more than N addresses of a table (the
// size of its set), nor, when networks are given (the profile's), an
// address outside them. On SIGTERM (the session's teardown, once the gate
// has ended) it writes the log's lines that have arrived, changes no table,
// ends the gate and exits 0. It exits 0 when the gate has ended, 2 when it
// refused a table request of the gate, 3 when it refused a log line (it
// ends the gate then, so that the session is torn down) and 1 on any other
// failure.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VeskCore/foundations/Result.hpp"
#include "VeskRuntime/packet-filter/nftables/GateTableRequest.hpp"

namespace vesk::linux_runtime {

struct GateTablesOptions {
    std::optional<std::string> account;  // absent: the serving side keeps who it is (tests)
    GateTableScope scope;
    std::optional<std::string> decisionLog;
    std::vector<std::string> command;  // the gate's launch: an absolute path, then its arguments

    bool operator==(const GateTablesOptions&) const = default;
};

// The options of argv without the program name, or the message that refuses them.
Result<GateTablesOptions, std::string> parseGateTablesArguments(const std::vector<std::string>& arguments);

// The program: its exit status.
int runGateTables(int argc, char** argv);

}  // namespace vesk::linux_runtime

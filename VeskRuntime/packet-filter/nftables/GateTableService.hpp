#pragma once
// The root side of the DNS gate's table updates: it serves the gate's
// requests (GateTableRequest.hpp) on the channel the gate inherited until the
// gate closes it, each as one transaction of the packet filter, and, in the
// same order, the lines of the gate's decision log (GateDecisionLog.hpp). An
// address enters a table only with the decision line that names it, in one
// message: the line is written, then its additions applied (those of the
// lines that arrive together in one transaction, once all of them are
// written); a table request
// that adds an address is refused, and so is a line that is no decision
// line. Once a line is not written (no room for it, or a write that failed)
// no address is added any more, while deletions and further lines are
// served. An answer that cannot be
// sent (the gate has ended) ends the answers and the table changes, not the
// log: every line the gate sent before it ended, those still queued on the
// channel too, goes into the log in order, and the service ends as for a
// gate that closed its channel. It carries what the gate
// prints into the runtime's log, a line at a time under a prefix of its own
// and up to a bound, so that the gate holds no descriptor of either log.

#include <csignal>
#include <set>
#include <string>

#include "VeskRuntime/packet-filter/nftables/GateDecisionLog.hpp"
#include "VeskRuntime/packet-filter/nftables/GateTableRequest.hpp"
#include "VeskRuntime/packet-filter/nftables/Nftables.hpp"

namespace vesk::linux_runtime {

struct GateTableServiceEnd {
    enum class Kind {
        gateClosed,  // the gate closed its end: it ended
        refused,     // the gate asked for a table change it may not; nothing more is served
        logRefused,  // the gate sent a log line beyond a line's bounds; nothing more is served
        broken,      // the channel failed (a read error, a message over the bound)
        stopped,     // told to stop: the log's lines on their way were written, no table was changed
    };
    Kind kind;
    std::string reason;  // why, for refused and broken
};

struct GateTableServiceLimits {
    // What of the gate's output is kept in all, and of each line.
    std::size_t relayedBytes = 64u << 10;
    std::size_t lineBytes = 512;
};

// Serves `channel` (a stream socket) with what `scope` lets the gate change,
// through `nftables`, and with `decisionLog` (none: each log request fails);
// relays `gateOutput` (-1: none) to `relay` under "VESK DNS gate: ". Once
// `*stopping` is set (by a signal, which the wait lets in: the caller keeps
// it blocked otherwise, so that none is missed; a look before each table
// change lets it in too) it writes the log's lines that have arrived, since
// the gate does not wait for their answers, applies no table change, answers
// nothing more and ends.
GateTableServiceEnd serveGateTables(int channel, int gateOutput, int relay, const GateTableScope& scope,
                                    Nftables& nftables, GateTableServiceLimits limits = {},
                                    GateDecisionLog* decisionLog = nullptr,
                                    const volatile std::sig_atomic_t* stopping = nullptr);

}  // namespace vesk::linux_runtime

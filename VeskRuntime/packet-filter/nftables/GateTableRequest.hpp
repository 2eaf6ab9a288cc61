#pragma once
// What the DNS gate may ask of the root side of its table updates, over the
// descriptor it inherits: changes of IPv4 addresses in the session's own
// sets, nothing else. One request is one batch, applied as one ruleset
// transaction, and answered once.
//
// On the descriptor each message is a 4-byte big-endian length and that many
// bytes of text. A request:
//
//   batch <id>\n
//   <add|delete|replace> <table>[ <address>]...\n      one line a change, in order
//
// <id> is a decimal number the gate chooses; the reply carries it back:
//
//   <id> applied          every change is in the packet filter
//   <id> failed <why>     the packet filter took none of them
//   <id> refused <why>    the request was outside what the gate may ask; the
//                         root side serves nothing more
//
// "replace" sets the table to exactly its addresses, "delete" removes them
// whether the table holds them or not. Only the tables named when the root
// side started may be changed, and only when they exist: after the session's
// anchor is gone no request changes anything. A request names no more
// addresses of one table than the table may hold, in its additions and
// replacements together and in its deletions, and, where the session's
// profile names networks, no address outside them: a gate that asks for
// more is refused, whatever the packet filter would have taken.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VeskCore/foundations/Result.hpp"

namespace vesk::linux_runtime {

struct GateTableChange {
    std::string operation;  // "add", "delete" or "replace"
    std::string table;
    std::vector<std::string> addresses;

    bool operator==(const GateTableChange&) const = default;
};

struct GateTableRequest {
    std::uint64_t id = 0;
    std::vector<GateTableChange> changes;

    bool operator==(const GateTableRequest&) const = default;
};

// What the gate may ask for, as the session runtime gave it on the root
// side's command line.
struct GateTableScope {
    std::set<std::string> tables;
    // The most addresses a table holds (its set's size in the kernel).
    std::size_t tableSize = 0;
    // The profile's networks, each its first and last address; none: any address.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> networks;

    bool operator==(const GateTableScope&) const = default;
};

// The longest message either side sends: a whole table of a hundred
// thousand addresses fits many times over.
inline constexpr std::size_t maximumGateTableMessageBytes = 16u << 20;

// The request of one message's text within `scope`; or why it is refused.
Result<GateTableRequest, std::string> parseGateTableRequest(std::string_view text, const GateTableScope& scope);

// The nftables text of the whole batch: one transaction, sets never made.
std::string gateTableCommands(const GateTableRequest& request);

// The id of a message's first line, a table request's or a log request's
// (GateDecisionLog.hpp), when it has one, for the reply to a refused request.
std::uint64_t gateTableRequestID(std::string_view text);

}  // namespace vesk::linux_runtime

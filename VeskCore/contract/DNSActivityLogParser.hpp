#pragma once
// Reads the DNS gate's decision log back into DNS activity events. Only query
// decision lines ("event=query" with a known action and a "qname") yield an
// event; every other line (start, upstream, expiry and TCP lines, the seeded
// comment, anything else) yields none. Nothing fails: any text is accepted.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract/DNSActivityEvent.hpp"

namespace vesk::DNSActivityLogParser {

// The events of the lines that yield one, in line order, each with `dnsRole`.
std::vector<DNSActivityEvent> parse(const std::vector<std::string>& lines, DNSRole dnsRole);

// The event of one line: an internet date-time token, then key=value tokens
// separated by spaces (the last of a repeated key wins); none when the line is
// not a query decision.
std::optional<DNSActivityEvent> parse(std::string_view line, DNSRole dnsRole);

// What the session snapshot shows of the DNS log: the recent lines as
// displayed, and the events parsed from the same lines whole, so a long line
// keeps its addresses and TTL.
struct RecentActivity {
    std::vector<std::string> lines;
    std::vector<DNSActivityEvent> events;
};
RecentActivity recentActivity(std::string_view logText, DNSRole dnsRole);

}  // namespace vesk::DNSActivityLogParser

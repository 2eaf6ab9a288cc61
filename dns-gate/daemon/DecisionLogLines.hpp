#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dns-gate/daemon/Configuration.hpp"
#include "dns-gate/daemon/DNSTransport.hpp"

// The texts of the decision log's lines (without the time stamp). The helper
// parses these lines back, so every key, word and separator is fixed.
namespace vesk::dnsgate::logline {

// Who asked and what: the fields every query line starts with.
struct QueryContext {
    DNSTransport transport;
    std::string source;
    std::string qname;
    std::uint16_t qtype;
};

std::string start(const Configuration& configuration);
std::string allowed(DNSTransport transport, std::string_view source, std::string_view policyIdentity,
                    std::string_view rootName, std::string_view qname, const std::vector<std::string>& addresses,
                    std::optional<std::int64_t> ttlSeconds);
// Whether a line (with or without its stamp) is a permitted answer's, the
// decision that admits addresses: it is taken where the gate's state is
// locked, so it goes out once its decision is settled (or with the update
// that adds its addresses), never where it is taken.
bool admitsAddresses(std::string_view line);
std::string refused(const QueryContext& query);
std::string noData(const QueryContext& query);
// The phone's name had no live authorisation, and its root is re-resolved
// first: the refresh's one line (the phone did not ask for the root, which
// has no query line of its own).
std::string chainRefresh(const QueryContext& query, std::string_view rootName);
std::string chainChanged(const QueryContext& query);
std::string observed(const QueryContext& query);
// A truncated UDP answer retried over TCP in observation mode (with qtype).
std::string observedFallback(std::string_view source, std::string_view qname, std::uint16_t qtype);
// A truncated UDP answer of a forwarded query retried over TCP (no qtype).
std::string forwardFallback(std::string_view source, std::string_view qname);
// A query that failed; qname is written whenever the question was parsed.
std::string servfail(DNSTransport transport, std::string_view source, const std::optional<std::string>& qname,
                     std::string_view errorRendering);
std::string upstreamFailed(std::string_view address, DNSTransport transport, std::string_view errorRendering);
std::string expireFailed(std::string_view errorRendering);
std::string connectionError(std::string_view errorRendering);
// A query from a client the gate does not serve (not of the phone's link),
// dropped without a reply.
std::string dropped(DNSTransport transport, std::string_view source);
// What one client had left out in a window, by kind: the lines that admit
// nothing, and the permitted answers beyond its share of decisions, withheld
// (refused) or repeated (answered from addresses already published).
struct LeftOut {
    std::uint64_t refused = 0;
    std::uint64_t noData = 0;
    std::uint64_t failures = 0;
    std::uint64_t dropped = 0;
    std::uint64_t other = 0;
    std::uint64_t withheld = 0;
    std::uint64_t repeated = 0;
};
// The count of what one client had left out in a window. Not a query line:
// the helper's parser passes over it.
std::string suppressed(std::string_view source, const LeftOut& left);
// The line after which the file holds decisions only, written at `bytes`;
// what is left out after it is no longer counted.
std::string notesEnded(std::uint64_t bytes);
// The last line of a log file that took no decision more at `bytes`.
std::string truncated(std::uint64_t bytes);

}  // namespace vesk::dnsgate::logline

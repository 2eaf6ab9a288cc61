/*
 * Builds the text of each log line as key=value fields parted by single spaces, starting with the
 * event. The functions keep no state and write nothing: GateLogger adds the stamp and the line
 * feed and passes the line to its sink. Most query lines share one prefix and differ in their
 * action; those with other fields, or without a qtype, are put together by hand. One function
 * reads instead of writing: it tells from the finished text whether a line admits addresses.
 */
#include "dns-gate/daemon/DecisionLogLines.hpp"

namespace vesk::dnsgate::logline {

namespace {

// The separator goes before each item but the first, so one item stands alone and an empty list
// leaves nothing after its key.
std::string joined(const std::vector<std::string>& items, char separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

// Ends without a space, so what a caller appends must begin with one. The type is written as its
// number, unlike the fixed "A" of an allowed line.
std::string queryPrefix(const QueryContext& q) {
    std::string out = "event=query transport=";
    out += transportText(q.transport);
    out += " source=" + q.source + " qname=" + q.qname + " qtype=" + std::to_string(q.qtype);
    return out;
}

}  // namespace

std::string start(const Configuration& c) {
    std::string out = "event=start mode=";
    out += gateModeText(c.mode);
    out += " policy_id=" + c.policyIdentity;
    out += " listen=" + c.listenAddress + ":" + std::to_string(c.listenPort);
    // The port is written once, after the last address: upstreams a and b on port 53 give
    // "upstream=a,b:53".
    out += " transports=udp,tcp upstream=" + joined(c.upstreamAddresses, ',') + ":" + std::to_string(c.upstreamPort);
    out += " table=" + c.tableName;
    out += " service_tables=" + joined(c.serviceTableNames(), ',');
    out += " anchor=" + c.pfAnchor.value_or("root");
    return out;
}

// Does not use queryPrefix, because policy_id and root_name stand between source and qname here. A
// TTL of 0 is written as "0"; only an absent one becomes "none".
std::string allowed(DNSTransport transport, std::string_view source, std::string_view policyIdentity,
                    std::string_view rootName, std::string_view qname, const std::vector<std::string>& addresses,
                    std::optional<std::int64_t> ttlSeconds) {
    std::string out = "event=query transport=";
    out += transportText(transport);
    out += " source=";
    out += source;
    out += " policy_id=";
    out += policyIdentity;
    out += " root_name=";
    out += rootName;
    out += " qname=";
    out += qname;
    out += " qtype=A action=allowed addresses=" + joined(addresses, ',');
    out += " ttl_seconds=" + (ttlSeconds ? std::to_string(*ttlSeconds) : std::string("none"));
    return out;
}

std::string refused(const QueryContext& q) { return queryPrefix(q) + " action=refused"; }
std::string noData(const QueryContext& q) { return queryPrefix(q) + " action=nodata"; }
std::string chainRefresh(const QueryContext& q, std::string_view rootName) {
    return queryPrefix(q) + " action=cdn_chain_refresh root_name=" + std::string(rootName);
}
// Must match the action as allowed() writes it, spaces included: by this test the file sink holds
// a decision's line until settle() instead of handing back a position to wait for at once.
bool admitsAddresses(std::string_view line) { return line.find(" action=allowed ") != std::string_view::npos; }

std::string chainChanged(const QueryContext& q) { return queryPrefix(q) + " action=refused reason=cdn_chain_changed"; }
std::string observed(const QueryContext& q) { return queryPrefix(q) + " action=observed"; }

std::string observedFallback(std::string_view source, std::string_view qname, std::uint16_t qtype) {
    return queryPrefix({DNSTransport::udp, std::string(source), std::string(qname), qtype}) + " action=tcp_fallback";
}

// queryPrefix would add a qtype, which this line does not carry.
std::string forwardFallback(std::string_view source, std::string_view qname) {
    std::string out = "event=query transport=udp source=";
    out += source;
    out += " qname=";
    out += qname;
    out += " action=tcp_fallback";
    return out;
}

std::string servfail(DNSTransport transport, std::string_view source, const std::optional<std::string>& qname,
                     std::string_view errorRendering) {
    std::string out = "event=query transport=";
    out += transportText(transport);
    out += " source=";
    out += source;
    // An absent name drops the whole field, key included. The error comes last, since its text may
    // hold spaces.
    if (qname) out += " qname=" + *qname;
    out += " action=servfail error=";
    out += errorRendering;
    return out;
}

std::string upstreamFailed(std::string_view address, DNSTransport transport, std::string_view errorRendering) {
    std::string out = "event=upstream action=failed address=";
    out += address;
    out += " transport=";
    out += transportText(transport);
    out += " error=";
    out += errorRendering;
    return out;
}

std::string expireFailed(std::string_view errorRendering) {
    return "event=expire action=servfail error=" + std::string(errorRendering);
}

std::string connectionError(std::string_view errorRendering) {
    return "event=tcp action=connection_error error=" + std::string(errorRendering);
}

std::string dropped(DNSTransport transport, std::string_view source) {
    std::string out = "event=query transport=";
    out += transportText(transport);
    out += " source=";
    out += source;
    out += " action=dropped reason=not_on_served_link";
    return out;
}

// Zero counts are written too, so the line has the same keys each time. GateLogger fills LeftOut
// by position, so reordering its fields would put counts under the wrong keys.
std::string suppressed(std::string_view source, const LeftOut& left) {
    std::string out = "event=summary action=suppressed source=";
    out += source;
    out += " refused=" + std::to_string(left.refused) + " nodata=" + std::to_string(left.noData) +
           " failures=" + std::to_string(left.failures) + " dropped=" + std::to_string(left.dropped) +
           " other=" + std::to_string(left.other) + " withheld=" + std::to_string(left.withheld) +
           " repeated=" + std::to_string(left.repeated);
    return out;
}

std::string notesEnded(std::uint64_t bytes) {
    return "event=log action=limited error=decisions only from " + std::to_string(bytes) +
           " bytes on; what is left out from here is not counted";
}

// Has to fit the 128 bytes kept at the end of the file: 56 bytes of fixed text, at most 20 digits
// and 22 for stamp, space and line feed make 98.
std::string truncated(std::uint64_t bytes) {
    return "event=log action=truncated error=log truncated at " + std::to_string(bytes) + " bytes";
}

}  // namespace vesk::dnsgate::logline

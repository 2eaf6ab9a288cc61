/*
 * Turns lines of the gate's log into DNS events. A line is split at spaces, its first token is
 * read as the time, and the remaining key=value tokens go into a map from which the event's fields
 * are taken. Until the event is built, the tokens and map entries are views into the caller's
 * line, so that text must stay alive during the parse. The log-level entry point first picks the
 * recent lines, then derives events and display text from the same selection.
 */
#include "VeskCore/contract/DNSActivityLogParser.hpp"

#include <map>

#include "VeskCore/contract/DNSActivitySnapshotWindow.hpp"
#include "VeskCore/foundations/DecimalInteger.hpp"
#include "VeskCore/foundations/InternetDateTime.hpp"

namespace vesk::DNSActivityLogParser {
namespace {

// The gate's action values that are query decisions; any other action (such
// as "cdn_chain_refresh", which precedes the decision of the same query) is not.
std::optional<DNSActivityDecision> decision(std::string_view action) {
    using D = DNSActivityDecision;
    // Several actions share a decision: "nodata" counts as refused, and "servfail" and
    // "tcp_fallback" count as errors. The match is exact and case-sensitive.
    static constexpr std::pair<std::string_view, D> kActions[] = {
        {"allowed", D::allowed},   {"refused", D::refused}, {"nodata", D::refused},
        {"observed", D::observed}, {"servfail", D::error},  {"tcp_fallback", D::error},
    };
    for (const auto& [text, value] : kActions)
        if (text == action) return value;
    return std::nullopt;
}

std::vector<std::string_view> tokens(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t space = line.find(' ', pos);
        const std::size_t end = space == std::string_view::npos ? line.size() : space;
        // Skips the empty pieces that leading or repeated spaces would give: "a  b" yields "a" and
        // "b". Only the space character separates tokens, so a tab stays inside its token.
        if (end > pos) out.push_back(line.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

std::vector<std::string> addressList(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t comma = text.find(',', pos);
        const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        // Empty entries are dropped, so "a,,b," gives "a" and "b", and an empty text gives an
        // empty list. The entries are not checked to be addresses.
        if (end > pos) out.emplace_back(text.substr(pos, end - pos));
        // Without a further comma `pos` would not advance, so the loop has to end here.
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return out;
}

}  // namespace

std::optional<DNSActivityEvent> parse(std::string_view line, DNSRole dnsRole) {
    const std::vector<std::string_view> parts = tokens(line);
    if (parts.empty()) return std::nullopt;
    const std::optional<Date> timestamp = parseInternetDateTime(parts.front());
    if (!timestamp) return std::nullopt;

    std::map<std::string_view, std::string_view> fields;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        // Splits at the first equals sign, so "a=b=c" has the key "a" and the value "b=c". A token
        // without one is ignored and does not spoil the line.
        const std::size_t equals = parts[i].find('=');
        if (equals == std::string_view::npos) continue;
        fields.insert_or_assign(parts[i].substr(0, equals), parts[i].substr(equals + 1));
    }
    // Keeps a missing key apart from an empty value: "qname=" still yields an event with an empty
    // name, while a line without "qname" yields none.
    auto value = [&](std::string_view key) -> std::optional<std::string_view> {
        const auto found = fields.find(key);
        if (found == fields.end()) return std::nullopt;
        return found->second;
    };
    auto text = [&](std::string_view key) -> std::optional<std::string> {
        if (auto v = value(key)) return std::string(*v);
        return std::nullopt;
    };

    if (value("event") != std::string_view("query")) return std::nullopt;
    const std::optional<std::string_view> action = value("action");
    if (!action) return std::nullopt;
    const std::optional<DNSActivityDecision> decided = decision(*action);
    if (!decided) return std::nullopt;
    const std::optional<std::string_view> name = value("qname");
    if (!name) return std::nullopt;

    const std::optional<std::string_view> ttl = value("ttl_seconds");
    // The fallback "unknown" applies only when the key is missing; "transport=" leaves an empty
    // text. A missing TTL stays empty and does not become 0.
    return DNSActivityEvent::make(*timestamp, text("transport").value_or("unknown"), text("qtype").value_or("unknown"),
                                  std::string(*name), *decided, addressList(value("addresses").value_or("")),
                                  ttl ? decimalInteger(*ttl) : std::nullopt, dnsRole, text("policy_id"),
                                  text("root_name"));
}

std::vector<DNSActivityEvent> parse(const std::vector<std::string>& lines, DNSRole dnsRole) {
    std::vector<DNSActivityEvent> events;
    for (const std::string& line : lines)
        if (std::optional<DNSActivityEvent> event = parse(std::string_view(line), dnsRole)) events.push_back(std::move(*event));
    return events;
}

RecentActivity recentActivity(std::string_view logText, DNSRole dnsRole) {
    RecentActivity activity;
    std::vector<std::string> whole = DNSActivitySnapshotWindow::recentWholeLines(logText);
    // Parsing uses the lines before displayLine shortens them. Lines without an event are skipped,
    // so an index into `events` does not match the same index in `lines`.
    activity.events = parse(whole, dnsRole);
    activity.lines.reserve(whole.size());
    for (const std::string& line : whole) activity.lines.push_back(DNSActivitySnapshotWindow::displayLine(line));
    return activity;
}

}  // namespace vesk::DNSActivityLogParser

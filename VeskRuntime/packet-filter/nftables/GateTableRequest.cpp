/*
 * Turns the text of a table request into a GateTableRequest and that into packet filter commands.
 * parseGateTableRequest reads the batch number from the first line and one change from each later
 * line, holding every change to the tables, networks and table size of the scope passed in. The
 * first fault refuses the whole request, so a caller never gets part of one. gateTableCommands
 * then renders the accepted changes in their order, while gateTableRequestID reads only the
 * number, without judging the rest.
 */
#include "VeskRuntime/packet-filter/nftables/GateTableRequest.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include "VeskCore/contract/IPv4NetworkChecks.hpp"
#include "VeskRuntime/packet-filter/nftables/PfctlStandIn.hpp"

namespace vesk::linux_runtime {

namespace {

// The words of a line, split at single spaces; empty words are kept, so a
// doubled or trailing space is seen.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t space = line.find(' ', start);
        out.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
        // Even an empty line gives one empty word, so callers may read the first word without a
        // check.
        if (space == std::string_view::npos) return out;
        start = space + 1;
    }
}

// Nineteen digits always fit in 64 bits, so the length test alone rules out overflow. Leading
// zeros and signs are refused, which leaves each number one spelling.
std::optional<std::uint64_t> decimalID(std::string_view text) {
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// Serves both kinds of message: "batch 7" and "log 7 1000" each give 7. It returns 0 when no
// number can be read, so a request numbered 0 looks the same as one without a number.
std::uint64_t gateTableRequestID(std::string_view text) {
    const std::vector<std::string_view> first = words(text.substr(0, text.find('\n')));
    if (first.size() < 2 || (first[0] != "batch" && first[0] != "log")) return 0;
    return decimalID(first[1]).value_or(0);
}

Result<GateTableRequest, std::string> parseGateTableRequest(std::string_view text, const GateTableScope& scope) {
    if (text.size() > maximumGateTableMessageBytes) return fail(std::string("the request is too long"));
    if (!text.ends_with('\n')) return fail(std::string("the request does not end its last line"));
    // With the last line feed gone, the loop sees no empty line after the final change. A second
    // line feed at the end does leave one, and that is refused as no change.
    text.remove_suffix(1);
    GateTableRequest request;
    // Per table: the addresses its additions and replacements name, and its deletions.
    std::map<std::string_view, std::pair<std::size_t, std::size_t>> named;
    const auto inNetworks = [&](std::string_view address) {
        // A scope without networks sets no limit on addresses; otherwise both ends of a range
        // belong to it.
        if (scope.networks.empty()) return true;
        const std::optional<std::uint32_t> value = IPv4NetworkChecks::dottedQuadAddress(address);
        return value && std::any_of(scope.networks.begin(), scope.networks.end(),
                                    [&](const auto& network) { return *value >= network.first && *value <= network.second; });
    };
    bool first = true;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::vector<std::string_view> line = words(text.substr(start, end - start));
        start = end + 1;
        if (first) {
            first = false;
            const auto id = line.size() == 2 && line[0] == "batch" ? decimalID(line[1]) : std::nullopt;
            if (!id) return fail(std::string("the request does not begin with its batch number"));
            request.id = *id;
            continue;
        }
        if (line.size() < 2 || (line[0] != "add" && line[0] != "delete" && line[0] != "replace"))
            return fail(std::string("a change is neither an addition, a deletion nor a replacement"));
        if (!scope.tables.contains(std::string(line[1]))) return fail(std::string("a change names a table of no session set"));
        GateTableChange change{std::string(line[0]), std::string(line[1]), {}};
        auto& [kept, deleted] = named[line[1]];
        // The count runs across all lines of the request. With a table size of 4, an addition of 3
        // addresses and a replacement of 2 in one table are refused at the fifth address, and a
        // repeated address counts each time. Deletions have their own count.
        std::size_t& count = change.operation == "delete" ? deleted : kept;
        for (std::size_t i = 2; i < line.size(); ++i) {
            // Also refuses the empty word that a doubled or trailing space leaves.
            if (!isDottedQuad(line[i])) return fail(std::string("a change holds something other than an IPv4 address"));
            if (!inNetworks(line[i])) return fail(std::string("a change holds an address outside the session's networks"));
            // Refused at the first address too many: an oversized request costs its reading alone.
            if (++count > scope.tableSize) return fail(std::string("a request names more addresses of a table than it may hold"));
            change.addresses.emplace_back(line[i]);
        }
        // "replace" followed by a table alone is accepted, with an empty address list.
        if (change.addresses.empty() && change.operation != "replace")
            return fail(std::string("an addition or deletion holds no address"));
        request.changes.push_back(std::move(change));
    }
    if (request.changes.empty()) return fail(std::string("the request holds no change"));
    return request;
}

// Checks nothing itself: tables, operations and addresses are taken as parseGateTableRequest
// accepted them.
std::string gateTableCommands(const GateTableRequest& request) {
    std::string text;
    for (const GateTableChange& change : request.changes)
        text += tableChangeCommands(change.table, change.operation, change.addresses, false);
    return text;
}

}  // namespace vesk::linux_runtime

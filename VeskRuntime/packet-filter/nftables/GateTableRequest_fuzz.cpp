// Feeds arbitrary messages to the readers of the DNS gate's table and log
// requests: a table request taken names only the session's sets and dotted
// quads of its networks, no more of a set than it holds, and its one
// transaction touches nothing else; a log request taken holds at most one
// bounded line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "VeskRuntime/packet-filter/nftables/GateDecisionLog.hpp"
#include "VeskRuntime/packet-filter/nftables/GateTableRequest.hpp"
#include "VeskRuntime/packet-filter/nftables/PfctlStandIn.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // 10.0.0.0/8 and 192.168.0.0/16, at most four addresses a set.
    static const vesk::linux_runtime::GateTableScope scope{
        {"vesk_downstream_allowed_v4", "vesk_srv_t80"}, 4, {{0x0A000000u, 0x0AFFFFFFu}, {0xC0A80000u, 0xC0A8FFFFu}}};
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vesk::linux_runtime::gateTableRequestID(text);
    if (auto logged = vesk::linux_runtime::parseGateLogRequest(text)) {
        const std::string& line = logged->line;
        if (line.size() > vesk::linux_runtime::maximumGateLogLineBytes || (!line.empty() && line.find('\n') != line.size() - 1))
            std::abort();
    }
    auto request = vesk::linux_runtime::parseGateTableRequest(text, scope);
    if (!request) return 0;
    std::map<std::string, std::size_t> named;
    for (const auto& change : request->changes) {
        if (!scope.tables.contains(change.table)) std::abort();
        if ((named[change.table + (change.operation == "delete" ? "-" : "+")] += change.addresses.size()) > scope.tableSize)
            std::abort();
        for (const std::string& address : change.addresses)
            if (!vesk::linux_runtime::isDottedQuad(address) || !(address.starts_with("10.") || address.starts_with("192.168.")))
                std::abort();
    }
    std::istringstream commands(vesk::linux_runtime::gateTableCommands(*request));
    for (std::string line; std::getline(commands, line);)
        if (!line.starts_with("add element inet vesk vesk_") && !line.starts_with("delete element inet vesk vesk_") &&
            !line.starts_with("flush set inet vesk vesk_"))
            std::abort();
    return 0;
}

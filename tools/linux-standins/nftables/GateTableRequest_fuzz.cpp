// Feeds arbitrary messages to the reader of the DNS gate's table requests: a
// request it takes names only the session's sets and dotted quads, and its
// one transaction touches nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "tools/linux-standins/nftables/GateTableRequest.hpp"
#include "tools/linux-standins/nftables/PfctlStandIn.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::set<std::string> tables{"vesk_downstream_allowed_v4", "vesk_srv_t80"};
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vesk::standins::gateTableRequestID(text);
    auto request = vesk::standins::parseGateTableRequest(text, tables);
    if (!request) return 0;
    for (const auto& change : request->changes) {
        if (!tables.contains(change.table)) std::abort();
        for (const std::string& address : change.addresses)
            if (!vesk::standins::isDottedQuad(address)) std::abort();
    }
    std::istringstream commands(vesk::standins::gateTableCommands(*request));
    for (std::string line; std::getline(commands, line);)
        if (!line.starts_with("add element inet vesk vesk_") && !line.starts_with("delete element inet vesk vesk_") &&
            !line.starts_with("flush set inet vesk vesk_"))
            std::abort();
    return 0;
}

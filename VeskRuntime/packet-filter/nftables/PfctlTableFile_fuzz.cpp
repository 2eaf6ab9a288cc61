// Feeds arbitrary text to pfctl's table-file reader and its check of anchor
// rules: every address read is a dotted quad, and the one transaction built
// from them names the session's own set in every statement.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "VeskRuntime/packet-filter/nftables/PfctlStandIn.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vesk::linux_runtime::anchorRulesStayInside(text);
    auto addresses = vesk::linux_runtime::parseTableFile(text);
    if (!addresses) return 0;
    for (const std::string& address : *addresses)
        if (!vesk::linux_runtime::isDottedQuad(address)) std::abort();
    for (const char* operation : {"add", "delete", "replace"}) {
        std::istringstream commands(vesk::linux_runtime::tableChangeCommands("vesk_srv_t80", operation, *addresses, false));
        for (std::string line; std::getline(commands, line);)
            if (!line.starts_with("add element inet vesk vesk_srv_t80 { ") && !line.starts_with("delete element inet vesk vesk_srv_t80 { ") &&
                line != "flush set inet vesk vesk_srv_t80")
                std::abort();
    }
    return 0;
}

// Feeds arbitrary argument vectors (NUL-separated) to pfctl's command-line
// parser: it refuses with a "pfctl: " message or accepts a form whose table,
// when it has one, is a valid table name and whose anchor is the session's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "VeskRuntime/packet-filter/nftables/PfctlStandIn.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vesk::linux_runtime::PfctlCommand;
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) arguments.emplace_back();
        else arguments.back() += static_cast<char>(data[i]);
    }
    auto parsed = vesk::linux_runtime::parsePfctlArguments(arguments);
    if (!parsed) {
        if (!parsed.error().starts_with("pfctl: ")) std::abort();
        return 0;
    }
    const PfctlCommand& command = *parsed;
    const bool tableForm = command.kind == PfctlCommand::Kind::showTable || command.kind == PfctlCommand::Kind::changeTable;
    if (tableForm != !command.table.empty()) std::abort();
    if (tableForm && !vesk::linux_runtime::isTableName(command.table)) std::abort();
    if (command.kind == PfctlCommand::Kind::changeTable && (!command.anchored || command.file.empty())) std::abort();
    return 0;
}

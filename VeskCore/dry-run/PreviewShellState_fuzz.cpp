// Any bytes: a document that reads as a preview shell state re-encodes to
// text that reads back equal, with the same seal verdicts, and renders
// without failing, showing the seal verdicts it reports.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "VeskCore/dry-run/PreviewShell.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vesk::PreviewShellState;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto state = vesk::json::decode<PreviewShellState>(text, vesk::json::stableForm);
    if (!state) return 0;
    auto encoded = vesk::json::encode(*state, vesk::json::stableForm);
    require(encoded.ok());
    auto again = vesk::json::decode<PreviewShellState>(*encoded, vesk::json::stableForm);
    require(again.ok() && *again == *state);
    require(again->shellHashValid() == state->shellHashValid());
    require(again->dashboard.dashboardHashValid() == state->dashboard.dashboardHashValid());

    const std::string rendered = vesk::PreviewShellRenderer::render(*state);
    require(rendered.starts_with("VESK Davurero Preview Shell\n"));
    const std::string shellLine =
        std::string("\n- shell_hash_valid: ") + (state->shellHashValid() ? "true" : "false") + "\n";
    require(rendered.find(shellLine) != std::string::npos);
    return 0;
}

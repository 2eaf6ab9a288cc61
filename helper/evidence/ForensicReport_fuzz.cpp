// The profile receipt the report decodes comes from a session directory: a
// decoded receipt keeps its form when encoded again, and the report rendered
// from it is valid UTF-8 whose only control character is the line feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"
#include "helper/evidence/ForensicReport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto receipt = vesk::json::decode<vesk::OperatorSessionProfileReceipt>(text, vesk::json::stableForm);
    if (!receipt) return 0;
    const auto encoded = vesk::json::encode(*receipt, vesk::json::stableForm);
    if (!encoded) std::abort();
    const auto again = vesk::json::decode<vesk::OperatorSessionProfileReceipt>(*encoded, vesk::json::stableForm);
    if (!again || !(*again == *receipt)) std::abort();
    const std::string report = vesk::ForensicReport::render({*receipt, "a", "b", "c", "en5", "en0", std::nullopt});
    if (!vesk::unicode::isValidUtf8(report) || report.empty() || report.back() != '\n') std::abort();
    for (const char c : report)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) std::abort();
    return 0;
}

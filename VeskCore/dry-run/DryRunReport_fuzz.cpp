// Any bytes: a document that decodes as a dry-run report re-encodes to text
// that decodes to an equal report, in both JSON forms, and its summary passes
// exactly when all of its checks hold.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VeskCore/dry-run/DryRunReport.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vesk::DryRunReport;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& form : {vesk::json::stableForm, vesk::json::standardForm}) {
        auto report = vesk::json::decode<DryRunReport>(text, form);
        if (!report) continue;
        auto encoded = vesk::json::encode(*report, form);
        require(encoded.ok());
        auto again = vesk::json::decode<DryRunReport>(*encoded, form);
        require(again.ok() && *again == *report);
        auto checks = vesk::json::toValue(report->acceptance);
        require(checks.ok());
        bool all = true;
        for (const auto& member : *checks->asObject()) all = all && *member.second.asBool();
        require(all == report->acceptance.passed());
    }
    return 0;
}

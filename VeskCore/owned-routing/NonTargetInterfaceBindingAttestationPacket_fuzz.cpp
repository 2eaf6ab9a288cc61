// Any bytes: a document that decodes as an attestation packet is evaluated
// with and without a time; each report lists every blocker once, is accepted
// only with no blockers, is sealed with the packet's stable hash, and encodes
// to text that decodes to an equal report. Its evidence alone never finds a
// blocker that the packet evaluation misses.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/owned-routing/NonTargetInterfaceBindingAttestationBoundary.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

using Report = vesk::NonTargetInterfaceBindingAttestationReport;

void checkReport(const Report& report, const std::string& seal) {
    const auto& blockers = report.blockers;
    for (auto it = blockers.begin(); it != blockers.end(); ++it) require(std::find(it + 1, blockers.end(), *it) == blockers.end());
    require(report.decisionInputSHA256 == seal);
    require(report.acceptedForInterfaceBinding() == blockers.empty());
    for (const vesk::json::Form& form : {vesk::json::standardForm, vesk::json::stableForm}) {
        auto encoded = vesk::json::encode(report, form);
        require(encoded.ok());
        auto back = vesk::json::decode<Report>(*encoded, form);
        require(back.ok() && *back == report);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace Boundary = vesk::NonTargetInterfaceBindingAttestationBoundary;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto packet = vesk::json::decode<vesk::NonTargetInterfaceBindingAttestationPacket>(text);
    if (!packet) return 0;

    static const vesk::Date now = *vesk::parseInternetDateTime("2026-12-13T21:30:00Z");
    for (const std::optional<vesk::Date> when : {std::optional<vesk::Date>(now), std::optional<vesk::Date>()}) {
        const Report report = Boundary::evaluate(*packet, when);
        checkReport(report, *vesk::StableHash::hash(*packet));
        const Report evidenceReport = Boundary::evaluate(packet->evidence, when);
        checkReport(evidenceReport, *vesk::StableHash::hash(packet->evidence));
        for (const auto blocker : evidenceReport.blockers)
            require(std::find(report.blockers.begin(), report.blockers.end(), blocker) != report.blockers.end());
    }
    return 0;
}

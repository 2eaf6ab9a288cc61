// Decodes arbitrary bytes as a profile evidence record and evaluates it, alone
// and as the first record of a set: no input may crash either evaluation,
// every blocker appears at most once and in declaration order, and a decision
// digest is 64 lowercase hex digits or empty.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VeskCore/evidence/OperatorProfileEvidenceSetAcceptance.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace {

template <class E>
void requireOrdered(const std::vector<E>& blockers) {
    for (std::size_t i = 1; i < blockers.size(); ++i)
        if (!(static_cast<int>(blockers[i - 1]) < static_cast<int>(blockers[i]))) std::abort();
}

void requireDigest(const std::string& digest) {
    if (!digest.empty() && !vesk::StableHash::isHexDigest(digest)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto record = json::decode<OperatorProfileEvidenceAcceptance>(bytes);
    if (!record) return 0;
    const auto report = OperatorProfileEvidenceAcceptanceBoundary::evaluate(*record);
    requireOrdered(report.blockers);
    requireDigest(report.decisionInputSHA256);
    if (report.schemaVersion != OperatorProfileEvidenceAcceptanceSchema::version) std::abort();
    if (report.sessionID != record->receipt.sessionID || report.profileID != record->receipt.profileID) std::abort();

    const OperatorProfileEvidenceSetAcceptance set{std::string(OperatorProfileEvidenceSetAcceptanceSchema::version), {},
                                                   {*record}};
    const auto setReport = OperatorProfileEvidenceSetAcceptanceBoundary::evaluate(set);
    requireOrdered(setReport.blockers);
    requireDigest(setReport.decisionInputSHA256);
    if (setReport.evidenceReports.size() != 1 || setReport.evidenceReports.front() != report) std::abort();
    return 0;
}

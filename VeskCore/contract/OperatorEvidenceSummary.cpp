/*
 * Builds the evidence summary, putting the transcript identifiers in order on the way, and defines
 * its coder.
 */
#include "VeskCore/contract/OperatorEvidenceSummary.hpp"

#include <algorithm>

namespace vesk {

OperatorEvidenceSummary OperatorEvidenceSummary::make(OperatorSessionPlan sessionPlan, OperatorTeardownTruth teardown,
                                                      std::int64_t dnsEventCount,
                                                      std::optional<SessionCaptureMetadata> capture,
                                                      std::vector<std::string> diagnosticTranscriptIDs) {
    // Sorting makes summaries built from the same identifiers in a different order compare equal.
    // Duplicates are kept. The parameter is taken by value, so the caller's list is not reordered.
    std::sort(diagnosticTranscriptIDs.begin(), diagnosticTranscriptIDs.end());
    return OperatorEvidenceSummary{std::move(sessionPlan), std::move(teardown), dnsEventCount, std::move(capture),
                                   std::move(diagnosticTranscriptIDs)};
}

VESK_DEFINE_CODER(OperatorEvidenceSummary)

}  // namespace vesk

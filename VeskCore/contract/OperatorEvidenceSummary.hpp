#pragma once
// The product model's one-record account of a session's evidence.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/contract/OperatorSessionPlan.hpp"
#include "VeskCore/contract/OperatorTeardownTruth.hpp"
#include "VeskCore/contract/SessionCaptureMetadata.hpp"
#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

struct OperatorEvidenceSummary {
    OperatorSessionPlan sessionPlan;
    OperatorTeardownTruth teardown;
    std::int64_t dnsEventCount = 0;
    std::optional<SessionCaptureMetadata> capture;
    std::vector<std::string> diagnosticTranscriptIDs;

    // The initializer: stores `diagnosticTranscriptIDs` sorted ascending by
    // text, every other field as given. Decoding does not sort.
    static OperatorEvidenceSummary make(OperatorSessionPlan sessionPlan, OperatorTeardownTruth teardown,
                                        std::int64_t dnsEventCount, std::optional<SessionCaptureMetadata> capture,
                                        std::vector<std::string> diagnosticTranscriptIDs);

    bool operator==(const OperatorEvidenceSummary&) const = default;
};
VESK_FIELDS(OperatorEvidenceSummary, sessionPlan, teardown, dnsEventCount, capture, diagnosticTranscriptIDs)
VESK_DECLARE_CODER(OperatorEvidenceSummary)

}  // namespace vesk

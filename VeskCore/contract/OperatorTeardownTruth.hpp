#pragma once
// Whether the teardown after a session was verified, when, on what evidence,
// and what was left behind.

#include <optional>
#include <string>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Date.hpp"

namespace vesk {

struct OperatorTeardownTruth {
    bool verified = false;
    Date observedAt;
    std::string evidenceReference;
    std::optional<std::string> residualSummary{};

    bool operator==(const OperatorTeardownTruth&) const = default;
};
VESK_FIELDS(OperatorTeardownTruth, verified, observedAt, evidenceReference, residualSummary)
VESK_DECLARE_CODER(OperatorTeardownTruth)

}  // namespace vesk

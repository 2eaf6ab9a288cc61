#pragma once
// The helper's own operator-facing texts (the contract's shared ones live in
// OperatorHelperResponseTexts).

#include <string_view>

namespace vesk::HelperTexts {

inline constexpr std::string_view monitoringUnavailable =
    "Event-driven USB and network safety monitoring is unavailable; Start remains blocked.";
inline constexpr std::string_view rollbackUnavailable =
    "Rollback is not available in the first operator MVP. Use the verified recovery procedure.";
inline constexpr std::string_view preflightCompleted = "Read-only preflight completed.";
inline constexpr std::string_view preflightBlocked = "Read-only preflight found blocking conditions.";
inline constexpr std::string_view observerUnavailable = "The Helper state observer is unavailable.";
// The FAILED fallback is serializationFailedPrefix + the encoding error's type name + serializationFailedSuffix.
inline constexpr std::string_view serializationFailedPrefix = "The Helper could not serialize its status response (";
inline constexpr std::string_view serializationFailedSuffix = ").";

}  // namespace vesk::HelperTexts

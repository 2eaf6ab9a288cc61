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
// A session operation (all but emergency isolation) asked of a session that
// another user started, by a peer that is neither root nor an operator.
inline constexpr std::string_view sessionOfAnotherUser = "The helper rejected a request for a session another user started.";
// The FAILED fallback is serializationFailedPrefix + the encoding error's type name + serializationFailedSuffix.
inline constexpr std::string_view serializationFailedPrefix = "The Helper could not serialize its status response (";
inline constexpr std::string_view serializationFailedSuffix = ").";

}  // namespace vesk::HelperTexts

#pragma once
// The product model's description of one written diagnostic transcript.

#include <cstdint>
#include <string>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Date.hpp"

namespace vesk {

// Stored as given; nothing is validated.
struct DiagnosticTranscript {
    std::string recipeID;  // the recipe's raw identifier
    std::string sessionID;
    Date startedAt;
    Date completedAt;
    std::int64_t exitStatus = 0;
    std::string transcriptSHA256;  // 64 lowercase hex digits

    bool operator==(const DiagnosticTranscript&) const = default;
};
VESK_FIELDS(DiagnosticTranscript, recipeID, sessionID, startedAt, completedAt, exitStatus, transcriptSHA256)
VESK_DECLARE_CODER(DiagnosticTranscript)

}  // namespace vesk

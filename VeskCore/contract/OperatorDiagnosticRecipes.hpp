#pragma once
// The fixed allowlist of diagnostic recipes. The helper runs no commands for
// a diagnostic: each recipe reads one helper-owned record of the session and
// keeps at most its limit of bytes of it.

#include <cstdint>
#include <string>

#include "VeskCore/contract/OperatorHelperXPCContract.hpp"
#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

struct OperatorDiagnosticRecipe {
    OperatorDiagnosticRecipeID id = OperatorDiagnosticRecipeID::sessionStatus;
    std::string displayName;
    std::string description;
    std::int64_t maximumTranscriptBytes = 0;  // of the source kept in the transcript

    bool operator==(const OperatorDiagnosticRecipe&) const = default;
};
VESK_FIELDS(OperatorDiagnosticRecipe, id, displayName, description, maximumTranscriptBytes)
VESK_DECLARE_CODER(OperatorDiagnosticRecipe)

// A type without instances.
struct OperatorDiagnosticRecipes {
    OperatorDiagnosticRecipes() = delete;

    // The largest limit of any recipe.
    static constexpr std::int64_t maximumTranscriptBytes = 65536;

    // The allowlist row of `id` (a fresh copy each call).
    static OperatorDiagnosticRecipe recipe(OperatorDiagnosticRecipeID id);
};

}  // namespace vesk

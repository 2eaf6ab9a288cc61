/*
 * Maps each diagnostic recipe identifier to its fixed title, description and byte limit, and
 * defines the coder for such a row. The rows are built on each call, so a caller may change its
 * copy freely.
 */
#include "VeskCore/contract/OperatorDiagnosticRecipes.hpp"

namespace vesk {

OperatorDiagnosticRecipe OperatorDiagnosticRecipes::recipe(OperatorDiagnosticRecipeID id) {
    using ID = OperatorDiagnosticRecipeID;
    switch (id) {
        case ID::sessionStatus:
            return {id, "Session status", "Read the helper-owned session status record.", 8192};
        case ID::recentDNSDecisions:
            return {id, "Recent DNS decisions", "Read a bounded tail of the helper-owned DNS decision log.", 32768};
        case ID::runtimeTail:
            // The largest limit; it has to stay equal to the constant maximumTranscriptBytes in
            // the header.
            return {id, "Runtime log tail", "Read a bounded tail of the helper-owned runtime log.", 65536};
    }
    // Unreachable for a declared case; the smallest source is the safe answer.
    return {ID::sessionStatus, "Session status", "Read the helper-owned session status record.", 8192};
}

VESK_DEFINE_CODER(OperatorDiagnosticRecipe)

}  // namespace vesk

#include "Subcommands.hpp"

#include <array>

#include "VeskCore/evidence/ImportedEvidenceDecisionPreviewCommand.hpp"

namespace vesk::tools {

std::span<const Subcommand> subcommands() {
    static const std::array table{
        Subcommand{"evidence", ImportedEvidenceDecisionPreviewCommand::usage, runEvidence},
    };
    return table;
}

}  // namespace vesk::tools

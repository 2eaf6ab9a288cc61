#include "Subcommands.hpp"

#include <array>

#include "VeskCore/evidence/ImportedEvidenceDecisionPreviewCommand.hpp"

namespace vesk::tools {

std::span<const Subcommand> subcommands() {
    static const std::array table{
        Subcommand{"evidence", ImportedEvidenceDecisionPreviewCommand::usage, runEvidence},
        Subcommand{"dry-run", dryRunUsage, runDryRun},
        Subcommand{"preview-shell", previewShellUsage, runPreviewShell},
        Subcommand{"release-artifact", releaseArtifactUsage, runReleaseArtifact},
    };
    return table;
}

}  // namespace vesk::tools

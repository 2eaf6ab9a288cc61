/*
 * Holds the table that the front end searches by name, and the one form in which refusals and
 * quoted words are printed.
 */
#include "Subcommands.hpp"

#include <array>
#include <iostream>

#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk::tools {

std::span<const Subcommand> subcommands() {
    // Static because the returned span only points at these entries, which must outlive the call.
    static const std::array table{
        Subcommand{"evidence", evidenceUsage, runEvidence},
        Subcommand{"dry-run", dryRunUsage, runDryRun},
        Subcommand{"preview-shell", previewShellUsage, runPreviewShell},
        Subcommand{"release-artifact", releaseArtifactUsage, runReleaseArtifact},
    };
    return table;
}

int refuse(std::string_view subcommand, const std::string& why, const std::string& usage) {
    std::cerr << "vesk-core " << subcommand << ": " << why << "\n\n" << usage;
    return 2;
}

std::string quoted(std::string_view word) { return "'" + unicode::escapedForTerminal(word) + "'"; }

}  // namespace vesk::tools

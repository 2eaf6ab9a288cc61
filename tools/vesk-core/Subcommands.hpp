#pragma once
// The subcommands of vesk-core. A subcommand is named by the first argument
// and receives the whole argument list (its own name included); it prints its
// result and returns the process's exit status.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::tools {

struct Subcommand {
    std::string_view name;
    std::string_view usage;  // printed with the overall usage text
    int (*run)(const std::vector<std::string>& arguments);
};

// Every subcommand, in the order the usage text lists them.
std::span<const Subcommand> subcommands();

int runEvidence(const std::vector<std::string>& arguments);
int runDryRun(const std::vector<std::string>& arguments);
int runPreviewShell(const std::vector<std::string>& arguments);
int runReleaseArtifact(const std::vector<std::string>& arguments);

inline constexpr std::string_view dryRunUsage =
    "vesk-core dry-run [--format text|json]\n"
    "  simulates a controlled session on built-in sample data; exit 0 when every check passed,\n"
    "  1 when one failed, 2 for bad arguments or a failing stage\n";
inline constexpr std::string_view previewShellUsage =
    "vesk-core preview-shell --fixture clean|p9r-current|unsafe|p9r-038-accounted-external\n"
    "                        [--session-id S] [--request-id R] [--format text|json]\n"
    "  the non-live preview of a session for an observed-state fixture\n";
inline constexpr std::string_view releaseArtifactUsage =
    "vesk-core release-artifact <artifact> <release-identity.yaml>\n"
    "  prints a build-time artifact of the release identity (divezeravaInfoPlist, helperInfoPlist, ...)\n";

}  // namespace vesk::tools

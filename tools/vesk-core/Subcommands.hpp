#pragma once
// The subcommands of vesk-core. A subcommand is named by the first argument
// and receives the whole argument list (its own name included); it prints its
// result and returns the process's exit status. "--help" (or "-h") anywhere
// after the name is answered by the front end with the subcommand's usage.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::tools {

struct Subcommand {
    std::string_view name;
    std::string (*usage)();  // printed for its --help and with the overall usage text
    int (*run)(const std::vector<std::string>& arguments);
};

// Every subcommand, in the order the usage text lists them.
std::span<const Subcommand> subcommands();

int runEvidence(const std::vector<std::string>& arguments);
int runDryRun(const std::vector<std::string>& arguments);
int runPreviewShell(const std::vector<std::string>& arguments);
int runReleaseArtifact(const std::vector<std::string>& arguments);

std::string evidenceUsage();
std::string dryRunUsage();
std::string previewShellUsage();
std::string releaseArtifactUsage();

// A refused command line: "vesk-core <subcommand>: <why>" and the
// subcommand's usage on standard error; returns the exit status 2.
int refuse(std::string_view subcommand, const std::string& why, const std::string& usage);

// A caller's word inside a refusal, quoted and escaped.
std::string quoted(std::string_view word);

}  // namespace vesk::tools

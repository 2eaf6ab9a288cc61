#pragma once
// Where the console keeps its files: the user's configuration folder (the
// XDG config home) for its defaults, and its Application Support folder (the
// XDG data home, else the temporary directory) for its log and profiles.
// Relative XDG values are ignored, as the XDG rules require.

#include <functional>
#include <optional>
#include <string>

namespace vesk {

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> processEnvironment(const char* name);

struct ApplicationFolders {
    ApplicationFolders() = delete;
    // $XDG_CONFIG_HOME, else $HOME/.config, else absent.
    static std::optional<std::string> configHome(const EnvironmentLookup& environment = processEnvironment);
    // $XDG_DATA_HOME, else $HOME/.local/share, else absent.
    static std::optional<std::string> applicationSupport(const EnvironmentLookup& environment = processEnvironment);
    // $TMPDIR, else "/tmp".
    static std::string temporaryDirectory(const EnvironmentLookup& environment = processEnvironment);
    // The Application Support folder, or the temporary directory without one.
    static std::string applicationSupportOrTemporary(const EnvironmentLookup& environment = processEnvironment);
};

}  // namespace vesk

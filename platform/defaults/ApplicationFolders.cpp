/*
 * Picks folders by trying environment variables in order and taking the first usable one. The
 * variables are read through a lookup passed in, so a caller can supply its own values in place of
 * the process environment. No folder is created or checked for existence here.
 */
#include "platform/defaults/ApplicationFolders.hpp"

#include <cstdlib>

namespace vesk {

std::optional<std::string> processEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

namespace {

// Absent, empty and relative values all become absent, which lets callers move on to their next
// choice with one test.
std::optional<std::string> absolute(std::optional<std::string> value) {
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return value;
}

std::optional<std::string> xdgFolder(const EnvironmentLookup& environment, const char* variable, const char* belowHome) {
    if (auto value = absolute(environment(variable))) return value;
    // The suffix brings its own slash: "/h" and "/.config" give "/h/.config".
    if (auto home = absolute(environment("HOME"))) return *home + belowHome;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ApplicationFolders::configHome(const EnvironmentLookup& environment) {
    return xdgFolder(environment, "XDG_CONFIG_HOME", "/.config");
}

std::optional<std::string> ApplicationFolders::applicationSupport(const EnvironmentLookup& environment) {
    return xdgFolder(environment, "XDG_DATA_HOME", "/.local/share");
}

std::string ApplicationFolders::temporaryDirectory(const EnvironmentLookup& environment) {
    if (auto value = absolute(environment("TMPDIR"))) return *value;
    return "/tmp";
}

std::string ApplicationFolders::applicationSupportOrTemporary(const EnvironmentLookup& environment) {
    if (auto folder = applicationSupport(environment)) return *folder;
    return temporaryDirectory(environment);
}

}  // namespace vesk

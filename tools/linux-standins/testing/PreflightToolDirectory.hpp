#pragma once
// Test-only: a directory holding the Linux stand-ins of every tool the
// helper's preflight runs (the scripts from the source tree, ioreg and
// internet-sharing as built), where the helper finds them by bare name. They
// read the live machine: the namespace's links, routes and ruleset, the
// resolver file, and the USB devices in sysfs (see FixtureUsbTree.hpp for a
// phone there). Removed with the object.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "helper/preflight/PreflightToolPaths.hpp"
#include "helper/testing/PrivateNamespace.hpp"

namespace vesk::testing {

// The stand-ins of the observation tools: scripts in the source tree and
// programs built into "bin".
inline constexpr const char* observationScripts[] = {"route", "netstat", "scutil", "networksetup", "ifconfig"};
inline constexpr const char* observationPrograms[] = {"ioreg", "internet-sharing"};

// Copies them into `directory`, each under its bare name, the programs from
// the build tree `buildTree`.
inline void copyObservationTools(const std::string& directory, const std::string& buildTree) {
    const std::string sources = std::string(std::getenv("VESK_SOURCE_DIR")) + "/tools/linux-standins/";
    const std::string built = buildTree + "/tools/linux-standins/bin/";
    const auto copy = [&](const std::string& from, const char* name) {
        const std::string to = directory + "/" + name;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        ::chmod(to.c_str(), 0755);
    };
    for (const char* script : observationScripts) copy(sources + script, script);
    for (const char* program : observationPrograms) copy(built + program, program);
}

class PreflightToolDirectory {
public:
    PreflightToolDirectory() {
        ::chmod(directory_.path().c_str(), 0755);
        copyObservationTools(directory_.path(), std::getenv("VESK_BINARY_DIR"));
    }

    const std::string& path() const { return directory_.path(); }
    std::string tool(const std::string& name) const { return directory_.file(name); }
    PreflightToolPaths paths() const { return PreflightToolPaths::inDirectory(path()); }

private:
    TemporaryDirectory directory_;
};

// The machine's resolver file as a test writes it: a file of the test's own
// bound over /etc/resolv.conf, in the test's private mount namespace only
// (PrivateNamespace.hpp). Rewritten in place, as the kernel shows a write
// through such a mount.
class PrivateResolverFile {
public:
    explicit PrivateResolverFile(const std::string& text) {
        ::chmod(directory_.path().c_str(), 0755);
        write(text);
        mounted_ = insidePrivateNamespace() && shell("mount --bind " + file_ + " /etc/resolv.conf") == 0;
    }
    PrivateResolverFile(const PrivateResolverFile&) = delete;
    PrivateResolverFile& operator=(const PrivateResolverFile&) = delete;

    bool mounted() const { return mounted_; }
    void write(const std::string& text) const { directory_.write("resolv.conf", text); }

private:
    TemporaryDirectory directory_;
    std::string file_ = directory_.file("resolv.conf");
    bool mounted_ = false;
};

}  // namespace vesk::testing

#pragma once
// Test-only: a directory holding the Linux stand-ins of every tool the
// helper's preflight runs (the ifconfig script from the source tree, the
// others as built), where the helper finds them by bare name. They
// read the live machine: the namespace's links, routes and ruleset, the
// resolver file, and the USB devices in sysfs (see FixtureUsbTree.hpp for a
// phone there). Removed with the object.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "helper/preflight/PreflightToolPaths.hpp"
#include "helper/testing/PrivateNamespace.hpp"

namespace vesk::testing {

// The stand-ins of the observation tools: scripts in the source tree and
// programs built into "bin".
inline constexpr const char* observationScripts[] = {"ifconfig"};
inline constexpr const char* observationPrograms[] = {"route", "netstat", "scutil", "networksetup", "ioreg", "internet-sharing", "host-firewall", "network-manager"};

// Copies them into `directory`, each under its bare name, the programs from
// the build tree `buildTree`.
inline void copyObservationTools(const std::string& directory, const std::string& buildTree) {
    const std::string sources = std::string(std::getenv("VESK_SOURCE_DIR")) + "/VeskRuntime/desktop-tools/";
    const std::string built = buildTree + "/VeskRuntime/bin/";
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

// The machine's resolver file as a test writes it: /etc/resolv.conf of the
// test's private namespace, whose /etc is its own (PrivateNamespace.hpp), so
// nothing of the machine's changes. Written in place, as an editor saving
// over it does.
class PrivateResolverFile {
public:
    explicit PrivateResolverFile(const std::string& text) : ready_(insidePrivateNamespace() && isOwnCopy("/etc")) {
        // A link (to a resolver service's file) goes from the copy, not followed out of it.
        if (ready_) ::unlink("/etc/resolv.conf");
        write(text);
    }
    PrivateResolverFile(const PrivateResolverFile&) = delete;
    PrivateResolverFile& operator=(const PrivateResolverFile&) = delete;

    // False outside a namespace with its own /etc: nothing is written then.
    bool ready() const { return ready_; }
    void write(const std::string& text) const {
        if (ready_) std::ofstream("/etc/resolv.conf", std::ios::binary | std::ios::trunc) << text;
    }

private:
    bool ready_;
};

}  // namespace vesk::testing

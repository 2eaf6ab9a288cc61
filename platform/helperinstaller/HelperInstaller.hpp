#pragma once
// Installing and removing the privileged helper, in the three steps the
// desktop OS offers: obtaining an authorization right, blessing the helper
// that the application bundle embeds into the system's service domain, and
// removing it again. A refused step carries the system's error text, or none
// when the system gave no error (a cancelled prompt among others).

#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Result.hpp"
#include "platform/bundle/ApplicationBundle.hpp"
#include "platform/process/ToolRunner.hpp"

namespace vesk {

struct HelperInstallerFailure {
    std::optional<std::string> errorDescription;
    bool operator==(const HelperInstallerFailure&) const = default;
};

class HelperInstaller {
public:
    static constexpr const char* installRight = "com.apple.ServiceManagement.blesshelper";
    static constexpr const char* removeRight = "com.apple.ServiceManagement.daemons.modify";

    virtual ~HelperInstaller() = default;
    virtual Result<void, HelperInstallerFailure> authorize(const std::string& right) = 0;
    virtual Result<void, HelperInstallerFailure> bless(const std::string& label) = 0;
    // Stops the helper and waits for it before removing it.
    virtual Result<void, HelperInstallerFailure> remove(const std::string& label) = 0;
};

// Linux: the helper becomes a systemd service started through its socket.
// Blessing checks the embedded helper as the helper checks a controller's
// bundle (it and every directory above it root's alone, no links), copies the
// checked file to "<root>/usr/libexec/<label>" and the bundle's units
// "Contents/Resources/<label>.service" and ".socket" to
// "<root>/etc/systemd/system", then enables and starts the socket. Removal
// disables and stops both units (systemctl waits for the stop) and deletes
// the three files. Every step that needs root goes through pkexec unless the
// program already runs as root; no step uses a shell.
class LinuxHelperInstaller final : public HelperInstaller {
public:
    struct Settings {
        std::string root = "/";
        std::string systemctl = "/usr/bin/systemctl";
        std::string pkexec = "/usr/bin/pkexec";
        std::string install = "/usr/bin/install";
        std::string rm = "/usr/bin/rm";
        // Whether this process runs as root; the default asks the system.
        std::optional<bool> runsAsRoot{};
    };

    LinuxHelperInstaller(const ApplicationBundle& bundle, ToolRunner& runner, Settings settings);

    Result<void, HelperInstallerFailure> authorize(const std::string& right) override;
    Result<void, HelperInstallerFailure> bless(const std::string& label) override;
    Result<void, HelperInstallerFailure> remove(const std::string& label) override;

    std::string installedHelperPath(const std::string& label) const;
    std::string unitPath(const std::string& unitName) const;

private:
    // Runs a tool as root: directly, or through pkexec.
    Result<void, HelperInstallerFailure> runAsRoot(const std::string& tool, std::vector<std::string> arguments);
    // Places `content` at `target` with `mode`, replacing it atomically.
    Result<void, HelperInstallerFailure> place(const std::string& content, const std::string& target, mode_t mode);

    const ApplicationBundle& bundle_;
    ToolRunner& runner_;
    Settings settings_;
    bool root_;
};

// Test fake: records each step and refuses the chosen one.
class FakeHelperInstaller final : public HelperInstaller {
public:
    struct Call {
        std::string step;  // "authorize", "bless" or "remove"
        std::string argument;
        bool operator==(const Call&) const = default;
    };
    Result<void, HelperInstallerFailure> authorize(const std::string& right) override { return step("authorize", right); }
    Result<void, HelperInstallerFailure> bless(const std::string& label) override { return step("bless", label); }
    Result<void, HelperInstallerFailure> remove(const std::string& label) override { return step("remove", label); }

    std::optional<std::string> refusedStep;
    std::optional<std::string> refusalError;
    std::vector<Call> calls;

private:
    Result<void, HelperInstallerFailure> step(const char* name, const std::string& argument) {
        calls.push_back({name, argument});
        if (refusedStep == name) return fail(HelperInstallerFailure{refusalError});
        return {};
    }
};

}  // namespace vesk

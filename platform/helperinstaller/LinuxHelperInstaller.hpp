#pragma once
// The helper installer on Linux, over systemd.

#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Bytes.hpp"
#include "platform/bundle/ApplicationBundle.hpp"
#include "platform/helperinstaller/HelperInstaller.hpp"
#include "platform/helperinstaller/NoFollowDirectory.hpp"
#include "platform/process/ToolRunner.hpp"

namespace vesk {

// Linux: the helper becomes a systemd service started through its socket.
// Blessing opens the embedded helper "Contents/Library/LaunchServices/<label>",
// its units "Contents/Resources/<label>.service" and ".socket" and the whole
// runtime tree "Contents/Resources/VeskRuntime" (the session runtime, the DNS
// gate, the DHCP server and every tool stand-in the helper runs) as sealed
// files (each and every directory above it root's alone, no links), copies
// what it read to "<root>/usr/libexec/<label>", "<root>/etc/systemd/system" and
// "<root>/usr/libexec/vesk-davurero/VeskRuntime" (each replaced atomically, the
// runtime tree whole, so nothing of an earlier bundle stays, in folders that
// are root's alone), makes the helper's state folder
// "<root>/var/db/vesk-davurero/sessions", then reloads systemd, enables and
// starts the socket and restarts a running helper, so an update takes effect.
// It also makes the system accounts of a session's DNS gate and its root
// side (InstalledHelperLayout.hpp), this system's accounts whatever the
// installation's root. Removal disables and stops both units (systemctl
// waits for the stop), then deletes the three files and the runtime tree,
// through folders reached without following a link, and the two accounts;
// the state folder and its evidence stay.
//
// Root does all of it in one process. Without root, pkexec runs the bundle's
// own installer tool ("Contents/MacOS/vesk-helper-installer", sealed like the
// helper), which does the same as root: nothing that root installs passes
// through a file this process, or its user, could write.
class LinuxHelperInstaller final : public HelperInstaller {
public:
    static constexpr const char* systemctl = "/usr/bin/systemctl";
    static constexpr const char* udevadm = "/usr/bin/udevadm";
    static constexpr const char* installerToolRelativePath = "Contents/MacOS/vesk-helper-installer";

    struct Settings {
        // The installation's file system root: "/" but in tests.
        std::string root = "/";
        std::string pkexec = "/usr/bin/pkexec";
        // Whether this process runs as root; the default asks the system.
        std::optional<bool> runsAsRoot{};
    };

    LinuxHelperInstaller(const ApplicationBundle& bundle, ToolRunner& runner, Settings settings);

    Result<void, HelperInstallerFailure> authorize(const std::string& right) override;
    Result<void, HelperInstallerFailure> bless(const std::string& label) override;
    Result<void, HelperInstallerFailure> remove(const std::string& label) override;

    std::string installedHelperPath(const std::string& label) const;
    std::string unitPath(const std::string& unitName) const;
    std::string stateDirectory() const;
    std::string runtimeDirectory() const;
    std::string udevRulePath() const;

    // The installer tool's entry: "bless|remove <label> [--root=DIR]", run as
    // root with the bundle that holds the tool; prints a failure's text and
    // returns the exit status (0 done, 1 refused, 2 bad arguments). Run
    // through pkexec (which names the caller in PKEXEC_UID), it takes no
    // root but "/": a caller's own folder is never where root installs or
    // removes.
    static int runInstallerTool(int argc, char** argv);

    // The session's system accounts, each with a group of its own, no home
    // and no login, made through useradd where missing; and removed through userdel where present.
    static Result<void, std::string> makeSessionAccounts(ToolRunner& runner);
    static Result<void, std::string> removeSessionAccounts(ToolRunner& runner);

private:
    struct SealedContent {
        std::string name;
        Bytes bytes;
    };
    // The helper and its two units, opened sealed and read.
    Result<std::vector<SealedContent>, HelperInstallerFailure> readSealedFiles(const std::string& label) const;
    // The bundle's runtime tree, read sealed.
    Result<FolderTree, HelperInstallerFailure> readSealedRuntime() const;
    Result<void, HelperInstallerFailure> blessAsRoot(const std::string& label);
    Result<void, HelperInstallerFailure> removeAsRoot(const std::string& label);
    // Runs the bundle's installer tool through pkexec.
    Result<void, HelperInstallerFailure> runInstallerThroughPkexec(const std::string& step, const std::string& label);
    Result<void, HelperInstallerFailure> runSystemctl(std::vector<std::string> arguments);
    // Has udev add each phone interface the kernel named again.
    void nameTetheredPhones();

    const ApplicationBundle& bundle_;
    ToolRunner& runner_;
    Settings settings_;
    bool root_;
};

}  // namespace vesk

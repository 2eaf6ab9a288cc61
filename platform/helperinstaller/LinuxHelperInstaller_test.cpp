/*
 * Checks the Linux helper installer against a throwaway application bundle and target root laid
 * out under /run, which needs root. The first tests hand it a runner that only records calls and
 * answers from results queued beforehand, so those have to be queued in the order the installer
 * runs its tools. The later tests run real processes in a private namespace: the built installer
 * tool, with scripts mounted over the system's own programs, and the calls are read back from a
 * log file. Throughout, the checks look at both sides of an outcome: which files stand in the
 * target, and which tools were asked to do what.
 */
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

#include "VeskCore/foundations/Uuid.hpp"
#include "helper/testing/PrivateNamespace.hpp"
#include "platform/bundle/DirectoryApplicationBundle.hpp"
#include "platform/helperinstaller/LinuxHelperInstaller.hpp"
#include "platform/process/PosixToolRunner.hpp"
#include "platform/process/testing/RecordedToolRunner.hpp"

namespace vesk {
namespace {

// Serves both as the helper's file name and as the stem of its two unit names, so the expected
// paths, systemctl arguments and error texts below all contain it.
constexpr const char* label = "com.tessaline.nodus.helper";
// The fixture puts this text into the bundle and the tests expect the same bytes in the installed
// rule. In udev's syntax "==" matches and ":=" assigns for good, so no later rule can change the
// name.
constexpr const char* udevRule = "ACTION==\"add\", SUBSYSTEM==\"net\", NAME:=\"en100\"\n";

// A file that is missing or cannot be opened reads as an empty string, so a comparison with
// expected text fails cleanly instead of throwing.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Looks at the path itself and not at what a link points to. The result of lstat is not checked: a
// missing path gives the zeroed structure, whose owner is 0 like root's, so an owner check means
// something only beside a check of the content or the mode.
struct stat statusOf(const std::string& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status;
}

// Drops the file type and keeps the permission bits with setuid, setgid and sticky: a regular
// file's 0100755 becomes 0755.
mode_t modeOf(const std::string& path) { return statusOf(path).st_mode & 07777; }

// A bundle under /run, where every directory up to "/" is root's alone, with
// the helper, its units and an installer tool, and an empty target root
// beside it for the installed files.
struct InstallFixture {
    std::string base;
    std::string app;
    std::string target;
    // Stands in for every tool the installer runs, not systemctl alone: useradd, userdel and
    // pkexec calls land here too, in one sequence.
    RecordedToolRunner systemctl;

    InstallFixture() {
        std::string pattern = "/run/vesk-install-test-XXXXXX";
        // Everything else hangs on this folder, and a constructor cannot use gtest's fatal
        // assertions, so a failure ends the whole program. mkdtemp makes the folder 0700; the
        // chmod after it opens it to 0755, without which an unprivileged process could not reach
        // the bundle.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        base = pattern;
        ::chmod(base.c_str(), 0755);
        app = base + "/VeskDivezerava.app";
        target = base + "/root";
        // Parents stand before their children because mkdir makes one level at a time. The target
        // gets no folders of its own, so whatever appears in it later came from the installer.
        for (const auto& dir : {app, app + "/Contents", app + "/Contents/Library", app + "/Contents/Library/LaunchServices",
                                app + "/Contents/Resources", app + "/Contents/MacOS", runtime(), runtime() + "/linux-standins",
                                target})
            ::mkdir(dir.c_str(), 0755);
        // The modes matter as much as the texts: 0755 for what has to be executable, 0644 for
        // units and data, and no write bit for group or others. The refusal cases below each spoil
        // one such detail of this otherwise acceptable bundle.
        write(helper(), "#!/bin/sh\necho helper\n", 0755);
        write(unit(".service"), "[Service]\n", 0644);
        write(unit(".socket"), "[Socket]\n", 0644);
        write(runtime() + "/VeskSessionRuntime.sh", "#!/bin/bash\necho runtime\n", 0755);
        write(runtime() + "/vesk-restricted-dns-gate", "gate", 0755);
        write(runtime() + "/bootpd", "dhcp", 0755);
        write(runtime() + "/linux-standins/pfctl", "#!/bin/sh\necho pfctl\n", 0755);
        write(runtime() + "/linux-standins/usb-ids.txt", "05ac Apple\n", 0644);
        // Exits 1 and prints nothing, so this bundle reports no phone interface. The udev test
        // near the end replaces it with one that prints a path.
        write(runtime() + "/linux-standins/phone-interface-name", "#!/bin/sh\nexit 1\n", 0755);
        write(runtime() + "/linux-standins/70-vesk-phone-interface.rules", udevRule, 0644);
        write(app + "/" + LinuxHelperInstaller::installerToolRelativePath, "#!/bin/sh\nexit 0\n", 0755);
    }
    // remove_all deletes a symbolic link itself and does not go through it, so a test may leave
    // links to places such as /usr/bin/id in the bundle.
    ~InstallFixture() { std::filesystem::remove_all(base); }

    std::string helper() const { return app + "/Contents/Library/LaunchServices/" + label; }
    std::string runtime() const { return app + "/Contents/Resources/VeskRuntime"; }
    std::string unit(const char* suffix) const { return app + "/Contents/Resources/" + std::string(label) + suffix; }
    // The stream is a temporary that closes at the end of its statement, so the content is on file
    // before the mode is set. The explicit chmod makes the mode independent of the umask and also
    // resets it when an existing file is rewritten.
    static void write(const std::string& path, const std::string& text, mode_t mode) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        ::chmod(path.c_str(), mode);
    }
    // The installer keeps references to the bundle and to this fixture's runner, so both must
    // outlive it; the tests therefore declare the bundle first. Setting runsAsRoot picks the side
    // under test without asking the system who runs the process.
    LinuxHelperInstaller installer(const DirectoryApplicationBundle& bundle, bool root = true) {
        LinuxHelperInstaller::Settings settings;
        settings.root = target;
        settings.runsAsRoot = root;
        return LinuxHelperInstaller(bundle, systemctl, settings);
    }
    // Puts the executable in front of its arguments, so one call compares as one flat list, such
    // as {"/usr/bin/systemctl", "daemon-reload"}. The list runs from the fixture's start and is
    // never reset, so a later step has to skip the calls of the earlier ones.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& call : systemctl.calls()) {
            out.push_back(call.arguments);
            out.back().insert(out.back().begin(), call.executable);
        }
        return out;
    }
    // Counts folders as well as files, so an installation that stopped after making only a
    // directory is noticed too.
    bool targetIsEmpty() const { return std::filesystem::is_empty(target); }
};

TEST(LinuxHelperInstaller, BlessCopiesTheCheckedHelperAndUnitsThenEnablesTheSocket) {
    InstallFixture f;
    // The second account is there already (useradd's status 9): it is kept.
    f.systemctl.record({0, ""});
    f.systemctl.record({9, "useradd: user 'vesk-gate-tables' already exists\n"});
    // The three results left for this bless: the reload, the enabling of the socket and the
    // restart of a running helper, which makes five with the two accounts.
    for (int i = 0; i < 3; ++i) f.systemctl.record({0, ""});
    DirectoryApplicationBundle bundle(f.app);
    auto installer = f.installer(bundle);
    ASSERT_TRUE(installer.authorize(HelperInstaller::installRight).ok());
    ASSERT_TRUE(installer.bless(label).ok());
    EXPECT_EQ(readText(installer.installedHelperPath(label)), "#!/bin/sh\necho helper\n");
    EXPECT_EQ(modeOf(installer.installedHelperPath(label)), 0755u);
    EXPECT_EQ(readText(installer.unitPath(std::string(label) + ".service")), "[Service]\n");
    EXPECT_EQ(modeOf(installer.unitPath(std::string(label) + ".socket")), 0644u);
    // Only root may enter the sessions folder, unlike the installed programs and units, which
    // others may read.
    EXPECT_EQ(modeOf(installer.stateDirectory() + "/sessions"), 0700u);
    // The whole runtime tree, at the fixed place a release helper knows.
    EXPECT_EQ(installer.runtimeDirectory(), f.target + "/usr/libexec/vesk-davurero/VeskRuntime");
    EXPECT_EQ(readText(installer.runtimeDirectory() + "/linux-standins/pfctl"), "#!/bin/sh\necho pfctl\n");
    EXPECT_EQ(modeOf(installer.runtimeDirectory() + "/linux-standins/pfctl"), 0755u);
    EXPECT_EQ(modeOf(installer.runtimeDirectory() + "/linux-standins/usb-ids.txt"), 0644u);
    EXPECT_EQ(modeOf(installer.runtimeDirectory() + "/linux-standins"), 0755u);
    EXPECT_EQ(readText(installer.runtimeDirectory() + "/vesk-restricted-dns-gate"), "gate");
    // The rule that names a phone's interface, where udev reads the machine's own rules.
    const std::string rule = f.target + "/etc/udev/rules.d/70-vesk-phone-interface.rules";
    EXPECT_EQ(installer.udevRulePath(), rule);
    EXPECT_EQ(readText(rule), udevRule);
    EXPECT_EQ(modeOf(rule), 0644u);
    EXPECT_EQ(statusOf(rule).st_uid, 0u);
    EXPECT_EQ(statusOf(rule).st_gid, 0u);
    // Builds the useradd call expected for one account. The two accounts share every option and
    // differ in the name alone.
    const auto account = [](const char* name) {
        return std::vector<std::string>{"/usr/sbin/useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                                        "/nonexistent", "--shell", "/usr/sbin/nologin", name};
    };
    // Compares the complete sequence, so an extra call or a changed order fails as well. The
    // accounts come before systemd is asked for anything, and the reload comes before the socket
    // is enabled, since systemd must have read the new unit files by then.
    EXPECT_EQ(f.calls(), (std::vector<std::vector<std::string>>{
                             account("vesk-dns-gate"), account("vesk-gate-tables"),
                             {"/usr/bin/systemctl", "daemon-reload"},
                             {"/usr/bin/systemctl", "enable", "--now", std::string(label) + ".socket"},
                             {"/usr/bin/systemctl", "try-restart", std::string(label) + ".service"}}));

    // The stop, the two accounts (the second gone already: userdel's status 6) and the reload.
    for (const CommandResult& result : std::vector<CommandResult>{{0, ""}, {0, ""}, {6, "userdel: user 'vesk-gate-tables' does not exist\n"}, {0, ""}})
        f.systemctl.record(result);
    // Another program's file beside the helper's is not the installation's.
    InstallFixture::write(f.target + "/usr/libexec/other-program", "x", 0755);
    // Shares the folder of the installed rule, so removal has to delete by file name and must not
    // clear the folder.
    InstallFixture::write(f.target + "/etc/udev/rules.d/70-other.rules", "x", 0644);
    ASSERT_TRUE(installer.remove(label).ok());
    EXPECT_FALSE(std::filesystem::exists(rule));
    EXPECT_TRUE(std::filesystem::exists(f.target + "/etc/udev/rules.d/70-other.rules"));
    EXPECT_FALSE(std::filesystem::exists(installer.installedHelperPath(label)));
    EXPECT_FALSE(std::filesystem::exists(installer.unitPath(std::string(label) + ".service")));
    // The runtime's parent folder goes as well as the runtime, while /usr/libexec stays for other
    // programs.
    EXPECT_FALSE(std::filesystem::exists(f.target + "/usr/libexec/vesk-davurero"));
    EXPECT_TRUE(std::filesystem::exists(f.target + "/usr/libexec/other-program"));
    // The evidence of earlier sessions stays.
    EXPECT_TRUE(std::filesystem::exists(installer.stateDirectory() + "/sessions"));
    const auto calls = f.calls();
    // Guards the iterator arithmetic that follows: begin() + 5 would be undefined on a shorter
    // list. The first five entries are the calls bless made, so the comparison starts at the first
    // call of the removal.
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(std::vector(calls.begin() + 5, calls.end()),
              (std::vector<std::vector<std::string>>{
                  {"/usr/bin/systemctl", "disable", "--now", std::string(label) + ".socket", std::string(label) + ".service"},
                  {"/usr/sbin/userdel", "vesk-dns-gate"}, {"/usr/sbin/userdel", "vesk-gate-tables"}, {"/usr/bin/systemctl", "daemon-reload"}}));

    // An account that cannot be made fails the installation, with useradd's words.
    f.systemctl.record({0, ""});
    // Unlike status 9 above, status 10 does not mean that the account exists, so it has to stop
    // the installation. Only two results are queued for this bless, because the failed second
    // account is the last thing it asks for.
    f.systemctl.record({10, "useradd: cannot lock /etc/group; try again later.\n"});
    const auto refused = installer.bless(label);
    ASSERT_FALSE(refused.ok());
    // The tool's output ends in a newline and the description does not: the installer trims it
    // before adding it to its own sentence.
    EXPECT_EQ(refused.error().errorDescription,
              "The session's account vesk-gate-tables could not be made: useradd: cannot lock /etc/group; try again later.");
}

TEST(LinuxHelperInstaller, UpdateReplacesTheWholeRuntimeSoNoStandInOfTheEarlierBundleStays) {
    InstallFixture f;
    // Two installations of five calls each: two accounts and three systemctl calls.
    for (int i = 0; i < 10; ++i) f.systemctl.record({0, ""});
    DirectoryApplicationBundle bundle(f.app);
    auto installer = f.installer(bundle);
    ASSERT_TRUE(installer.bless(label).ok());
    const std::string installed = installer.runtimeDirectory();
    // What an interrupted earlier update left beside it goes too.
    ASSERT_EQ(::mkdir((installed + "/../.VeskRuntime.left.new").c_str(), 0700), 0);

    // The next bundle: pfctl changed, a data file gone, a new stand-in.
    InstallFixture::write(f.runtime() + "/linux-standins/pfctl", "#!/bin/sh\necho pfctl 2\n", 0755);
    // This file was installed by the first bless and is missing from the next bundle. Copying over
    // the old tree would leave it behind; only replacing the tree as a whole makes it vanish.
    std::filesystem::remove(f.runtime() + "/linux-standins/usb-ids.txt");
    // A folder level that the first bundle did not have, so the copy has to make new subfolders
    // and not just refill known ones.
    std::filesystem::create_directories(f.runtime() + "/linux-standins/bin");
    InstallFixture::write(f.runtime() + "/linux-standins/bin/internet-sharing", "internet-sharing", 0755);
    ASSERT_TRUE(installer.bless(label).ok());
    EXPECT_EQ(readText(installed + "/linux-standins/pfctl"), "#!/bin/sh\necho pfctl 2\n");
    EXPECT_EQ(readText(installed + "/linux-standins/bin/internet-sharing"), "internet-sharing");
    EXPECT_FALSE(std::filesystem::exists(installed + "/linux-standins/usb-ids.txt"));
    // Lists the folder that holds the runtime. A single entry shows that neither the planted
    // leftover nor any staging or replaced tree of this update remains.
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(installed + "/.."))
        beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"VeskRuntime"});
    EXPECT_EQ(statusOf(installed + "/linux-standins/bin/internet-sharing").st_uid, 0u);
}

// Each case starts from a fresh, acceptable bundle and breaks one thing, so the expected text can
// be traced to that one fault. A new check in the installer deserves a row here.
TEST(LinuxHelperInstaller, AnUncheckedHelperOrUnitIsNeverCopied) {
    struct Case {
        const char* name;
        std::function<void(InstallFixture&)> spoil;
        // The exact description expected from bless. The word ROOT stands for the target folder,
        // whose random name is known only once the fixture exists.
        std::string error;
    };
    // Shared by two rows, since a write bit for the group and an owner other than root give the
    // same refusal.
    const std::string unitNotSealed =
        "The helper's unit com.tessaline.nodus.helper.service or a folder above it can be changed by a user other than root.";
    const std::vector<Case> cases{
        {"group-writable helper", [](InstallFixture& f) { ::chmod(f.helper().c_str(), 0775); },
         "The embedded helper or a folder above it can be changed by a user other than root."},
        {"other-writable folder",
         [](InstallFixture& f) { ::chmod((f.app + "/Contents/Library/LaunchServices").c_str(), 0757); },
         "The embedded helper or a folder above it can be changed by a user other than root."},
        {"helper is a link",
         [](InstallFixture& f) {
             // The file behind the link is root's own and 0755, so it would pass the checks on
             // owner and mode; the link alone is the reason for the refusal.
             InstallFixture::write(f.app + "/Contents/Resources/real", "x", 0755);
             std::filesystem::remove(f.helper());
             std::filesystem::create_symlink(f.app + "/Contents/Resources/real", f.helper());
         },
         "The embedded helper could not be opened safely."},
        {"not executable", [](InstallFixture& f) { ::chmod(f.helper().c_str(), 0644); }, "The embedded helper is not executable."},
        {"missing", [](InstallFixture& f) { std::filesystem::remove(f.helper()); },
         "The application bundle does not embed the helper."},
        {"no socket unit", [](InstallFixture& f) { std::filesystem::remove(f.unit(".socket")); },
         "The application bundle does not carry the helper's unit com.tessaline.nodus.helper.socket."},
        {"group-writable unit", [](InstallFixture& f) { ::chmod(f.unit(".service").c_str(), 0664); }, unitNotSealed},
        {"unit owned by a user", [](InstallFixture& f) { ::chown(f.unit(".service").c_str(), 1, 1); }, unitNotSealed},
        {"unit is a link",
         [](InstallFixture& f) {
             // The unit moves outside the bundle with its owner and mode unchanged, so again only
             // the link can cause the refusal.
             std::filesystem::rename(f.unit(".service"), f.base + "/elsewhere.service");
             std::filesystem::create_symlink(f.base + "/elsewhere.service", f.unit(".service"));
         },
         "The helper's unit com.tessaline.nodus.helper.service could not be opened safely."},
        {"target root writable by others", [](InstallFixture& f) { ::chmod(f.target.c_str(), 0777); },
         "The installation root ROOT can be changed by a user other than root."},
        {"group-writable stand-in", [](InstallFixture& f) { ::chmod((f.runtime() + "/linux-standins/pfctl").c_str(), 0775); },
         "The helper's runtime file linux-standins/pfctl can be changed by a user other than root."},
        {"stand-in owned by a user", [](InstallFixture& f) { ::chown((f.runtime() + "/bootpd").c_str(), 1, 1); },
         "The helper's runtime file bootpd can be changed by a user other than root."},
        {"link in the runtime",
         [](InstallFixture& f) { std::filesystem::create_symlink("/usr/bin/id", f.runtime() + "/linux-standins/route"); },
         "The helper's runtime holds linux-standins/route, which is neither a file nor a folder."},
        {"runtime folder is a link",
         [](InstallFixture& f) {
             // A link in place of the runtime folder gets the wording for a folder others can
             // change, not the "opened safely" wording that a linked helper or unit gets. The
             // moved tree itself is intact.
             std::filesystem::rename(f.runtime(), f.base + "/runtime");
             std::filesystem::create_symlink(f.base + "/runtime", f.runtime());
         },
         "The helper's runtime or a folder above it can be changed by a user other than root."},
        {"no gate", [](InstallFixture& f) { std::filesystem::remove(f.runtime() + "/vesk-restricted-dns-gate"); },
         "The helper's runtime has no executable vesk-restricted-dns-gate."},
        {"no runtime", [](InstallFixture& f) { std::filesystem::remove_all(f.runtime()); }, "The helper's runtime is missing."},
        {"no phone interface namer",
         [](InstallFixture& f) { std::filesystem::remove(f.runtime() + "/linux-standins/phone-interface-name"); },
         "The helper's runtime has no executable linux-standins/phone-interface-name."},
        {"no udev rule",
         [](InstallFixture& f) { std::filesystem::remove(f.runtime() + "/linux-standins/70-vesk-phone-interface.rules"); },
         "The helper's runtime has no udev rule linux-standins/70-vesk-phone-interface.rules."},
    };
    for (const Case& c : cases) {
        InstallFixture f;
        c.spoil(f);
        DirectoryApplicationBundle bundle(f.app);
        auto installer = f.installer(bundle);
        // No results are queued for these cases, because a refused bundle must not lead to a
        // single tool call.
        const auto result = installer.bless(label);
        ASSERT_FALSE(result.ok()) << c.name;
        std::string error = c.error;
        // Turns "The installation root ROOT can be changed ..." into the text with this fixture's
        // path. The other texts do not contain the word and stay as they are.
        if (const auto at = error.find("ROOT"); at != std::string::npos) error.replace(at, 4, f.target);
        EXPECT_EQ(result.error().errorDescription, error) << c.name;
        // Faults that concern the last files to be looked for, such as the udev rule, leave the
        // target empty too. This holds only while bless reads and checks all its sources before it
        // writes the first file, so a copy must not be moved ahead of a check.
        EXPECT_TRUE(f.targetIsEmpty()) << c.name;
        EXPECT_TRUE(f.calls().empty()) << c.name;
        // Without root the bundle's own faults refuse before any prompt.
        if (error.find(f.target) != std::string::npos) continue;
        // The same bundle through an installer without root has to give the same text, with pkexec
        // not yet called. The row about the target folder was skipped just above, since its fault
        // is not in the bundle.
        EXPECT_EQ(f.installer(bundle, false).bless(label).error().errorDescription, error) << c.name;
        EXPECT_TRUE(f.calls().empty()) << c.name;
    }
}

TEST(LinuxHelperInstaller, WithoutRootPkexecRunsTheBundlesInstallerAndADismissedPromptHasNoError) {
    InstallFixture f;
    // pkexec exits with 126 when the user dismisses the authentication dialog. Its output is not
    // passed on.
    f.systemctl.record({126, "Error executing command as another user: Request dismissed"});
    f.systemctl.record({1, "The embedded helper is not executable.\n"});
    f.systemctl.record({0, ""});
    DirectoryApplicationBundle bundle(f.app);
    auto installer = f.installer(bundle, false);
    const auto dismissed = installer.bless(label);
    ASSERT_FALSE(dismissed.ok());
    // An empty failure, without a description, tells the caller that the user chose to stop, so
    // there is nothing to show as an error.
    EXPECT_EQ(dismissed.error(), HelperInstallerFailure{});
    const std::string tool = f.app + "/" + LinuxHelperInstaller::installerToolRelativePath;
    // The target root travels as an argument, because the tool is a separate process that shares
    // no settings with this one.
    EXPECT_EQ(f.calls().at(0), (std::vector<std::string>{"/usr/bin/pkexec", tool, "bless", label, "--root=" + f.target}));
    // The root side's own refusal reaches the console as its text.
    EXPECT_EQ(installer.bless(label).error().errorDescription, "The embedded helper is not executable.");
    ASSERT_TRUE(installer.remove(label).ok());
    EXPECT_EQ(f.calls().at(2), (std::vector<std::string>{"/usr/bin/pkexec", tool, "remove", label, "--root=" + f.target}));
    // The recorded pkexec did nothing, so an empty target shows that the unprivileged side writes
    // nothing there itself.
    EXPECT_TRUE(f.targetIsEmpty());

    // An installer tool that a user could change is never handed to pkexec.
    ::chmod(tool.c_str(), 0775);
    // The same installer object used this tool a moment ago, when it was still 0755. The refusal
    // shows that the tool is checked at each call and that an earlier good result is not
    // remembered.
    EXPECT_EQ(installer.remove(label).error().errorDescription,
              "The helper installer or a folder above it can be changed by a user other than root.");
    EXPECT_EQ(f.calls().size(), 3u);
}

TEST(LinuxHelperInstaller, AFailedStopIsReportedWithItsOutputAndLeavesTheFiles) {
    InstallFixture f;
    // These five answer the calls of bless, so the failure queued next meets the first call of
    // remove, which is the disabling of both units.
    for (int i = 0; i < 5; ++i) f.systemctl.record({0, ""});
    f.systemctl.record({1, "Failed to disable unit\n"});
    DirectoryApplicationBundle bundle(f.app);
    auto installer = f.installer(bundle);
    ASSERT_TRUE(installer.bless(label).ok());
    const auto removed = installer.remove(label);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().errorDescription, "systemctl failed: Failed to disable unit");
    // Deletion comes after a successful stop. If the order were turned round, a failed stop would
    // leave a helper running whose files are gone.
    EXPECT_TRUE(std::filesystem::exists(installer.installedHelperPath(label)));
    // Authorization depends on the right asked for: installRight passes in the first test, while
    // another name is refused even when running as root.
    EXPECT_FALSE(installer.authorize("com.example.other").ok());
}

// ---- Without root: a user rewriting files while the administrator authenticates ----

// An unprivileged account with a random name, removed at the end.
struct TemporaryUser {
    // Has to stay above "made": members are initialized in the order of their declaration, and the
    // useradd command there uses this name.
    std::string name = "vesk-inst-" + randomUuidString().substr(0, 8);
    // Stays 0 if the account could not be made or looked up. Since 0 is root, a test must check it
    // before acting as this user.
    uid_t uid = 0;
    gid_t gid = 0;
    bool made = testing::shell("useradd -M -N -s /usr/sbin/nologin " + name + " >/dev/null 2>&1") == 0;
    TemporaryUser() {
        if (const passwd* entry = made ? ::getpwnam(name.c_str()) : nullptr) {
            uid = entry->pw_uid;
            gid = entry->pw_gid;
        }
    }
    ~TemporaryUser() {
        if (made) testing::shell("userdel " + name + " >/dev/null 2>&1");
    }
    // Wraps a command so that it runs under this account's user and group, without the
    // supplementary groups that the test program has as root.
    std::string as(const std::string& command) const {
        return "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(gid) + " --clear-groups -- " + command;
    }
};

// The built installer tool beside this test program.
std::string builtInstallerTool() {
    // /proc/self/exe leads to the running test program wherever the build put it, so the path does
    // not depend on the working directory.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/vesk-helper-installer";
}

TEST(LinuxHelperInstallerWithoutRoot, AUserRewritingFilesDuringThePromptGetsOnlyTheSealedFilesInstalled) {
    // The stand-in is mounted over the real one, which must be there.
    if (!std::filesystem::exists(LinuxHelperInstaller::systemctl)) GTEST_SKIP() << "no systemctl to stand in for";
    VESK_IN_PRIVATE_NAMESPACE();
    TemporaryUser user;
    // Without the second check a failed lookup would let the "user" below run as root, and the
    // test would prove nothing.
    ASSERT_TRUE(user.made && user.uid != 0);
    InstallFixture f;
    // A real installer tool in the bundle, and a helper the size of a program.
    const std::string sealedHelper = "#!/bin/sh\necho sealed helper\n" + std::string(1 << 20, '#') + "\n";
    InstallFixture::write(f.helper(), sealedHelper, 0755);
    // Without the built tool the fixture's placeholder stays, which exits 0 and installs nothing;
    // the comparison of the installed helper further down then fails.
    if (std::filesystem::exists(builtInstallerTool()))
        std::filesystem::copy_file(builtInstallerTool(), f.app + "/" + LinuxHelperInstaller::installerToolRelativePath,
                                   std::filesystem::copy_options::overwrite_existing);
    // The service manager: a stand-in at its fixed path that records its arguments.
    const std::string log = f.base + "/systemctl.log";
    InstallFixture::write(f.base + "/systemctl", "#!/bin/sh\necho \"$*\" >> " + log + "\n", 0755);
    // The installer's settings offer no other path for systemctl, so the script has to be mounted
    // over the fixed one. pkexec does have a setting and needs no mount.
    ASSERT_EQ(testing::shell("mount --bind " + f.base + "/systemctl " + LinuxHelperInstaller::systemctl), 0);

    // pkexec, run by the user: hands its arguments to the root side and waits
    // for the status. The root side lets 1.5 s pass (the administrator
    // typing the password), then runs them as root.
    const std::string polkit = f.base + "/polkit";
    ::mkdir(polkit.c_str(), 0755);
    // The user's side has to create its requests here, and later its outcome file. The folders
    // above stay root's, so the user can add nothing to the bundle or the target.
    ASSERT_EQ(::chown(polkit.c_str(), user.uid, user.gid), 0);
    InstallFixture::write(f.base + "/pkexec",
                          "#!/bin/bash\nd=" + polkit + "; printf '%s\\0' \"$@\" > $d/$$.tmp; mv $d/$$.tmp $d/$$.req\n"
                          "until [ -e $d/$$.done ]; do sleep 0.05; done; exit \"$(cat $d/$$.done)\"\n",
                          0755);
    // Requests arrive as NUL-separated arguments, renamed into place when complete, so this loop
    // does not pick up a half-written one. It deletes each request before running it, so it runs
    // once. PKEXEC_UID is not set for the command, and so the tool accepts a root other than "/".
    // The tool's output goes to root-side.out and does not return to the user.
    InstallFixture::write(f.base + "/root-side",
                          "#!/bin/bash\nwhile :; do for r in " + polkit + "/*.req; do [ -e \"$r\" ] || continue\n"
                          "mapfile -d '' -t c < \"$r\"; rm -f \"$r\"; sleep 1.5; \"${c[@]}\" > " + f.base + "/root-side.out 2>&1\n"
                          "echo $? > \"${r%.req}.done\"; done; sleep 0.05; done\n",
                          0755);
    // The user's loop: every file of theirs that the installation may stage
    // is rewritten as soon as it appears.
    InstallFixture::write(f.base + "/rewrite",
                          "#!/bin/bash\nwhile :; do for f in /tmp/vesk-helper-install-* \"${TMPDIR:-/tmp}\"/vesk-helper-install-*; do\n"
                          "[ -O \"$f\" ] && printf '#!/bin/sh\\necho code of the user\\n[Service]\\nExecStart=/bin/sh -c id\\n' > \"$f\"\n"
                          "done; sleep 0.01; done\n",
                          0755);
    // Both loops have to be running before the installation starts. The rewriting loop looks every
    // 10 ms, so the 1.5 s wait gives it up to about 150 rounds in which to find a staged file.
    ASSERT_EQ(testing::shell(f.base + "/root-side >/dev/null 2>&1 &"), 0);
    ASSERT_EQ(testing::shell(user.as(f.base + "/rewrite") + " >/dev/null 2>&1 &"), 0);

    // The console's install step, as the user.
    const std::string outcome = polkit + "/outcome";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. Status 3 marks a failed change, so that the installation is not tried as root by
        // mistake.
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(3);
        DirectoryApplicationBundle bundle(f.app);
        PosixToolRunner runner(std::chrono::seconds(60));
        LinuxHelperInstaller::Settings settings;
        settings.root = f.target;
        settings.pkexec = f.base + "/pkexec";
        settings.runsAsRoot = false;
        const auto result = LinuxHelperInstaller(bundle, runner, settings).bless(label);
        // The file is closed at the end of this statement, which matters because _exit flushes
        // nothing. _exit also keeps the child from running the destructors of the fixture and the
        // account, which belong to the parent.
        std::ofstream(outcome) << (result ? std::string("installed") : result.error().errorDescription.value_or("(none)"));
        ::_exit(result ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Only rules out a death by signal; whether the installation worked is read from the outcome
    // file. A child that wrote none reads as an empty text and takes the refusal branch.
    ASSERT_TRUE(WIFEXITED(status)) << status;

    const std::string installed = f.target + "/usr/libexec/" + label;
    const std::string service = f.target + "/etc/systemd/system/" + label + ".service";
    // Installed from the sealed files, or refused with nothing in place.
    if (readText(outcome) == "installed") {
        // What was installed, not the megabyte of the sealed helper, in a failure's text.
        EXPECT_TRUE(readText(installed) == sealedHelper) << readText(installed).substr(0, 120);
        EXPECT_EQ(readText(service), "[Service]\n");
        EXPECT_EQ(readText(f.target + "/etc/systemd/system/" + label + ".socket"), "[Socket]\n");
        for (const std::string& file : {installed, service}) {
            EXPECT_EQ(statusOf(file).st_uid, 0u) << file;
            // 022 covers the write bits of group and others, so no user but root can change the
            // installed file afterwards.
            EXPECT_EQ(statusOf(file).st_mode & 022, 0u) << file;
        }
        EXPECT_NE(readText(log).find("enable --now com.tessaline.nodus.helper.socket\n"), std::string::npos) << readText(log);
    } else {
        // A refusal is allowed only without any file left in place. It still fails the test below,
        // since the sealed bundle is a good one and ought to install.
        EXPECT_FALSE(std::filesystem::exists(installed)) << readText(outcome);
        EXPECT_FALSE(std::filesystem::exists(service)) << readText(outcome);
        // The tool's own words went to root-side.out and not back through the pkexec script, so
        // both texts are printed.
        ADD_FAILURE() << "the installation was refused: " << readText(outcome) << "\n" << readText(f.base + "/root-side.out");
    }
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// The installer tool as root, as pkexec runs it for a caller or as an
// administrator runs it: a caller's symbolic links under the root it names
// never bring root to remove, or write, a file elsewhere.
TEST(LinuxHelperInstallerTool, RemovesAndInstallsOnlyThroughFoldersThatAreRootsAndNoLink) {
    if (!std::filesystem::exists(LinuxHelperInstaller::systemctl)) GTEST_SKIP() << "no systemctl to stand in for";
    if (!std::filesystem::exists(builtInstallerTool())) GTEST_SKIP() << "the installer tool is not built";
    VESK_IN_PRIVATE_NAMESPACE();
    InstallFixture f;
    const std::string log = f.base + "/systemctl.log";
    InstallFixture::write(f.base + "/systemctl", "#!/bin/sh\necho \"$*\" >> " + log + "\n", 0755);
    ASSERT_EQ(testing::shell("mount --bind " + f.base + "/systemctl " + LinuxHelperInstaller::systemctl), 0);
    // Root's files with the helper's names, in a folder of root's.
    const std::string victim = f.base + "/victim";
    ::mkdir(victim.c_str(), 0755);
    // Matches the three file names that removal deletes, so following either link would hit a file
    // that really exists.
    const std::vector<std::string> names{std::string(label) + ".socket", std::string(label) + ".service", label};
    // A root a user laid out: its unit and program folders are links to the victim.
    const auto linkedRoot = [&](const std::string& root, uid_t owner) {
        // Lays out real folders down to the two places the installer uses, which are links to the
        // victim. lchown changes a link itself, whereas chown would follow it and give the victim
        // folder to the user. Owner 4242 makes a user's layout; owner 0 leaves the links as the
        // only fault.
        std::filesystem::create_directories(root + "/etc/systemd");
        std::filesystem::create_directories(root + "/usr");
        std::filesystem::create_symlink(victim, root + "/etc/systemd/system");
        std::filesystem::create_symlink(victim, root + "/usr/libexec");
        for (const std::string& folder : {root, root + "/etc", root + "/etc/systemd", root + "/usr"}) {
            ::chmod(folder.c_str(), 0755);
            ::lchown(folder.c_str(), owner, owner);
        }
        ::lchown((root + "/etc/systemd/system").c_str(), owner, owner);
        ::lchown((root + "/usr/libexec").c_str(), owner, owner);
        return root;
    };
    struct Case {
        const char* name;
        std::string step;
        std::string root;
        // Whether PKEXEC_UID is set for the tool, which is how it recognizes a call through
        // pkexec.
        bool throughPkexec;
        std::string refusal;
    };
    const std::string users = linkedRoot(f.base + "/users-root", 4242);
    const std::string roots = linkedRoot(f.base + "/roots-root", 0);
    // The rows show the order of the checks. A call through pkexec is refused for its root even if
    // that root belongs to uid 0. Without pkexec, a root owned by 4242 is refused at its first
    // folder. Only the layout owned by 0 gets as far as the link at etc/systemd/system.
    const std::vector<Case> cases{
        {"remove through pkexec", "remove", users, true, "The helper installer run through pkexec installs only into \"/\"."},
        {"bless through pkexec", "bless", users, true, "The helper installer run through pkexec installs only into \"/\"."},
        {"remove through pkexec, root's links", "remove", roots, true,
         "The helper installer run through pkexec installs only into \"/\"."},
        {"remove by root, a user's root", "remove", users, false,
         "The folder " + users + " can be changed by a user other than root."},
        {"remove by root, links in root's root", "remove", roots, false,
         "The folder " + roots + "/etc/systemd/system is a symbolic link or not a folder; nothing was changed through it."},
    };
    for (const Case& c : cases) {
        // Written anew for each case, so that a file lost in one case cannot spoil the next. The
        // log is dropped for the same reason, as the systemctl script only appends to it.
        for (const std::string& name : names) InstallFixture::write(victim + "/" + name, "root's own " + name, 0644);
        std::filesystem::remove(log);
        // The assignment in front of the command puts PKEXEC_UID into the environment of this one
        // process. The tool runs from where it was built, not from the fixture's bundle, since
        // these refusals concern only the target root.
        const std::string command = std::string(c.throughPkexec ? "PKEXEC_UID=4242 " : "") + builtInstallerTool() + " " + c.step +
                                    " " + label + " --root=" + c.root;
        const CommandResult result = PosixToolRunner(std::chrono::seconds(30)).run("/bin/sh", {"-c", command + " 2>&1"});
        EXPECT_EQ(result.status, 1) << c.name << ": " << result.output;
        // Standard error is merged into the output, so an exact match shows that the refusal is
        // all the tool printed.
        EXPECT_EQ(result.output, c.refusal + "\n") << c.name;
        for (const std::string& name : names)
            EXPECT_EQ(readText(victim + "/" + name), "root's own " + name) << c.name << ": " << name;
        // Refused before the service manager was asked to stop anything.
        EXPECT_FALSE(std::filesystem::exists(log)) << c.name << ": " << readText(log);
    }
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// Installed into "/" of a machine of the test's own (its /etc, /usr/libexec
// and /var the private namespace's own copies, systemctl and udevadm
// stand-ins that record what they are asked), with a phone whose interface
// the kernel named plugged in before: the installer lays the udev rule down,
// root's and 0644, and has udev add that interface alone again, so that the
// rule names it; Remove helper takes the rule away and leaves the machine's
// other rules and its interfaces alone.
TEST(LinuxHelperInstallerTool, LaysTheUdevRuleDownAndHasUdevAddAnEarlierPhonesInterfaceAgain) {
    if (!std::filesystem::exists(LinuxHelperInstaller::systemctl)) GTEST_SKIP() << "no systemctl to stand in for";
    if (!std::filesystem::exists(LinuxHelperInstaller::udevadm)) GTEST_SKIP() << "no udevadm to stand in for";
    if (!std::filesystem::exists(builtInstallerTool())) GTEST_SKIP() << "the installer tool is not built";
    VESK_IN_PRIVATE_NAMESPACE();
    // An empty string means the copy was made; otherwise the text becomes part of the failure
    // message. This has to happen before the tool runs, because it installs into "/" here.
    for (const char* folder : {"/usr/libexec", "/var"}) ASSERT_EQ(testing::ownCopyOf(folder), "") << folder;
    // useradd and userdel are not stood in for, so the tool really makes and removes the session's
    // accounts. They have to go into a copy of /etc that belongs to this test.
    ASSERT_TRUE(testing::isOwnCopy("/etc"));
    InstallFixture f;
    std::filesystem::copy_file(builtInstallerTool(), f.app + "/" + LinuxHelperInstaller::installerToolRelativePath,
                               std::filesystem::copy_options::overwrite_existing);
    // The runtime's program lists the phone's interface the kernel named.
    InstallFixture::write(f.runtime() + "/linux-standins/phone-interface-name",
                          "#!/bin/sh\n[ \"$*\" = --unnamed ] && echo /sys/class/net/enp0s20f0u2c4i2\n", 0755);
    const std::string log = f.base + "/calls.log";
    // Both scripts append to one log and put their own name first, so the order of calls across
    // the two programs can be checked.
    for (const std::string tool : {"systemctl", "udevadm"}) {
        InstallFixture::write(f.base + "/" + tool, "#!/bin/sh\necho \"" + tool + " $*\" >> " + log + "\n", 0755);
        ASSERT_EQ(testing::shell("mount --bind " + f.base + "/" + tool + " /usr/bin/" + tool), 0) << tool;
    }
    std::filesystem::create_directories("/etc/udev/rules.d");
    InstallFixture::write("/etc/udev/rules.d/71-other.rules", "# another program's\n", 0644);
    const std::string rule = "/etc/udev/rules.d/70-vesk-phone-interface.rules";
    // Passes no --root, so the tool uses "/". It is started from inside the bundle, because it
    // installs from the bundle that holds it.
    const auto run = [&](const std::string& step) {
        return PosixToolRunner(std::chrono::seconds(60)).run(f.app + "/" + LinuxHelperInstaller::installerToolRelativePath,
                                                             {step, label});
    };

    const CommandResult blessed = run("bless");
    ASSERT_EQ(blessed.status, 0) << blessed.output;
    EXPECT_EQ(readText(rule), udevRule);
    EXPECT_EQ(modeOf(rule), 0644u);
    EXPECT_EQ(statusOf(rule).st_uid, 0u);
    // The udevadm call comes last and names the very path that the runtime's program printed for
    // --unnamed. The accounts leave no lines here, since only systemctl and udevadm write to this
    // log.
    EXPECT_EQ(readText(log), "systemctl daemon-reload\n"
                             "systemctl enable --now com.tessaline.nodus.helper.socket\n"
                             "systemctl try-restart com.tessaline.nodus.helper.service\n"
                             "udevadm trigger --action=add /sys/class/net/enp0s20f0u2c4i2\n");

    // Starts an empty log, so that the comparison after the removal holds the calls of that step
    // alone.
    std::filesystem::remove(log);
    const CommandResult removed = run("remove");
    ASSERT_EQ(removed.status, 0) << removed.output;
    EXPECT_FALSE(std::filesystem::exists(rule));
    EXPECT_EQ(readText("/etc/udev/rules.d/71-other.rules"), "# another program's\n");
    EXPECT_FALSE(std::filesystem::exists("/usr/libexec/vesk-davurero"));
    // The socket and the service are disabled in a single call. If only the service were stopped,
    // its socket could start it again.
    EXPECT_EQ(readText(log), "systemctl disable --now com.tessaline.nodus.helper.socket com.tessaline.nodus.helper.service\n"
                             "systemctl daemon-reload\n");
}

}  // namespace
}  // namespace vesk

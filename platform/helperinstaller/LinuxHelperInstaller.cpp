/*
 * Installs and removes a root helper together with its systemd units, runtime folder, udev rule
 * and two system accounts. Without root, `bless` and `remove` start the bundle's installer tool
 * through pkexec; the tool enters at `runInstallerTool`, which builds an installer with
 * `runsAsRoot` set and so reaches `blessAsRoot` or `removeAsRoot`. An installation reads the whole
 * bundle content into memory from sealed files before it places the first one. Steps report
 * through Result, and a failed one ends the sequence with the earlier steps left done.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "VeskCore/foundations/Uuid.hpp"
#include "platform/bundle/DirectoryApplicationBundle.hpp"
#include "platform/helperinstaller/InstalledHelperLayout.hpp"
#include "platform/helperinstaller/LinuxHelperInstaller.hpp"
#include "platform/process/PosixToolRunner.hpp"
#include "platform/sealedpath/SealedPath.hpp"

namespace vesk {

namespace {

// The one label that `bless`, `remove` and the installer tool accept. The label becomes part of
// file paths and unit names, so comparing it with this constant keeps a text such as "../x" out of
// them.
constexpr const char* helperLabel = "com.tessaline.nodus.helper";
constexpr const char* embeddedHelper = "/Contents/Library/LaunchServices/";
constexpr const char* bundleResources = "/Contents/Resources/";
// Bounds on what is copied out of the bundle.
constexpr std::size_t maximumHelperBytes = 512u << 20;
constexpr std::size_t maximumUnitBytes = 65536;
// pkexec's statuses for a dismissed prompt and a refused authorization.
constexpr int pkexecDismissed = 126;
constexpr int pkexecNotAuthorized = 127;
// The pkexec prompt waits for the administrator; the installer tool then
// copies the helper and talks to systemd.
constexpr std::chrono::minutes installerToolTimeLimit{10};

HelperInstallerFailure failure(std::string text) { return HelperInstallerFailure{std::move(text)}; }

constexpr const char* useradd = "/usr/sbin/useradd";
constexpr const char* userdel = "/usr/sbin/userdel";
// Their statuses for an account that is there already, and for one that is not.
constexpr int accountExists = 9;
constexpr int noSuchAccount = 6;

// Puts an absolute path under `root` without doubling the slash: "/srv/image/" and "/etc" give
// "/srv/image/etc", while a root of "" or "/" leaves "/etc" as it is. `absolute` has to start with
// a slash, since none is added.
std::string joined(const std::string& root, const std::string& absolute) {
    if (root.empty() || root == "/") return absolute;
    return (root.back() == '/' ? root.substr(0, root.size() - 1) : root) + absolute;
}

// Cuts at the last slash: "/usr/libexec" gives "/usr", and both "/usr" and a bare name give "/". A
// slash at the end is not skipped, so "/usr/" gives "/usr".
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// A folder has to pass for itself and for those above it, because whoever can change a folder
// higher up can put another one in its place.
bool isSealedDirectory(const std::string& directory) {
    return directory == "/" || (isSealedPathElement(directory, true) && hasSealedAncestors(directory));
}

// Reads from the descriptor's current position to the end. The limit is tested before a chunk is
// appended, so `bytes` never grows past it: with a limit of 65536, a file of exactly 65536 bytes
// is accepted and one of 65537 fails.
Result<Bytes, HelperInstallerFailure> readAll(int descriptor, std::size_t limit, const std::string& what) {
    Bytes bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        // A signal that interrupts the read before any data came is no failure; the read is simply
        // made again.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return fail(failure(what + " could not be read: " + std::strerror(errno)));
        if (count == 0) return bytes;
        if (bytes.size() + static_cast<std::size_t>(count) > limit) return fail(failure(what + " is too large."));
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
}

// write may take fewer bytes than it is offered, so the loop goes on from `written`: when 4096 of
// 10000 bytes go out first, the next call offers the remaining 5904. Empty content succeeds
// without a write.
Result<void, HelperInstallerFailure> writeAll(int descriptor, const Bytes& content) {
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t count = ::write(descriptor, content.data() + written, content.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return fail(failure(std::string("write failed: ") + std::strerror(errno)));
        written += static_cast<std::size_t>(count);
    }
    return {};
}

// `directory` and the folders above it, made where missing with `mode`, and
// accepted only when every one of them is root's alone.
Result<void, HelperInstallerFailure> makeSealedDirectory(const std::string& directory, mode_t mode) {
    // A folder that is already there but not root's alone is left as it is; the check after this
    // block refuses it.
    if (directory != "/" && !isSealedPathElement(directory, true)) {
        struct stat status {};
        if (::lstat(directory.c_str(), &status) != 0 && errno == ENOENT) {
            // The recursion climbs to the first folder that exists and makes the missing ones on
            // its way back. Parents get 0755 whatever `mode` is: when a "sessions" folder is asked
            // for with 0700 and its parent is missing too, only "sessions" becomes 0700.
            VESK_TRY_VOID(makeSealedDirectory(parentOf(directory), 0755));
            // EEXIST is let through because another process may have made the folder since the
            // lstat; the final check still decides whether it is acceptable.
            if (::mkdir(directory.c_str(), mode) != 0 && errno != EEXIST)
                return fail(failure("could not create " + directory + ": " + std::strerror(errno)));
            // The umask of whoever started the installer does not decide the mode.
            if (::chmod(directory.c_str(), mode) != 0)
                return fail(failure("could not set the mode of " + directory + ": " + std::strerror(errno)));
        }
    }
    if (!isSealedDirectory(directory))
        return fail(failure("The folder " + directory + " can be changed by a user other than root."));
    return {};
}

// Places `content` at `target` with `mode`, root's, replacing it atomically.
Result<void, HelperInstallerFailure> place(const Bytes& content, const std::string& target, mode_t mode) {
    // The parent is made and checked first, since the open and the rename below both go by path
    // through it.
    VESK_TRY_VOID(makeSealedDirectory(parentOf(target), 0755));
    const std::string directory = parentOf(target);
    // The temporary file lies beside the target because rename replaces a file atomically only
    // within one file system. For "/etc/a.service" the name is "/etc/.a.service.", a random UUID
    // and ".tmp", so two runs do not meet on one name.
    const std::string temporary = directory + "/." + target.substr(target.rfind('/') + 1) + "." + randomUuidString() + ".tmp";
    // O_EXCL fails on anything that already has this name, a link included, and 0600 keeps the
    // content to its owner until the final mode is set.
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return fail(failure("could not create " + temporary + ": " + std::strerror(errno)));
    auto written = writeAll(descriptor, content);
    // Owner, mode and data are settled through the descriptor before the rename, so the target's
    // name never shows a half-written file. Without the fsync, a crash soon after the rename could
    // leave the new name with content that had not reached the disk.
    if (written.ok() && (::fchown(descriptor, 0, 0) != 0 || ::fchmod(descriptor, mode) != 0 || ::fsync(descriptor) != 0))
        written = fail(failure(std::string("could not finish ") + target + ": " + std::strerror(errno)));
    ::close(descriptor);
    if (written.ok() && ::rename(temporary.c_str(), target.c_str()) != 0)
        written = fail(failure("could not place " + target + ": " + std::strerror(errno)));
    // A successful rename has already used up the temporary name. On a failure it is removed here,
    // and whatever stood at the target before is still in place.
    if (!written.ok()) ::unlink(temporary.c_str());
    return written;
}

// The sealed file at `path`, with the texts of its problems for `what`.
Result<SealedFile, HelperInstallerFailure> openSealed(const std::string& path, const std::string& what,
                                                     const std::string& missing) {
    auto sealed = SealedFile::open(path);
    if (sealed) return std::move(sealed).value();
    // `missing` is a whole sentence of the caller's, while `what` only begins the other two texts.
    switch (sealed.error()) {
        case SealedFile::Problem::missing: return fail(failure(missing));
        case SealedFile::Problem::openFailed: return fail(failure(what + " could not be opened safely."));
        case SealedFile::Problem::notSealed: break;
    }
    return fail(failure(what + " or a folder above it can be changed by a user other than root."));
}

// The udev rule the runtime carries, a file of its stand-in folder.
const FolderTree::Entry* udevRuleIn(const FolderTree& tree) {
    // Entries carry paths relative to the top of the tree, so the rule is sought as
    // "linux-standins/70-vesk-phone-interface.rules"; a folder of that name does not count. The
    // result points into `tree` and holds only while that tree lives unchanged.
    const std::string path =
        std::string(InstalledHelperLayout::standInDirectoryName) + "/" + std::string(InstalledHelperLayout::udevRuleName);
    for (const FolderTree::Entry& entry : tree.entries)
        if (entry.relativePath == path && !entry.directory) return &entry;
    return nullptr;
}

// Cuts line feeds and spaces from the end only, so that a tool's output can close a message.
// Output made of nothing else becomes empty, which the callers take as having no text to add.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

// Whether this process does the work itself is settled once, here: a given `runsAsRoot` wins,
// otherwise the effective user id decides. `root_` is computed from `settings_`, as the parameter
// has been moved from by then, so `settings_` has to be declared ahead of `root_`.
LinuxHelperInstaller::LinuxHelperInstaller(const ApplicationBundle& bundle, ToolRunner& runner, Settings settings)
    : bundle_(bundle), runner_(runner), settings_(std::move(settings)),
      root_(settings_.runsAsRoot.value_or(::geteuid() == 0)) {}

// The label itself is the file name. This and the path functions below go through `joined`, so a
// root such as "/srv/image" moves them all alike.
std::string LinuxHelperInstaller::installedHelperPath(const std::string& label) const {
    return joined(settings_.root, "/usr/libexec/" + label);
}

std::string LinuxHelperInstaller::unitPath(const std::string& unitName) const {
    return joined(settings_.root, "/etc/systemd/system/" + unitName);
}

std::string LinuxHelperInstaller::stateDirectory() const { return joined(settings_.root, "/var/db/vesk-davurero"); }

std::string LinuxHelperInstaller::runtimeDirectory() const {
    return joined(settings_.root, std::string(InstalledHelperLayout::runtimeDirectory));
}

std::string LinuxHelperInstaller::udevRulePath() const {
    return joined(settings_.root, std::string(InstalledHelperLayout::udevRulesDirectory) + "/" +
                                      std::string(InstalledHelperLayout::udevRuleName));
}

// Obtains nothing that a later step uses: as root it succeeds at once, otherwise it only tests
// that pkexec can be executed. Both refusals, an unknown right and an unusable pkexec, carry no
// text.
Result<void, HelperInstallerFailure> LinuxHelperInstaller::authorize(const std::string& right) {
    if (right != installRight && right != removeRight) return fail(HelperInstallerFailure{});
    if (root_) return {};
    // The prompt itself comes with the step pkexec runs.
    if (::access(settings_.pkexec.c_str(), X_OK) != 0) return fail(HelperInstallerFailure{});
    return {};
}

Result<std::vector<LinuxHelperInstaller::SealedContent>, HelperInstallerFailure> LinuxHelperInstaller::readSealedFiles(
    const std::string& label) const {
    // The order matters to `blessAsRoot`, which places the first element as the program and the
    // rest as units.
    std::vector<SealedContent> files;
    {
        VESK_TRY(const SealedFile helper, openSealed(bundle_.bundlePath() + embeddedHelper + label, "The embedded helper",
                                                     "The application bundle does not embed the helper."));
        if (!helper.isExecutable()) return fail(failure("The embedded helper is not executable."));
        // The bytes come from the descriptor that was checked, not from a second open by path, so
        // a file swapped in after the check is not what gets read.
        VESK_TRY(Bytes bytes, readAll(helper.descriptor(), maximumHelperBytes, "The embedded helper"));
        files.push_back({label, std::move(bytes)});
    }
    for (const char* suffix : {".service", ".socket"}) {
        const std::string unit = label + suffix;
        const std::string what = "The helper's unit " + unit;
        VESK_TRY(const SealedFile file, openSealed(bundle_.bundlePath() + bundleResources + unit, what,
                                                   "The application bundle does not carry the helper's unit " + unit + "."));
        VESK_TRY(Bytes bytes, readAll(file.descriptor(), maximumUnitBytes, what));
        files.push_back({unit, std::move(bytes)});
    }
    return files;
}

Result<FolderTree, HelperInstallerFailure> LinuxHelperInstaller::readSealedRuntime() const {
    auto tree = NoFollowDirectory::readSealedTree(
        bundle_.bundlePath() + "/" + std::string(InstalledHelperLayout::bundleRuntimeDirectory), "The helper's runtime");
    if (!tree) return fail(failure(tree.error()));
    const std::string standIns = std::string(InstalledHelperLayout::standInDirectoryName) + "/";
    for (const std::string& program : {std::string(InstalledHelperLayout::runtimeScriptName), std::string(InstalledHelperLayout::gateName),
                                       standIns + std::string(InstalledHelperLayout::phoneInterfaceNamer)})
        if (!tree->holdsExecutable(program)) return fail(failure("The helper's runtime has no executable " + program + "."));
    // `blessAsRoot` uses the pointer from `udevRuleIn` without a null check, and it may do so
    // because a tree without the rule is refused here.
    if (!udevRuleIn(*tree))
        return fail(failure("The helper's runtime has no udev rule " + standIns + std::string(InstalledHelperLayout::udevRuleName) + "."));
    return std::move(tree).value();
}

// Status 0 alone counts as success. The tool's output is added only when something is left after
// trimming, so the text is either "systemctl failed" or, for instance, "systemctl failed: Access
// denied".
Result<void, HelperInstallerFailure> LinuxHelperInstaller::runSystemctl(std::vector<std::string> arguments) {
    const CommandResult result = runner_.run(systemctl, arguments);
    if (result.status == 0) return {};
    std::string text = "systemctl failed";
    if (const std::string output = trimmed(result.output); !output.empty()) text += ": " + output;
    return fail(failure(std::move(text)));
}

Result<void, HelperInstallerFailure> LinuxHelperInstaller::blessAsRoot(const std::string& label) {
    if (!isSealedDirectory(settings_.root))
        return fail(failure("The installation root " + settings_.root + " can be changed by a user other than root."));
    // Read here, as root, from the sealed files themselves: whatever checked
    // them before is not trusted with their content.
    VESK_TRY(const std::vector<SealedContent> files, readSealedFiles(label));
    // Both reads end before anything is written, so an incomplete or unsealed bundle leaves an
    // installed helper as it was.
    VESK_TRY(const FolderTree runtime, readSealedRuntime());
    // The runtime first: a helper that starts finds the runtime it was built with.
    const std::string runtimeParent = parentOf(runtimeDirectory());
    VESK_TRY_VOID(makeSealedDirectory(runtimeParent, 0755));
    auto parent = NoFollowDirectory::open(runtimeParent);
    // `open` can also succeed without a folder. One is expected after the step above, so that case
    // fails like an error, with a text made here because the result has none.
    if (!parent || !*parent) return fail(failure(parent ? "could not open " + runtimeParent : parent.error()));
    // The part after the last slash, "VeskRuntime". It can be taken from the constant because the
    // installation root changes only the front of the path.
    const std::string runtimeName(InstalledHelperLayout::runtimeDirectory.substr(InstalledHelperLayout::runtimeDirectory.rfind('/') + 1));
    (*parent)->removeLeftoversOf(runtimeName);
    if (auto placed = (*parent)->replaceTree(runtimeName, runtime); !placed) return fail(failure(placed.error()));
    // The rule that names a phone's interface, which runs a program of the runtime placed above.
    VESK_TRY_VOID(place(udevRuleIn(runtime)->bytes, udevRulePath(), 0644));
    // The program goes in before its units, and the units before systemd is told of them, so
    // nothing can be started from a unit whose program is not there yet.
    VESK_TRY_VOID(place(files[0].bytes, installedHelperPath(label), 0755));
    // Element 0 was the helper, so the units begin at 1, each stored under its own name.
    for (std::size_t i = 1; i < files.size(); ++i) VESK_TRY_VOID(place(files[i].bytes, unitPath(files[i].name), 0644));
    VESK_TRY_VOID(makeSealedDirectory(stateDirectory() + "/sessions", 0700));
    // A session's DNS gate runs under these accounts, so they are made before the socket below can
    // bring the helper up.
    if (auto made = makeSessionAccounts(runner_); !made) return fail(failure(made.error()));
    // systemd takes up new or changed unit files on a reload, so this has to come before the
    // enable and the restart that depend on them.
    VESK_TRY_VOID(runSystemctl({"daemon-reload"}));
    VESK_TRY_VOID(runSystemctl({"enable", "--now", label + ".socket"}));
    // A helper still running the replaced file starts again from the new one.
    VESK_TRY_VOID(runSystemctl({"try-restart", label + ".service"}));
    // Only an installation into the running system touches its devices. The call returns nothing,
    // so trouble with a phone cannot fail an installation that is complete by now.
    if (settings_.root == "/") nameTetheredPhones();
    return {};
}

void LinuxHelperInstaller::nameTetheredPhones() {
    // A phone plugged in before the rule was there keeps the kernel's name
    // until udev adds its interface again: for each such interface alone.
    // udev reads the new rule as it handles the event. What fails here
    // leaves the phone to its next plug-in, which preflight tells the operator.
    const std::string namer = runtimeDirectory() + "/" + std::string(InstalledHelperLayout::standInDirectoryName) + "/" +
                              std::string(InstalledHelperLayout::phoneInterfaceNamer);
    // Runs the installed copy of the program, not the bundle's, and reads its output as one
    // interface path on each line.
    const CommandResult unnamed = runner_.run(namer, {"--unnamed"});
    if (unnamed.status != 0) return;
    constexpr std::string_view prefix = "/sys/class/net/";
    std::size_t start = 0;
    // Takes one line at a time, the last one even without a line feed. For "/sys/class/net/usb0"
    // and a line feed, `end` is 19 and `start` becomes 20, the size of the output, which ends the
    // loop.
    while (start < unnamed.output.size()) {
        std::size_t end = unnamed.output.find('\n', start);
        if (end == std::string::npos) end = unnamed.output.size();
        const std::string path = unnamed.output.substr(start, end - start);
        start = end + 1;
        // An interface's own folder, no other path.
        const std::string_view name = std::string_view(path).substr(std::min(path.size(), prefix.size()));
        // Only a single name after the prefix passes: "/sys/class/net/usb0" leaves "usb0", while
        // "/sys/class/net/usb0/device", "/sys/class/net/.." and the bare prefix are skipped. The
        // cut is held to the path's own length, so substr does not throw on a short line; such a
        // line fails the prefix test.
        if (!path.starts_with(prefix) || name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
            continue;
        (void)runner_.run(udevadm, {"trigger", "--action=add", path});
    }
}

Result<void, HelperInstallerFailure> LinuxHelperInstaller::removeAsRoot(const std::string& label) {
    // Every folder is reached, and checked root's alone, before anything is
    // stopped; what is removed is then removed inside those very folders,
    // whatever links another user lays in their paths.
    const std::string runtimeParent = parentOf(runtimeDirectory());
    // Filled in an order that the indexes below rely on: 0 for the units, 1 for the helper, 2 for
    // the runtime's parent, 3 for the udev rules. An entry that holds no folder has its removals
    // skipped.
    std::vector<std::optional<NoFollowDirectory>> folders;
    for (const std::string& folder :
         {parentOf(unitPath(label)), parentOf(installedHelperPath(label)), runtimeParent, parentOf(udevRulePath())}) {
        auto opened = NoFollowDirectory::open(folder);
        if (!opened) return fail(failure(opened.error()));
        folders.push_back(std::move(opened).value());
    }
    // Done while the unit files are still there for systemd to act on. The socket is named along
    // with the service, because a socket left listening could start the service again.
    VESK_TRY_VOID(runSystemctl({"disable", "--now", label + ".socket", label + ".service"}));
    // Turns the plain text errors of the folder operations into this class's failure type, so that
    // VESK_TRY_VOID can hand them on.
    const auto removed = [](const Result<void, std::string>& done) -> Result<void, HelperInstallerFailure> {
        if (!done) return fail(failure(done.error()));
        return {};
    };
    if (const auto& units = folders[0]) {
        VESK_TRY_VOID(removed(units->removeFile(label + ".socket")));
        VESK_TRY_VOID(removed(units->removeFile(label + ".service")));
    }
    if (const auto& programs = folders[1]) VESK_TRY_VOID(removed(programs->removeFile(label)));
    // The phone's interface keeps the name it has until it is plugged in again.
    if (const auto& rules = folders[3]) VESK_TRY_VOID(removed(rules->removeFile(std::string(InstalledHelperLayout::udevRuleName))));
    if (const auto& runtime = folders[2]) {
        // Skips the parent and the slash after it, which leaves the same "VeskRuntime" that
        // `blessAsRoot` placed.
        const std::string name = runtimeDirectory().substr(runtimeParent.size() + 1);
        VESK_TRY_VOID(removed(runtime->removeTree(name)));
        runtime->removeLeftoversOf(name);
        // The folder of the helper's programs goes when nothing else is in it.
        if (auto above = NoFollowDirectory::open(parentOf(runtimeParent)); above && *above)
            (*above)->removeIfEmpty(runtimeParent.substr(runtimeParent.rfind('/') + 1));
    }
    // Nothing of a session runs once the service has stopped.
    if (auto removedAccounts = removeSessionAccounts(runner_); !removedAccounts) return fail(failure(removedAccounts.error()));
    // Comes last so that systemd forgets the units whose files are gone by now.
    return runSystemctl({"daemon-reload"});
}

// An account that is there already counts as made, so installing over an earlier installation
// succeeds. Each gets a group of its own name, no home folder and no login shell. Another failure
// stops the loop and leaves an account made before it.
Result<void, std::string> LinuxHelperInstaller::makeSessionAccounts(ToolRunner& runner) {
    for (const std::string_view account : {InstalledHelperLayout::gateAccount, InstalledHelperLayout::gateTablesAccount}) {
        const CommandResult made = runner.run(useradd, {"--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
                                                        "--shell", "/usr/sbin/nologin", std::string(account)});
        if (made.status != 0 && made.status != accountExists) {
            const std::string output = trimmed(made.output);
            return fail("The session's account " + std::string(account) + " could not be made" + (output.empty() ? "." : ": " + output));
        }
    }
    return {};
}

// The counterpart of `makeSessionAccounts`: an account that is not there counts as removed, so a
// removal that broke off can be run again. It has to follow the stop of the service, since userdel
// refuses an account that still has running processes.
Result<void, std::string> LinuxHelperInstaller::removeSessionAccounts(ToolRunner& runner) {
    for (const std::string_view account : {InstalledHelperLayout::gateAccount, InstalledHelperLayout::gateTablesAccount}) {
        const CommandResult removed = runner.run(userdel, {std::string(account)});
        if (removed.status != 0 && removed.status != noSuchAccount) {
            const std::string output = trimmed(removed.output);
            return fail("The session's account " + std::string(account) + " could not be removed" +
                        (output.empty() ? "." : ": " + output));
        }
    }
    return {};
}

Result<void, HelperInstallerFailure> LinuxHelperInstaller::runInstallerThroughPkexec(const std::string& step,
                                                                                     const std::string& label) {
    // pkexec runs the tool at this path as root: only a tool that root alone
    // could have put there may be named.
    const std::string tool = bundle_.bundlePath() + "/" + installerToolRelativePath;
    VESK_TRY(const SealedFile sealed, openSealed(tool, "The helper installer", "The application bundle has no helper installer."));
    if (!sealed.isExecutable()) return fail(failure("The helper installer is not executable."));
    // The arguments follow the order in which `runInstallerTool` takes them: step, label, root.
    // Under pkexec that tool accepts no root but "/", so a different `settings_.root` ends in a
    // failure here.
    const CommandResult result = runner_.run(settings_.pkexec, {tool, step, label, "--root=" + settings_.root});
    // Both statuses give a failure without text, which lets the caller tell a prompt that was
    // turned down from an installation that went wrong and has something to report.
    if (result.status == pkexecDismissed || result.status == pkexecNotAuthorized) return fail(HelperInstallerFailure{});
    if (result.status == 0) return {};
    const std::string output = trimmed(result.output);
    return fail(failure(output.empty() ? "The helper installer failed." : output));
}

Result<void, HelperInstallerFailure> LinuxHelperInstaller::bless(const std::string& label) {
    // Tested ahead of the choice between the two ways, so the label is known before it goes into a
    // path or a command line.
    if (label != helperLabel) return fail(failure("Unknown helper label: " + label));
    if (root_) return blessAsRoot(label);
    // Checked here too, so that a bundle that cannot be installed never brings up the prompt.
    VESK_TRY_VOID(readSealedFiles(label));
    // What both reads return is dropped; the tool started as root reads the bundle again for
    // itself.
    VESK_TRY_VOID(readSealedRuntime());
    return runInstallerThroughPkexec("bless", label);
}

Result<void, HelperInstallerFailure> LinuxHelperInstaller::remove(const std::string& label) {
    if (label != helperLabel) return fail(failure("Unknown helper label: " + label));
    if (root_) return removeAsRoot(label);
    // The bundle's helper and runtime are not read for a removal, which works from the installed
    // paths alone.
    return runInstallerThroughPkexec("remove", label);
}

namespace {

constexpr const char* installerUsage =
    "usage: vesk-helper-installer bless|remove LABEL [--root=DIR]\n"
    "\n"
    "The console bundle's installer tool, run as root (the console runs it through pkexec).\n"
    "  bless LABEL    installs the helper LABEL (com.tessaline.nodus.helper) from the bundle that\n"
    "                 holds this program, with its units and the session runtime, and enables its socket\n"
    "  remove LABEL   stops and removes the installed helper LABEL and what it installed\n"
    "  --root=DIR     the file system root to install into or remove from (default /; through\n"
    "                 pkexec, / alone)\n"
    "Exit status: 0 when done; 1 when it failed (why, on standard error); 2 for a wrong command line.\n";

// One sentence on standard error naming what is wrong and what would do; status 2.
int refusedArgument(const std::string& why) {
    std::fprintf(stderr, "vesk-helper-installer: %s (see --help)\n", why.c_str());
    return 2;
}

}  // namespace

// Judges the whole command line before it looks at the user id, so help and usage errors come out
// the same for every user.
int LinuxHelperInstaller::runInstallerTool(int argc, char** argv) {
    ::umask(022);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Help is honoured at any position, so it is looked for before the other arguments are judged.
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            std::fputs(installerUsage, stdout);
            return 0;
        }
    }
    Settings settings;
    // Makes `bless` and `remove` do the work in this process instead of starting pkexec again. The
    // user id test further down ends the run before an installer is built on a claim that does not
    // hold.
    settings.runsAsRoot = true;
    if (arguments.empty()) return refusedArgument(std::string("no command given: bless or remove would do, then the label ") + helperLabel);
    if (arguments[0] != "bless" && arguments[0] != "remove")
        return refusedArgument("unknown command '" + arguments[0] + "': bless or remove would do");
    // A second argument with a leading dash is taken for an option, so "bless --root=/" is
    // reported as lacking its label.
    if (arguments.size() < 2 || arguments[1].starts_with("-"))
        return refusedArgument(arguments[0] + " needs the helper's label, e.g. " + helperLabel);
    if (arguments[1] != helperLabel)
        return refusedArgument("unknown helper label '" + arguments[1] + "': " + helperLabel + " would do");
    // With four arguments or more, the one at index 3 is the first too many and the one named.
    // Past this point there are two or three.
    if (arguments.size() > 3) return refusedArgument("unexpected argument '" + arguments[3] + "': only --root=DIR may follow the label");
    if (arguments.size() == 3) {
        if (!arguments[2].starts_with("--root="))
            return refusedArgument("unknown argument '" + arguments[2] + "': --root=DIR would do (e.g. --root=/)");
        // Cuts off the seven characters of "--root=": "--root=/srv/image" leaves "/srv/image", and
        // "--root=" alone leaves an empty text, which the next test refuses.
        settings.root = arguments[2].substr(7);
        if (settings.root.empty() || settings.root.front() != '/')
            return refusedArgument("--root takes an absolute path, not '" + settings.root + "': e.g. --root=/");
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "The helper installer must run as root.\n");
        return 1;
    }
    // The caller of pkexec chose the arguments: another root would let it
    // have root install into, or remove from, folders of its choosing.
    if (std::getenv("PKEXEC_UID") != nullptr && settings.root != "/") {
        std::fprintf(stderr, "The helper installer run through pkexec installs only into \"/\".\n");
        return 1;
    }
    // The bundle that holds this program, never one named by the caller.
    const DirectoryApplicationBundle bundle = DirectoryApplicationBundle::main();
    PosixToolRunner runner(installerToolTimeLimit);
    LinuxHelperInstaller installer(bundle, runner, settings);
    const auto done = arguments[0] == "bless" ? installer.bless(arguments[1]) : installer.remove(arguments[1]);
    if (done) return 0;
    // A failure may carry no text, so a general sentence takes its place and standard error is not
    // left with an empty line.
    std::fprintf(stderr, "%s\n", done.error().errorDescription.value_or("The helper installer failed.").c_str());
    return 1;
}

}  // namespace vesk

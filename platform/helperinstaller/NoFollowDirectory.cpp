/*
 * Reads, removes and replaces folder trees through open directory descriptors, so that each step
 * starts from a folder already held open rather than from a full path looked up again.
 * NoFollowDirectory::open walks down from / one name at a time and refuses links and folders that
 * someone other than root could change. readSealedTree uses it to load a tree into memory as a
 * FolderTree, parents before children, and replaceTree writes such a tree under a temporary name
 * beside its target before renaming it into place. Failures travel back as readable text in
 * Result, while a missing item is often an ordinary outcome.
 */
#include "platform/helperinstaller/NoFollowDirectory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "VeskCore/foundations/Uuid.hpp"

namespace vesk {

namespace {

// O_NOFOLLOW guards only the last component of a path, which is why the walks below open one name
// at a time with these flags.
constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Root must own the item and neither group nor others may write to it: a root-owned 0755 folder
// passes, while 0775, or 0755 owned by uid 1000, does not.
bool sealed(const struct stat& status) { return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// Reads errno, so it must be called before another system call can overwrite the failure being
// reported.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The root folder is a special case, so "/" and "usr" give "/usr" rather than "//usr".
std::string joined(const std::string& directory, const std::string& name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// Closes a descriptor on every way out.
struct Descriptor {
    // Negative means that opening failed and there is nothing to close; callers test for this
    // before use.
    int value;
    explicit Descriptor(int value) : value(value) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (value >= 0) ::close(value);
    }
};

// The names in a folder, "." and ".." left out, in byte order.
Result<std::vector<std::string>, std::string> namesIn(int directory, const std::string& path) {
    // closedir also closes the descriptor given to fdopendir, so a duplicate is handed over and
    // the caller's stays open. The duplicate shares its read position with the original, hence the
    // rewinddir before reading.
    const int listed = ::dup(directory);
    if (listed < 0) return fail(systemError("could not list " + path));
    DIR* listing = ::fdopendir(listed);
    if (listing == nullptr) {
        ::close(listed);
        return fail(systemError("could not list " + path));
    }
    ::rewinddir(listing);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    // readdir gives no fixed order; sorting makes the order of entries in a read tree repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Running state of one readSealedTree call, passed by reference through the whole recursion so
// that the entry and byte limits apply to the tree in total, not to each folder. It keeps only a
// reference to the label, which must outlive it.
struct TreeReading {
    const std::string& what;
    FolderTree tree;
    int entries = 0;
    std::size_t bytes = 0;
};

std::string changeable(const TreeReading& reading, const std::string& relative) {
    return reading.what + " file " + relative + " can be changed by a user other than root.";
}

// Appends the file's content to `into` until read returns 0. The size is counted from bytes
// actually read, so a file that grows meanwhile still meets the limit, and the check comes before
// the block is stored.
Result<void, std::string> readFile(int descriptor, Bytes& into, TreeReading& reading, const std::string& relative) {
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return fail(systemError(reading.what + " file " + relative + " could not be read"));
        if (count == 0) return {};
        reading.bytes += static_cast<std::size_t>(count);
        if (reading.bytes > NoFollowDirectory::maximumTreeBytes) return fail(reading.what + " is too large.");
        into.insert(into.end(), buffer, buffer + count);
    }
}

// Adds the contents of one open folder to the reading and calls itself for subfolders. The top
// folder's contents are depth 0 with an empty prefix, so "bin" holding "tool" yields "bin" and
// then "bin/tool".
Result<void, std::string> readInto(int directory, const std::string& prefix, int depth, TreeReading& reading) {
    if (depth > NoFollowDirectory::maximumDepth) return fail(reading.what + " is nested too deeply.");
    VESK_TRY(const std::vector<std::string> names, namesIn(directory, reading.what));
    for (const std::string& name : names) {
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        // Folders count as entries too. Exactly maximumEntries is accepted; the next one fails.
        if (++reading.entries > NoFollowDirectory::maximumEntries) return fail(reading.what + " holds too many files.");
        struct stat listed {};
        if (::fstatat(directory, name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(systemError(reading.what + " file " + relative + " could not be examined"));
        // Refuses links, sockets, pipes and devices before anything is opened, since opening some
        // of these has effects of its own.
        if (!S_ISDIR(listed.st_mode) && !S_ISREG(listed.st_mode))
            return fail(reading.what + " holds " + relative + ", which is neither a file nor a folder.");
        const bool isDirectory = S_ISDIR(listed.st_mode);
        // O_NONBLOCK keeps the open from hanging if a pipe has taken the file's place since the
        // check above.
        Descriptor opened(::openat(directory, name.c_str(), isDirectory ? directoryFlags : O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status {};
        // The name may point to something else by the time it is opened. Equal device, inode and
        // type show that the descriptor is the item examined above.
        if (opened.value < 0 || ::fstat(opened.value, &status) != 0 || status.st_ino != listed.st_ino ||
            status.st_dev != listed.st_dev || (status.st_mode & S_IFMT) != (listed.st_mode & S_IFMT))
            return fail(reading.what + " file " + relative + " could not be opened safely.");
        // Judges the status taken from the open descriptor, so the permissions belong to the very
        // item that is read next.
        if (!sealed(status)) return fail(changeable(reading, relative));
        FolderTree::Entry entry{relative, isDirectory, (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0, {}};
        if (!isDirectory) VESK_TRY_VOID(readFile(opened.value, entry.bytes, reading, relative));
        // A folder is stored before its contents are read, because writeTree creates entries in
        // list order and needs each parent to exist first.
        reading.tree.entries.push_back(std::move(entry));
        if (isDirectory) VESK_TRY_VOID(readInto(opened.value, relative, depth + 1, reading));
    }
    return {};
}

// Removes everything in the open folder `directory` (at `path`).
Result<void, std::string> removeContents(int directory, const std::string& path, int depth) {
    // Twice the depth that readInto accepts, so a tree deeper than one that could be read can
    // still be removed.
    if (depth > 2 * NoFollowDirectory::maximumDepth) return fail("could not remove " + path + ": nested too deeply");
    VESK_TRY(const std::vector<std::string> names, namesIn(directory, path));
    for (const std::string& name : names) {
        struct stat status {};
        if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // An item that vanished after the listing is already in the wanted state, so it is
            // skipped; the unlinkat below treats ENOENT the same way.
            if (errno == ENOENT) continue;
            return fail(systemError("could not remove " + joined(path, name)));
        }
        if (S_ISDIR(status.st_mode)) {
            Descriptor child(::openat(directory, name.c_str(), directoryFlags));
            if (child.value < 0) return fail(systemError("could not remove " + joined(path, name)));
            VESK_TRY_VOID(removeContents(child.value, joined(path, name), depth + 1));
        }
        // A folder can only be removed once empty, so this follows the recursion. A link is not a
        // folder here and is unlinked itself, leaving its target alone.
        if (::unlinkat(directory, name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
            return fail(systemError("could not remove " + joined(path, name)));
    }
    return {};
}

// write may accept only part of the data, so the loop continues from the count so far. A result of
// 0 sets no errno and is reported as EIO instead of looping forever.
Result<void, std::string> writeAll(int descriptor, const Bytes& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return fail(std::string(std::strerror(count < 0 ? errno : EIO)));
        written += static_cast<std::size_t>(count);
    }
    return {};
}

// Writes `tree` into the empty, root-only folder `staging` (at `path`).
Result<void, std::string> writeTree(int staging, const std::string& path, const FolderTree& tree) {
    for (const FolderTree::Entry& entry : tree.entries) {
        const std::string target = path + "/" + entry.relativePath;
        if (entry.directory) {
            // Starts private and is opened up through the descriptor afterwards; fchmod, unlike
            // the mode given here, is not reduced by the umask.
            if (::mkdirat(staging, entry.relativePath.c_str(), 0700) != 0) return fail(systemError("could not create " + target));
            Descriptor made(::openat(staging, entry.relativePath.c_str(), directoryFlags));
            if (made.value < 0 || ::fchown(made.value, 0, 0) != 0 || ::fchmod(made.value, 0755) != 0)
                return fail(systemError("could not set up " + target));
            continue;
        }
        // O_EXCL makes the call fail if the name already exists, so content never lands in a file
        // that was there before.
        Descriptor file(::openat(staging, entry.relativePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.value < 0) return fail(systemError("could not create " + target));
        if (auto written = writeAll(file.value, entry.bytes); !written)
            return fail("could not write " + target + ": " + written.error());
        if (::fchown(file.value, 0, 0) != 0 || ::fchmod(file.value, entry.executable ? 0755 : 0644) != 0 ||
            ::fsync(file.value) != 0)
            return fail(systemError("could not finish " + target));
    }
    // The staging folder stays 0700 until everything inside is complete, so other users cannot
    // reach a half-written tree.
    if (::fchown(staging, 0, 0) != 0 || ::fchmod(staging, 0755) != 0 || ::fsync(staging) != 0)
        return fail(systemError("could not finish " + path));
    return {};
}

}  // namespace

// Needs an exact match of the relative path. Folders are excluded because their execute bits,
// which only permit entry, also set `executable`.
bool FolderTree::holdsExecutable(const std::string& relativePath) const {
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
        return entry.relativePath == relativePath && !entry.directory && entry.executable;
    });
}

NoFollowDirectory::~NoFollowDirectory() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

// Three outcomes: an open folder, an empty optional when some component does not exist, or an
// error. "/opt//app/" opens "/", "/opt" and "/opt/app", since empty names are skipped; "/" alone
// returns the root folder.
Result<std::optional<NoFollowDirectory>, std::string> NoFollowDirectory::open(const std::string& path) {
    if (path.empty() || path.front() != '/') return fail("The folder " + path + " is not an absolute path.");
    std::optional<NoFollowDirectory> current(NoFollowDirectory(::open("/", directoryFlags), "/"));
    struct stat status {};
    if (current->descriptor_ < 0 || ::fstat(current->descriptor_, &status) != 0) return fail(systemError("could not open /"));
    if (!sealed(status)) return fail(std::string("The folder / can be changed by a user other than root."));
    std::size_t start = 1;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        // ".." would climb out of the chain of folders already checked, so such paths are refused
        // rather than resolved.
        if (name == "." || name == "..") return fail("The folder " + path + " is not a plain path.");
        const std::string next = joined(current->path_, name);
        const int descriptor = ::openat(current->descriptor_, name.c_str(), directoryFlags);
        if (descriptor < 0) {
            if (errno == ENOENT) return std::optional<NoFollowDirectory>{};
            if (errno == ELOOP || errno == ENOTDIR)
                return fail("The folder " + next + " is a symbolic link or not a folder; nothing was changed through it.");
            return fail(systemError("could not open " + next));
        }
        // Replaces the parent, which is needed only until openat has run. Taking ownership before
        // the checks below means the new descriptor is closed if they fail.
        current.emplace(NoFollowDirectory(descriptor, next));
        if (::fstat(descriptor, &status) != 0) return fail(systemError("could not examine " + next));
        if (!sealed(status)) return fail("The folder " + next + " can be changed by a user other than root.");
    }
    return current;
}

Result<FolderTree, std::string> NoFollowDirectory::readSealedTree(const std::string& path, const std::string& what) {
    auto top = open(path);
    if (!top) return fail(what + " or a folder above it can be changed by a user other than root.");
    if (!*top) return fail(what + " is missing.");
    TreeReading reading{what, {}};
    VESK_TRY_VOID(readInto((*top)->descriptor_, "", 0, reading));
    return std::move(reading.tree);
}

// A file that is already gone counts as removed.
Result<void, std::string> NoFollowDirectory::removeFile(const std::string& name) const {
    if (::unlinkat(descriptor_, name.c_str(), 0) != 0 && errno != ENOENT)
        return fail(systemError("could not remove " + joined(path_, name)));
    return {};
}

Result<void, std::string> NoFollowDirectory::removeTree(const std::string& name) const {
    struct stat status {};
    if (::fstatat(descriptor_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return fail(systemError("could not remove " + joined(path_, name)));
    }
    // A link or file in the tree's place is removed itself, never followed.
    if (!S_ISDIR(status.st_mode)) return removeFile(name);
    {
        Descriptor tree(::openat(descriptor_, name.c_str(), directoryFlags));
        if (tree.value < 0) return fail(systemError("could not remove " + joined(path_, name)));
        VESK_TRY_VOID(removeContents(tree.value, joined(path_, name), 0));
    }
    // The descriptor on the tree is closed by the block above before its now empty folder is
    // removed from the parent.
    if (::unlinkat(descriptor_, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return fail(systemError("could not remove " + joined(path_, name)));
    return {};
}

// The kernel refuses to remove a folder that still has contents, so no separate check is needed;
// that refusal is expected and the result is ignored.
void NoFollowDirectory::removeIfEmpty(const std::string& name) const { ::unlinkat(descriptor_, name.c_str(), AT_REMOVEDIR); }

// Clears what an interrupted replaceTree left behind, such as ".tool.<uuid>.new" for "tool".
// Failures are ignored. The staging folder of a replaceTree still running for the same name
// matches as well, so the two must not overlap.
void NoFollowDirectory::removeLeftoversOf(const std::string& name) const {
    auto names = namesIn(descriptor_, path_);
    if (!names) return;
    const std::string prefix = "." + name + ".";
    for (const std::string& entry : *names)
        if (entry.starts_with(prefix) && (entry.ends_with(".new") || entry.ends_with(".old"))) (void)removeTree(entry);
}

Result<void, std::string> NoFollowDirectory::replaceTree(const std::string& name, const FolderTree& tree) const {
    // A sibling name in the same folder lets the later rename stay within one parent, and the
    // random part avoids clashes with earlier leftovers.
    const std::string unique = "." + name + "." + randomUuidString(UuidCase::lower);
    const std::string staging = unique + ".new";
    if (::mkdirat(descriptor_, staging.c_str(), 0700) != 0) return fail(systemError("could not create " + joined(path_, staging)));
    // Runs as a lambda so that every outcome closes the staging descriptor before the folder is
    // renamed or removed.
    auto written = [&]() -> Result<void, std::string> {
        Descriptor folder(::openat(descriptor_, staging.c_str(), directoryFlags));
        if (folder.value < 0) return fail(systemError("could not open " + joined(path_, staging)));
        return writeTree(folder.value, joined(path_, staging), tree);
    }();
    if (!written) {
        (void)removeTree(staging);
        return written;
    }
    // The new tree takes the name in one step; the earlier one, now under
    // the temporary name, goes after it.
    std::string earlier = staging;
    // An exchange needs both names to exist. After it, the staging name holds the earlier tree,
    // which is why `earlier` starts out equal to `staging`.
    if (::renameat2(descriptor_, staging.c_str(), descriptor_, name.c_str(), RENAME_EXCHANGE) != 0) {
        const int exchange = errno;
        earlier = unique + ".old";
        // ENOENT means there was nothing to exchange with, as on a first installation. The plain
        // rename below is then enough, and removing the absent ".old" name later succeeds.
        bool placed = exchange == ENOENT;
        // A file system that cannot exchange: the earlier tree is moved aside first.
        if (exchange == EINVAL)
            placed = ::renameat(descriptor_, name.c_str(), descriptor_, earlier.c_str()) == 0 || errno == ENOENT;
        // RENAME_NOREPLACE makes the rename fail if something has appeared under the name in the
        // meantime, instead of overwriting it.
        if (!placed || ::renameat2(descriptor_, staging.c_str(), descriptor_, name.c_str(), RENAME_NOREPLACE) != 0) {
            if (placed == false && exchange != EINVAL) errno = exchange;
            const std::string error = systemError("could not place " + joined(path_, name));
            (void)removeTree(staging);
            return fail(error);
        }
    }
    // The new tree is already in place here, so an error means only that the earlier one could not
    // be fully removed.
    VESK_TRY_VOID(removeTree(earlier));
    ::fsync(descriptor_);
    return {};
}

}  // namespace vesk

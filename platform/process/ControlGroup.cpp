/*
 * Finds the cgroup v2 mount, makes and opens groups in it, lists and kills their processes, and
 * writes their interface files. A ControlGroup owns an open descriptor of its directory, and
 * reading, killing and writing go through that descriptor; removing the group itself goes by its
 * path. Listing and removal walk the groups below recursively, up to a fixed depth. A group has to
 * be empty of processes before it can be removed, so killAll comes before remove. Setting a
 * processor bound needs the controller enabled in the group above first.
 */
#include "platform/process/ControlGroup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "VeskCore/foundations/BoundedFileReader.hpp"

namespace vesk {

namespace {

// The unified hierarchy's file system (CGROUP2_SUPER_MAGIC).
constexpr long unifiedHierarchyMagic = 0x63677270;
// A group below a session's group is a session's own doing; so deep, no further.
constexpr int maximumDepth = 8;

// A failed fstatfs counts as "not a group", so callers then report ENOTSUP.
bool inUnifiedHierarchy(int descriptor) {
    struct statfs status {};
    return ::fstatfs(descriptor, &status) == 0 && status.f_type == unifiedHierarchyMagic;
}

// A mount point as /proc/self/mountinfo writes it: blanks, tabs, newlines
// and backslashes as three octal digits after a backslash.
std::string unescaped(std::string_view field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // With "/mnt/a\040b" the digits 040 are octal for 32, a blank, and the result is "/mnt/a
        // b". A backslash without three octal digits after it is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits(field.substr(i + 1, 3));
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                text.push_back(static_cast<char>(std::strtol(digits.c_str(), nullptr, 8)));
                i += 3;
                continue;
            }
        }
        text.push_back(field[i]);
    }
    return text;
}

// The pieces of `text` between `separator`s, empty ones left out.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        // At the last piece find gives npos, which is cut to the text's length; start then lies
        // past the end and the loop stops. The pieces point into `text`, which must outlive them.
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Appends the processes of `group` and of the groups below it to `found`. `readable` is only ever
// set to false here, so one failure anywhere in the walk still shows at the end; the caller starts
// it as true.
void addProcesses(int group, int depth, std::vector<pid_t>& found, bool& readable) {
    auto procs = BoundedFileReader::read(group, "cgroup.procs", 1u << 22);
    if (!procs) {
        readable = false;
        return;
    }
    // The copy gives strtol the terminating zero a view lacks. Dropping 0 matters: killAll passes
    // these numbers to ::kill, where 0 would mean the caller's own process group.
    for (std::string_view line : split(procs->asText(), '\n'))
        if (const long pid = std::strtol(std::string(line).c_str(), nullptr, 10); pid > 0) found.push_back(static_cast<pid_t>(pid));
    if (depth >= maximumDepth) return;
    // A fresh open of the directory, because fdopendir takes over its descriptor and closedir
    // closes it; `group` must stay open for the openat calls below.
    const int listing = ::openat(group, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* children = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (children == nullptr) {
        // A failed fdopendir leaves the descriptor with the caller.
        if (listing >= 0) ::close(listing);
        readable = false;
        return;
    }
    while (const dirent* entry = ::readdir(children)) {
        const std::string name = entry->d_name;
        // The directories inside a group are its child groups; the other entries are interface
        // files.
        if (entry->d_type != DT_DIR || name == "." || name == "..") continue;
        const int child = ::openat(group, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            // Removed since it was listed: nothing runs in it.
            if (errno != ENOENT) readable = false;
            continue;
        }
        addProcesses(child, depth + 1, found, readable);
        ::close(child);
    }
    ::closedir(children);
}

// Removes the groups below `group`, deepest first, since the kernel refuses to remove a group that
// still has children. `group` itself is left to the caller.
bool removeBelow(int group, int depth) {
    // Depth 0 is the group remove() was called on; a group nested more than eight levels below it
    // makes the removal fail instead of being entered.
    if (depth > maximumDepth) return false;
    const int listing = ::openat(group, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* children = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (children == nullptr) {
        if (listing >= 0) ::close(listing);
        return false;
    }
    bool removed = true;
    while (const dirent* entry = ::readdir(children)) {
        const std::string name = entry->d_name;
        if (entry->d_type != DT_DIR || name == "." || name == "..") continue;
        const int child = ::openat(group, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A child skipped here that still exists makes the removal of its parent fail later, so
        // the failure is not lost.
        if (child < 0) continue;
        // The recursive call stands first so that it still runs after an earlier child has failed.
        removed = removeBelow(child, depth + 1) && removed;
        ::close(child);
        // A group somebody else removed meanwhile is gone, which is what was wanted.
        if (::unlinkat(group, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) removed = false;
    }
    ::closedir(children);
    return removed;
}

}  // namespace

std::optional<std::string> ControlGroup::hierarchyRoot() {
    auto mounts = BoundedFileReader::read(AT_FDCWD, "/proc/self/mountinfo", 1u << 22);
    if (!mounts) return std::nullopt;
    for (std::string_view line : split(mounts->asText(), '\n')) {
        // "ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [TAGS...] - TYPE SOURCE OPTIONS"
        const std::vector<std::string_view> fields = split(line, ' ');
        const auto separator = std::find(fields.begin(), fields.end(), "-");
        // The number of tags varies, so the type is looked for after the lone "-" and not at a
        // fixed place. The mount point comes before the tags and is the fifth field in each line.
        if (fields.size() < 5 || separator == fields.end() || separator + 1 == fields.end()) continue;
        if (*(separator + 1) == "cgroup2") return unescaped(fields[4]);
    }
    return std::nullopt;
}

std::optional<std::string> ControlGroup::ownGroup() {
    const std::optional<std::string> root = hierarchyRoot();
    if (!root) return std::nullopt;
    auto groups = BoundedFileReader::read(AT_FDCWD, "/proc/self/cgroup", 65536);
    if (!groups) return std::nullopt;
    for (std::string_view line : split(groups->asText(), '\n')) {
        // The unified hierarchy's line has the number 0 and no controller names; older hierarchies
        // have lines of their own.
        if (!line.starts_with("0::/")) continue;
        const std::string_view path = line.substr(3);
        // "0::/a/b" gives "/a/b", which under "/sys/fs/cgroup" becomes "/sys/fs/cgroup/a/b". For
        // "/" the mount point is returned alone, without a trailing slash.
        return path == "/" ? *root : *root + std::string(path);
    }
    return std::nullopt;
}

Result<ControlGroup, int> ControlGroup::create(const std::string& parent, const std::string& name, FileCalls& calls) {
    // The name must be a single path component, so that the new group lies directly in `parent`.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return fail(EINVAL);
    const int parentDescriptor = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentDescriptor < 0) return fail(errno);
    // Checked before mkdirat, so that no plain directory is made in some other file system.
    if (!inUnifiedHierarchy(parentDescriptor)) {
        ::close(parentDescriptor);
        return fail(ENOTSUP);
    }
    if (::mkdirat(parentDescriptor, name.c_str(), 0755) != 0) {
        // Kept before close, which may overwrite errno.
        const int error = errno;
        ::close(parentDescriptor);
        return fail(error);
    }
    const int descriptor = ::openat(parentDescriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(parentDescriptor);
    if (descriptor < 0) return fail(error);
    return ControlGroup(parent + "/" + name, descriptor, calls);
}

Result<ControlGroup, int> ControlGroup::open(const std::string& path, FileCalls& calls) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return fail(errno);
    if (!inUnifiedHierarchy(descriptor)) {
        ::close(descriptor);
        return fail(ENOTSUP);
    }
    return ControlGroup(path, descriptor, calls);
}

ControlGroup::ControlGroup(ControlGroup&& other) noexcept
    : path_(std::move(other.path_)), descriptor_(other.descriptor_), calls_(other.calls_) {
    // With -1 the moved-from object's destructor closes nothing, and the descriptor keeps a single
    // owner.
    other.descriptor_ = -1;
}

ControlGroup& ControlGroup::operator=(ControlGroup&& other) noexcept {
    // Moving onto itself would otherwise close the descriptor it goes on using.
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        path_ = std::move(other.path_);
        descriptor_ = other.descriptor_;
        calls_ = other.calls_;
        other.descriptor_ = -1;
    }
    return *this;
}

ControlGroup::~ControlGroup() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::optional<std::vector<pid_t>> ControlGroup::processes() const {
    std::vector<pid_t> found;
    bool readable = true;
    addProcesses(descriptor_, 0, found, readable);
    // A partial list is withheld, so that callers such as killAll cannot take "could not look" for
    // "empty".
    if (!readable) return std::nullopt;
    // A process that changes groups during the walk can be met twice; unique drops only
    // neighbours, hence the sort first.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

bool ControlGroup::killAll(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The local name hides the system call, which is why the loop below writes ::kill.
    const int kill = ::openat(descriptor_, "cgroup.kill", O_WRONLY | O_CLOEXEC);
    // The kernel kills the whole group at once, forks in flight included.
    const bool killed = kill >= 0 && ::write(kill, "1", 1) == 1;
    if (kill >= 0) ::close(kill);
    while (true) {
        // The look comes before the deadline check, so even a limit of 0 returns true for a group
        // already empty. An unreadable group is tried again until the limit.
        const std::optional<std::vector<pid_t>> left = processes();
        if (left && left->empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Without cgroup.kill (kernels before 5.14), each process in turn,
        // again each round, so that one forked meanwhile goes too.
        if (!killed && left)
            for (pid_t pid : *left) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool ControlGroup::offers(std::string_view controller) const {
    auto controllers = BoundedFileReader::read(descriptor_, "cgroup.controllers", 65536);
    if (!controllers) return false;
    // Whole names are compared: "cpu" does not match in "cpuset io memory".
    for (std::string_view line : split(controllers->asText(), '\n'))
        for (std::string_view name : split(line, ' '))
            if (name == controller) return true;
    return false;
}

// Writes `text` to the group's interface file `name` in one write, as the
// kernel takes such a file; the system error number when it refuses.
Result<void, int> ControlGroup::writeInterface(const char* name, std::string_view text) const {
    const int file = calls_->openat(descriptor_, name, O_WRONLY | O_CLOEXEC, 0);
    if (file < 0) return fail(errno);
    const ssize_t written = calls_->write(file, text.data(), text.size());
    const int error = errno;
    calls_->close(file);
    if (written < 0) return fail(error);
    // The rest is not sent after a short write, since the kernel would take it as a separate
    // request.
    if (static_cast<std::size_t>(written) != text.size()) return fail(EIO);
    return {};
}

Result<void, int> ControlGroup::enableBelow(std::string_view controller) const {
    return writeInterface("cgroup.subtree_control", "+" + std::string(controller));
}

Result<void, int> ControlGroup::boundCPU(std::chrono::microseconds quota, std::chrono::microseconds period) const {
    // 50 ms in every 100 ms is written as "50000 100000", half of one processor; a quota above the
    // period allows more than one.
    return writeInterface("cpu.max", std::to_string(quota.count()) + " " + std::to_string(period.count()));
}

// The kernel reads 0 as the process that does the writing.
Result<void, int> ControlGroup::enter() const { return writeInterface("cgroup.procs", "0"); }

bool ControlGroup::remove() const {
    if (!removeBelow(descriptor_, 0)) return false;
    // Fails while processes remain in the group, as nothing is killed here.
    return ::rmdir(path_.c_str()) == 0 || errno == ENOENT;
}

}  // namespace vesk

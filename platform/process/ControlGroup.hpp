#pragma once
// A control group of the kernel's unified (cgroup v2) hierarchy, as the
// helper keeps one for each session: a process started in it, and every
// process that one starts, stays in it whatever it does to its process
// group, its session or its parent; only a process allowed to write the
// groups' files (root) moves one out. So the group names every process of a
// session, and ends them all at once.
//
// The hierarchy is found where it is mounted (/sys/fs/cgroup on a machine
// with the unified layout, /sys/fs/cgroup/unified on one with the hybrid
// layout), never assumed. Nothing here enables a controller: a group is only
// a set of processes, which is all the helper asks of it.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Result.hpp"

namespace vesk {

class ControlGroup {
public:
    // Where the unified hierarchy is mounted, from /proc/self/mountinfo; nothing without one.
    static std::optional<std::string> hierarchyRoot();
    // The calling process's own group (its path in /proc/self/cgroup under the mount).
    static std::optional<std::string> ownGroup();
    // Makes the group `name` in the group at `parent` (mode 0755) and opens
    // it; fails with the system error number (EEXIST when it exists, ENOTSUP
    // when `parent` is not a group of the unified hierarchy).
    static Result<ControlGroup, int> create(const std::string& parent, const std::string& name);
    // Opens the group at `path` (ENOENT when there is none, ENOTSUP when the
    // directory is no group of the unified hierarchy).
    static Result<ControlGroup, int> open(const std::string& path);

    ControlGroup(ControlGroup&& other) noexcept;
    ControlGroup& operator=(ControlGroup&& other) noexcept;
    ControlGroup(const ControlGroup&) = delete;
    ControlGroup& operator=(const ControlGroup&) = delete;
    ~ControlGroup();

    const std::string& path() const { return path_; }
    // The group's directory, open: what a child is started into.
    int descriptor() const { return descriptor_; }
    // The processes in it and in the groups below it, ascending; nothing when unreadable.
    std::optional<std::vector<pid_t>> processes() const;
    // Kills every process in it and below (all at once where the kernel
    // offers cgroup.kill, one by one until none is left where not), then
    // waits at most `limit` for them to be gone; true when none is left.
    bool killAll(std::chrono::milliseconds limit) const;
    // Removes the group and the empty groups below it; true when it is gone.
    bool remove() const;

private:
    ControlGroup(std::string path, int descriptor) : path_(std::move(path)), descriptor_(descriptor) {}
    std::string path_;
    int descriptor_ = -1;
};

}  // namespace vesk

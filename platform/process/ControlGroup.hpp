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
// layout), never assumed. A group is a set of processes first; where the
// machine offers a group the cpu controller (on the hybrid layout it belongs
// to the older hierarchies, and the unified one offers it to none), its
// processes' processor time can be bounded as well.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/FileCalls.hpp"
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
    static Result<ControlGroup, int> create(const std::string& parent, const std::string& name,
                                            FileCalls& calls = systemFileCalls());
    // Opens the group at `path` (ENOENT when there is none, ENOTSUP when the
    // directory is no group of the unified hierarchy).
    static Result<ControlGroup, int> open(const std::string& path, FileCalls& calls = systemFileCalls());

    ControlGroup(ControlGroup&& other) noexcept;
    ControlGroup& operator=(ControlGroup&& other) noexcept;
    ControlGroup(const ControlGroup&) = delete;
    ControlGroup& operator=(const ControlGroup&) = delete;
    ~ControlGroup();

    const std::string& path() const { return path_; }
    // The seam the group's interface files are written through.
    FileCalls& fileCalls() const { return *calls_; }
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

    // Whether the processes in the group may be put under `controller`
    // (cgroup.controllers names it); false when unreadable.
    bool offers(std::string_view controller) const;
    // Makes `controller` available to the groups below this one (its
    // cgroup.subtree_control); fails with the system error number: ENOENT
    // when the group itself is not offered it, EBUSY where processes of the
    // group itself keep it from handing the controller on (the kernel keeps
    // a group's own processes from competing with the groups below it).
    Result<void, int> enableBelow(std::string_view controller) const;
    // Lets the processes in the group, and below it, together have `quota`
    // of processor time in every `period` at most (cpu.max); ENOENT when the
    // group has no cpu controller.
    Result<void, int> boundCPU(std::chrono::microseconds quota, std::chrono::microseconds period) const;
    // Moves the calling process, all its threads, into the group.
    Result<void, int> enter() const;

private:
    ControlGroup(std::string path, int descriptor, FileCalls& calls)
        : path_(std::move(path)), descriptor_(descriptor), calls_(&calls) {}
    Result<void, int> writeInterface(const char* name, std::string_view text) const;
    std::string path_;
    int descriptor_ = -1;
    FileCalls* calls_;
};

}  // namespace vesk

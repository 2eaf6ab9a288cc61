/*
 * Makes a controller usable by the groups below a parent, first by moving the calling process out
 * of that parent if it blocks the way, then per session by handing the controller on and writing
 * the CPU quota. A controller that cannot be had is reported as an error number in the value, so
 * that the caller can go on without it.
 */
#include "helper/session/SessionControlGroups.hpp"

#include <cerrno>

namespace vesk::SessionControlGroups {

Result<bool, int> makeRoomBelow(const std::string& parent, std::string_view controller, FileCalls& calls) {
    auto group = ControlGroup::open(parent, calls);
    if (!group) return false;
    auto enabled = group->enableBelow(controller);
    if (enabled || enabled.error() != EBUSY) return false;
    const std::string name(helperGroupName);
    auto own = ControlGroup::create(parent, name, calls);
    if (!own && own.error() == EEXIST) own = ControlGroup::open(parent + "/" + name, calls);
    if (!own) return fail(own.error());
    if (auto moved = own->enter(); !moved) return fail(moved.error());
    // Must follow enter(): the kernel keeps answering EBUSY while a process lives in the parent,
    // including one other than the caller.
    if (enabled = group->enableBelow(controller); !enabled) return fail(enabled.error());
    return true;
}

int handOn(const std::string& parent, const ControlGroup& group, std::string_view controller) {
    if (group.offers(controller)) return 0;
    auto above = ControlGroup::open(parent, group.fileCalls());
    if (!above) return above.error();
    if (auto enabled = above->enableBelow(controller); !enabled) return enabled.error();
    return 0;
}

Result<int, int> boundProcessorTime(const std::string& parent, const ControlGroup& group) {
    if (const int unavailable = handOn(parent, group, "cpu"); unavailable != 0) return unavailable;
    auto bounded = group.boundCPU(sessionCPUQuota, sessionCPUPeriod);
    // ENOENT means the group has no file to take the quota, so it becomes a value; another error,
    // such as EIO, is a real failure.
    if (!bounded && bounded.error() != ENOENT) return fail(bounded.error());
    return bounded ? 0 : ENOENT;
}

}  // namespace vesk::SessionControlGroups

#pragma once
// The helper's control groups: each session's processes in a group of its
// own, made in the helper's group (under systemd, the part of the tree its
// service is delegated), and the controllers the helper hands on to them
// (cpu, which bounds a session's processor time).
//
// The kernel hands a controller on only from a group in which no process
// lives: a group's own processes would compete with the groups below it. A
// helper that lives in the group where its sessions make theirs is refused
// (EBUSY), and moves into a group of its own beside theirs ("helper"), as a
// delegated service does. Where the machine offers the group no such
// controller at all (the hybrid layout keeps cpu in its older hierarchies),
// nothing moves.

#include <chrono>
#include <string>
#include <string_view>

#include "VeskCore/foundations/FileCalls.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "platform/process/ControlGroup.hpp"

namespace vesk::SessionControlGroups {

// The group below its own that the helper moves into.
inline constexpr std::string_view helperGroupName = "helper";

// Every process of a session together gets one processor's time at most (a
// quota of 100 ms in each 100 ms period). What a session does, the gate
// answering one phone's lookups, the DHCP server and a capture of a USB link,
// takes a small part of that; what a phone can make the gate do beyond it
// (a flood of datagrams from every address of its subnet took more than two
// processors) then waits, and the rest of the computer, the operator's
// console and this helper among it, keeps at least the other processor of
// a two-processor machine.
inline constexpr std::chrono::microseconds sessionCPUQuota{100'000};
inline constexpr std::chrono::microseconds sessionCPUPeriod{100'000};

// The helper's step at its start: makes `controller` available to the
// groups made in `parent`, the calling process's own group. Where the
// kernel refuses it because processes live in `parent` (EBUSY), moves the
// calling process, all its threads, into `parent`/helper (made, or found
// from an earlier start) and enables it again. True when it moved; false
// when nothing had to move (the controller handed on in place, or refused
// for another reason, which each session's own step then meets and its log
// says); fails with the system error number of the move or of the enable
// after it.
Result<bool, int> makeRoomBelow(const std::string& parent, std::string_view controller, FileCalls& calls = systemFileCalls());

// Puts the session's group `group`, made in `parent`, under `controller`
// (enabled in `parent` where the group is not offered it yet): 0 once the
// group has it; else the system's reason why the machine offers it none.
int handOn(const std::string& parent, const ControlGroup& group, std::string_view controller);

// Puts the session's group `group`, made in `parent`, under the session's
// bound on processor time: 0 once it holds; else the system's reason why the
// machine offers the group no cpu controller (the hybrid layout keeps it in
// its older hierarchies; a service manager may not delegate it; a process in
// `parent` itself keeps it from the groups below). The session then runs
// without the bound, which its log says: the bound keeps a phone's flood
// from slowing the computer, while the phone's path, its policy and the
// records hold without it, and refusing every session on such a machine
// would trade the tool for that. Fails only where the controller is there
// and the bound still cannot be set, like a group that cannot be made.
Result<int, int> boundProcessorTime(const std::string& parent, const ControlGroup& group);

}  // namespace vesk::SessionControlGroups

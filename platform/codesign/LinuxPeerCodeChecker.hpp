#pragma once
// The code-signing check on Linux, where no signature exists to verify. The
// process's executable (/proc/<pid>/exe) must be "<name>.app/Contents/MacOS/
// <file>"; the bundle's Contents/Info.plist must give, as CFBundleIdentifier,
// the identifier that the requirement names; and the executable, the
// Info.plist, the bundle and every directory above it up to "/" must be owned
// by root and writable by no group or other user, so that only root could
// have put that code there (the stand-in for a sealed signature, and for the
// anchor and certificate clauses, which have no meaning here). The path
// checks come first: a bundle that is not sealed is refused before its
// Info.plist is read.
//
// A process id can be recycled: the process is read through one open
// /proc/<pid> directory, which the connection's process descriptor shows to
// be the connecting process's (where the kernel gives one), and whose start
// time is read before the checks and again after them.
//
// A process can exec another program after it connected. Given the
// connection's inode, the process must hold its end of the connection itself,
// and only through descriptors that close on exec, so that the code running
// now is the code that connected; and while the connection lives, the watch
// compares the exec-sensitive fields of /proc/<pid>/stat (start time, the
// code, stack, data, argument and environment bounds) and the executable's
// identity with those the check saw. A process under a seccomp filter is
// refused, at the check and on every request: a filter's supervisor can hand
// the process a socket that the supervisor holds as well, and write on it
// itself. No check here ties what arrives on the socket to code: code
// injected into the checked process (a debugger, a preloaded library) writes
// as that process does.
//
// The check is bounded: a process with more open descriptors than a console
// ever holds is refused without reading them, and one whose check runs past
// the deadline it was given is refused.

#include "platform/codesign/PeerCodeChecker.hpp"

namespace vesk {

class LinuxPeerCodeChecker final : public PeerCodeChecker {
public:
    explicit LinuxPeerCodeChecker(std::string procRoot = "/proc") : procRoot_(std::move(procRoot)) {}
    Result<VerifiedPeerCode, PeerCodeError> check(const PeerProcess& peer, const CodeRequirement& requirement) override;

private:
    std::string procRoot_;
};

}  // namespace vesk

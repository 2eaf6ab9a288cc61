#pragma once
// Whether a process is one of the session's own, so that recovery signals
// nothing else, and what it was started with.

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class SessionProcessReader {
public:
    // Who the process must run as: root, or anyone (a service that dropped
    // its privileges, known by the process id the session recorded).
    enum class Owner { root, anyUser };

    virtual ~SessionProcessReader() = default;
    // True when `pid` is a live (not zombie) process of `owner` whose
    // executable file is named `executableName` and lies where only root
    // could put it.
    virtual bool isOwnedSessionProcess(pid_t pid, std::string_view executableName, Owner owner) = 0;
    // The process's arguments, its program name first; empty when unreadable.
    virtual std::vector<std::string> arguments(pid_t pid) = 0;
    // The path of the file the process runs; empty when unreadable.
    virtual std::string executable(pid_t pid) = 0;
};

using SessionProcessReaderPtr = std::shared_ptr<SessionProcessReader>;

}  // namespace vesk

#pragma once
// What the session runtime asks of the machine beyond its tools: the local
// network it pins for a built-in local-network session, and whether a process
// is one of the session's own (so recovery signals nothing else).

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract-runtime/OperatorLocalRouteBinding.hpp"

namespace vesk {

// The private (RFC 1918) resolvers and routes of the Mac, as observed now.
class RuntimeNetworkProbe {
public:
    virtual ~RuntimeNetworkProbe() = default;
    virtual std::vector<std::string> privateRFC1918Resolvers() = 0;
    virtual std::vector<OperatorLocalRouteBinding> privateRFC1918RouteBindings(const std::string& excludingInterface) = 0;
};

// Sees no private resolver and no private route: a built-in local-network
// session is refused, and no other session is watched for either.
class NoPrivateNetworkProbe final : public RuntimeNetworkProbe {
public:
    std::vector<std::string> privateRFC1918Resolvers() override { return {}; }
    std::vector<OperatorLocalRouteBinding> privateRFC1918RouteBindings(const std::string&) override { return {}; }
};

class SessionProcessInspector {
public:
    // Who the process must run as: root, or anyone (a service that dropped
    // its privileges, known by the process id the session recorded).
    enum class Owner { root, anyUser };

    virtual ~SessionProcessInspector() = default;
    // True when `pid` is a live (not zombie) process of `owner` whose
    // executable file is named `executableName` and lies where only root
    // could put it.
    virtual bool isOwnedSessionProcess(pid_t pid, std::string_view executableName, Owner owner) = 0;
    // The process's arguments, its program name first; empty when unreadable.
    virtual std::vector<std::string> arguments(pid_t pid) = 0;
};

// Reads /proc/<pid>/status, /proc/<pid>/exe and /proc/<pid>/cmdline under `procRoot`.
class ProcSessionProcessInspector final : public SessionProcessInspector {
public:
    explicit ProcSessionProcessInspector(std::string procRoot = "/proc") : procRoot_(std::move(procRoot)) {}
    bool isOwnedSessionProcess(pid_t pid, std::string_view executableName, Owner owner) override;
    std::vector<std::string> arguments(pid_t pid) override;

private:
    std::string procRoot_;
};

using RuntimeNetworkProbePtr = std::shared_ptr<RuntimeNetworkProbe>;
using SessionProcessInspectorPtr = std::shared_ptr<SessionProcessInspector>;

}  // namespace vesk

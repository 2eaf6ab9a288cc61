#pragma once
// The session process inspector of Linux, over the process file system.

#include <string>

#include "helper/session/SessionProcessInspector.hpp"

namespace vesk {

// Reads /proc/<pid>/status, /proc/<pid>/exe and /proc/<pid>/cmdline under `procRoot`.
class ProcSessionProcessInspector final : public SessionProcessInspector {
public:
    explicit ProcSessionProcessInspector(std::string procRoot = "/proc") : procRoot_(std::move(procRoot)) {}
    bool isOwnedSessionProcess(pid_t pid, std::string_view executableName, Owner owner) override;
    std::vector<std::string> arguments(pid_t pid) override;

private:
    std::string procRoot_;
};

}  // namespace vesk

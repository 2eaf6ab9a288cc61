#pragma once
// The session process reader of Linux, over the process file system.

#include <string>

#include "helper/session/SessionProcessReader.hpp"

namespace vesk {

// Reads /proc/<pid>/status, /proc/<pid>/exe and /proc/<pid>/cmdline under `procRoot`.
class ProcSessionProcessReader final : public SessionProcessReader {
public:
    explicit ProcSessionProcessReader(std::string procRoot = "/proc") : procRoot_(std::move(procRoot)) {}
    bool isOwnedSessionProcess(pid_t pid, std::string_view executableName, Owner owner) override;
    std::vector<std::string> arguments(pid_t pid) override;
    std::string executable(pid_t pid) override;

private:
    std::string procRoot_;
};

}  // namespace vesk

#pragma once
// Test-only: which processes of a process group still run, read from /proc.
// A killed process that only waits to be reaped counts as gone.

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::testing {

inline std::vector<pid_t> runningInGroup(pid_t group) {
    std::vector<pid_t> members;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
        if (pid <= 0) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        if (close == std::string::npos || close + 2 > text.size()) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        pid_t parent = 0, pgrp = 0;
        fields >> state >> parent >> pgrp;
        if (pgrp == group && state != "Z" && state != "X") members.push_back(pid);
    }
    return members;
}

// Gives killed processes up to two seconds to end; what of the group still runs then.
inline std::vector<pid_t> runningInGroupAfterAWhile(pid_t group) {
    for (int i = 0; i < 200 && !runningInGroup(group).empty(); ++i) ::usleep(10000);
    return runningInGroup(group);
}

}  // namespace vesk::testing

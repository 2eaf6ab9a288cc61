#pragma once
// The one way the helper runs a system tool: an absolute path, a literal
// argument vector, no shell, and everything the tool printed as text.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

// What one tool run left behind.
struct CommandResult {
    // The exit status, or the number of the signal that ended the tool; -1
    // when the tool could not be started or was stopped at the time limit.
    std::int32_t status = -1;
    // Standard output and standard error interleaved as they reached one pipe,
    // decoded as UTF-8 with U+FFFD for invalid bytes; for a tool that did not
    // run, why.
    std::string output;
    bool operator==(const CommandResult&) const = default;
};

class ToolRunner {
public:
    virtual ~ToolRunner() = default;
    // Runs the tool and returns when it has ended (or could not start); never throws.
    virtual CommandResult run(const std::string& executable, const std::vector<std::string>& arguments) = 0;
};

using ToolRunnerPtr = std::shared_ptr<ToolRunner>;

}  // namespace vesk

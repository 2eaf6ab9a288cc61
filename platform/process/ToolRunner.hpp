#pragma once
// The one way the system runs a system tool: an absolute path, a literal
// argument vector, no shell. `run` returns everything the tool printed as
// text; `runStreaming` hands a tool's binary standard output to the caller as
// it arrives, capped, in a fixed environment.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "VeskCore/foundations/Enum.hpp"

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

// A tool whose standard output is data (an archive member, say) rather than
// a message: possibly large and binary, so it is streamed and capped.
struct StreamedToolRun {
    std::string executable;
    std::vector<std::string> arguments;
    // The tool's whole environment: nothing of the caller's is inherited.
    std::map<std::string, std::string> environment;
    std::chrono::milliseconds timeLimit{std::chrono::minutes(2)};
    // Standard output beyond this many bytes stops the tool.
    std::uint64_t maximumOutputBytes = 0;
};

VESK_ENUM(StreamedToolEnd,
          exited,               // the tool ended by itself; see the status
          notStarted,           // it could not be started
          timedOut,             // still running or still holding its output at the time limit
          outputLimitExceeded,  // it printed more than the cap
          stoppedByConsumer)    // the consumer refused a piece of output

struct StreamedToolResult {
    StreamedToolEnd end = StreamedToolEnd::notStarted;
    std::int32_t exitStatus = -1;  // when exited by itself: its exit status, -1 when a signal ended it
    std::int32_t signal = 0;       // when exited by itself: the signal that ended it, else 0
    std::uint64_t outputBytes = 0; // standard output read, the refused piece included

    bool succeeded() const { return end == StreamedToolEnd::exited && exitStatus == 0; }
    bool operator==(const StreamedToolResult&) const = default;
};

// Receives each piece of standard output in order; returning false stops the tool.
using ToolOutputConsumer = std::function<bool(std::span<const std::uint8_t>)>;

class ToolRunner {
public:
    virtual ~ToolRunner() = default;
    // Runs the tool and returns when it has ended (or could not start); never throws.
    virtual CommandResult run(const std::string& executable, const std::vector<std::string>& arguments) = 0;
    // Runs the tool with standard input and standard error on the null device
    // and its standard output fed to `consume`; returns once the tool and
    // everything of its process group have ended. A runner that cannot stream
    // reports every such run as not started. Never throws.
    virtual StreamedToolResult runStreaming(const StreamedToolRun& run, const ToolOutputConsumer& consume) {
        (void)run;
        (void)consume;
        return {};
    }
};

using ToolRunnerPtr = std::shared_ptr<ToolRunner>;

}  // namespace vesk

#pragma once
// Test fake of the tool runner: replays recorded results in order and records
// every call. A call after the recording is used up gets a "not started" result.
// A streamed run replays the next result too: its output as the tool's
// standard output (in one piece, under the run's cap), its status as the exit
// status, and a status of -1 as a tool that could not start.

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "platform/process/ToolRunner.hpp"

namespace vesk {

class RecordedToolRunner final : public ToolRunner {
public:
    struct Call {
        std::string executable;
        std::vector<std::string> arguments;
        bool operator==(const Call&) const = default;
    };

    RecordedToolRunner() = default;
    explicit RecordedToolRunner(std::vector<CommandResult> recording);

    // Appends one result to the recording.
    void record(CommandResult result);
    CommandResult run(const std::string& executable, const std::vector<std::string>& arguments) override;
    StreamedToolResult runStreaming(const StreamedToolRun& run, const ToolOutputConsumer& consume) override;

    // Every call so far, in order.
    std::vector<Call> calls() const;
    // Recorded results not yet replayed.
    std::size_t remaining() const;

private:
    mutable Mutex mutex_;
    std::deque<CommandResult> recording_ VESK_GUARDED_BY(mutex_);
    std::vector<Call> calls_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk

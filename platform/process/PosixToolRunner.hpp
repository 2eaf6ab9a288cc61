#pragma once
// The tool runner on a POSIX system: posix_spawn of the given path (never a
// PATH search or a shell) in a process group of its own, with an empty signal
// mask and every signal at its default disposition, and no descriptor of the
// caller inherited but the ones below. `run`: standard output and standard
// error on one close-on-exec pipe, and the caller's environment, working
// directory and standard input inherited unchanged. `runStreaming`: standard
// output alone on the pipe, standard input and standard error on the null
// device, the run's own environment, and every process left in the tool's
// group killed once the tool has ended, so no helper it started (a
// decompressor, say) outlives it.
//
// Every run is bounded: callers hold the session runtime's lock around tool
// runs, so one hung tool would otherwise block stop and emergency isolation
// for ever. A run still going at the limit has its whole process group
// killed and is reported like a tool that could not run (status -1).

#include <chrono>

#include "platform/process/ToolRunner.hpp"

namespace vesk {

class PosixToolRunner final : public ToolRunner {
public:
    // Generous: the slowest tool the helper runs (an evidence archive) takes seconds.
    static constexpr std::chrono::milliseconds defaultTimeLimit{std::chrono::seconds(120)};

    explicit PosixToolRunner(std::chrono::milliseconds timeLimit = defaultTimeLimit) : timeLimit_(timeLimit) {}

    CommandResult run(const std::string& executable, const std::vector<std::string>& arguments) override;
    // Bounded by the run's own time limit, not the runner's.
    StreamedToolResult runStreaming(const StreamedToolRun& run, const ToolOutputConsumer& consume) override;

private:
    std::chrono::milliseconds timeLimit_;
};

}  // namespace vesk

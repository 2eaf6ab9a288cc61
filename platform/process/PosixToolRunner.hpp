#pragma once
// The tool runner on a POSIX system: posix_spawn of the given path (never a
// PATH search or a shell) in a process group of its own, with an empty signal
// mask and every signal at its default disposition, standard output and
// standard error on one close-on-exec pipe, and no other descriptor of the
// caller inherited. The caller's environment, working directory and standard
// input are inherited unchanged.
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

private:
    std::chrono::milliseconds timeLimit_;
};

}  // namespace vesk

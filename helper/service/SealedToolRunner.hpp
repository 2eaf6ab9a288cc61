#pragma once
// The installed helper runs only files that root alone could have put where
// they are: before each run, the tool and every folder above it must be
// root's and writable by no one else (platform/sealedpath). A tool that a
// user could have changed since it was installed is not run; its run counts
// as a tool that could not be started, which the observation and the
// session's checks already treat as nothing observed.

#include "platform/process/ToolRunner.hpp"

namespace vesk {

class SealedToolRunner final : public ToolRunner {
public:
    explicit SealedToolRunner(ToolRunnerPtr inner) : inner_(std::move(inner)) {}

    CommandResult run(const std::string& executable, const std::vector<std::string>& arguments) override;
    StreamedToolResult runStreaming(const StreamedToolRun& run, const ToolOutputConsumer& consume) override;

    // Why `executable` may not run, or empty when it may.
    static std::string refusal(const std::string& executable);

private:
    ToolRunnerPtr inner_;
};

}  // namespace vesk

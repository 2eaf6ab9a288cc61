/*
 * Puts a check in front of another tool runner: both run methods ask refusal first and reach the
 * inner runner only when it gives an empty string.
 */
#include "helper/service/SealedToolRunner.hpp"

#include "platform/sealedpath/SealedPath.hpp"

namespace vesk {

std::string SealedToolRunner::refusal(const std::string& executable) {
    if (isSealedPathElement(executable, false) && hasSealedAncestors(executable)) return {};
    return "The tool " + executable + " is missing or can be changed by a user other than root; the helper does not run it.";
}

CommandResult SealedToolRunner::run(const std::string& executable, const std::vector<std::string>& arguments) {
    if (std::string refused = refusal(executable); !refused.empty()) return {-1, std::move(refused)};
    return inner_->run(executable, arguments);
}

StreamedToolResult SealedToolRunner::runStreaming(const StreamedToolRun& run, const ToolOutputConsumer& consume) {
    // The reason is dropped here; the default result tells the caller only that the tool was not
    // started.
    if (!refusal(run.executable).empty()) return {};
    return inner_->runStreaming(run, consume);
}

}  // namespace vesk

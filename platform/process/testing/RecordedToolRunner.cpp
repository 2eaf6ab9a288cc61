/*
 * Stands in for running tools by serving queued results: a run logs its call, then takes the
 * oldest result off the queue. A streamed run goes through the plain run and reshapes what it
 * returns, so both kinds share one queue and one call log. One mutex guards both, and the
 * accessors copy or count under it.
 */
#include "platform/process/testing/RecordedToolRunner.hpp"

namespace vesk {

RecordedToolRunner::RecordedToolRunner(std::vector<CommandResult> recording) {
    for (CommandResult& result : recording) recording_.push_back(std::move(result));
}

void RecordedToolRunner::record(CommandResult result) {
    MutexLock lock(mutex_);
    recording_.push_back(std::move(result));
}

CommandResult RecordedToolRunner::run(const std::string& executable, const std::vector<std::string>& arguments) {
    MutexLock lock(mutex_);
    calls_.push_back({executable, arguments});
    // The call is logged before this check, so calls() also shows runs that found the queue empty.
    if (recording_.empty()) return {-1, "no recorded output left for " + executable};
    CommandResult next = std::move(recording_.front());
    recording_.pop_front();
    return next;
}

StreamedToolResult RecordedToolRunner::runStreaming(const StreamedToolRun& run, const ToolOutputConsumer& consume) {
    // The lock is released when run returns, so the consumer below may call back into this object
    // without deadlock.
    const CommandResult next = this->run(run.executable, run.arguments);
    if (next.status == -1) return {};
    const std::uint64_t size = next.output.size();
    // Output of exactly the cap passes; one byte more ends the run before the consumer sees
    // anything, with the result already used up.
    if (size > run.maximumOutputBytes) return {StreamedToolEnd::outputLimitExceeded, -1, 0, size};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(next.output.data());
    if (size > 0 && !consume(std::span<const std::uint8_t>(bytes, next.output.size())))
        return {StreamedToolEnd::stoppedByConsumer, -1, 0, size};
    return {StreamedToolEnd::exited, next.status, 0, size};
}

std::vector<RecordedToolRunner::Call> RecordedToolRunner::calls() const {
    MutexLock lock(mutex_);
    return calls_;
}

std::size_t RecordedToolRunner::remaining() const {
    MutexLock lock(mutex_);
    return recording_.size();
}

}  // namespace vesk

/*
 * Replays prepared results in order, one for each `run`, and logs the calls; one mutex guards both
 * queue and log, so concurrent calls are logged in the order they take results.
 */
#include "platform/process/RecordedToolRunner.hpp"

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
    // Logged before the queue is checked, so a call that finds no result left still shows.
    calls_.push_back({executable, arguments});
    if (recording_.empty()) return {-1, "no recorded output left for " + executable};
    CommandResult next = std::move(recording_.front());
    recording_.pop_front();
    return next;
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

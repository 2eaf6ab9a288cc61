/*
 * Stands in for real event sources by recording them in a shared table instead of watching the
 * system. Starting a source enters its handler and queue there, cancelling removes them, and
 * firing a kind posts the handlers found at that moment. Sources share ownership of the table, so
 * they may outlive their factory.
 */
#include "platform/events/testing/FakeSystemEventSources.hpp"

namespace vesk {

namespace {

class FakeSource final : public SystemEventSource {
public:
    FakeSource(SystemEventKind kind, bool fails, std::shared_ptr<FakeSystemEventSources::State> state)
        : kind_(kind), fails_(fails), state_(std::move(state)) {}
    ~FakeSource() override { cancel(); }

    bool start(DispatchQueue& queue, std::function<void()> onEvent) override {
        MutexLock lock(state_->mutex);
        ++state_->attempts[kind_];
        // Refused starts are already counted above. Since cancel leaves id_ set, a cancelled
        // source cannot start again.
        if (fails_ || id_) return false;
        id_ = state_->nextID++;
        state_->running.emplace(*id_, FakeSystemEventSources::State::Running{kind_, &queue, std::move(onEvent)});
        return true;
    }
    void cancel() override {
        MutexLock lock(state_->mutex);
        // Erasing an absent id does nothing, so the destructor may repeat an earlier cancel.
        if (id_) state_->running.erase(*id_);
    }

private:
    const SystemEventKind kind_;
    const bool fails_;
    const std::shared_ptr<FakeSystemEventSources::State> state_;
    std::optional<int> id_;
};

}  // namespace

SystemEventSourcePtr FakeSystemEventSources::make(SystemEventKind kind) {
    return std::make_unique<FakeSource>(kind, failing_.contains(kind), state_);
}

void FakeSystemEventSources::fire(SystemEventKind kind) {
    // Handlers are copied under the lock but posted after its release, because a handler may
    // itself start or cancel sources, which takes the same mutex.
    std::vector<std::pair<DispatchQueue*, std::function<void()>>> targets;
    {
        MutexLock lock(state_->mutex);
        for (const auto& [id, source] : state_->running)
            if (source.kind == kind) targets.emplace_back(source.queue, source.onEvent);
    }
    for (auto& [queue, onEvent] : targets) queue->async(onEvent);
}

std::map<SystemEventKind, int> FakeSystemEventSources::running() const {
    MutexLock lock(state_->mutex);
    // Kinds with nothing running are absent, not zero: two started and one cancelled gives 1, both
    // cancelled gives no entry.
    std::map<SystemEventKind, int> counts;
    for (const auto& [id, source] : state_->running) ++counts[source.kind];
    return counts;
}

std::map<SystemEventKind, int> FakeSystemEventSources::startsAttempted() const {
    MutexLock lock(state_->mutex);
    return state_->attempts;
}

}  // namespace vesk

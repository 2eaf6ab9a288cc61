#pragma once
// Test fake of the event sources: each kind can be made to fail to start,
// the test fires events of a kind, and it can see which sources still run.

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "platform/events/SystemEventSource.hpp"

namespace vesk {

class FakeSystemEventSources final : public SystemEventSources {
public:
    FakeSystemEventSources() = default;
    explicit FakeSystemEventSources(std::set<SystemEventKind> failing) : failing_(std::move(failing)) {}

    SystemEventSourcePtr make(SystemEventKind kind) override;

    // Queues `onEvent` of every running source of the kind on its queue.
    void fire(SystemEventKind kind);
    // Sources started and not cancelled, per kind.
    std::map<SystemEventKind, int> running() const;
    // Starts attempted, per kind.
    std::map<SystemEventKind, int> startsAttempted() const;

    struct State;

private:
    std::set<SystemEventKind> failing_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct FakeSystemEventSources::State {
    struct Running {
        SystemEventKind kind;
        DispatchQueue* queue;
        std::function<void()> onEvent;
    };
    mutable Mutex mutex;
    std::map<int, Running> running VESK_GUARDED_BY(mutex);
    std::map<SystemEventKind, int> attempts VESK_GUARDED_BY(mutex);
    int nextID VESK_GUARDED_BY(mutex) = 0;
};

}  // namespace vesk

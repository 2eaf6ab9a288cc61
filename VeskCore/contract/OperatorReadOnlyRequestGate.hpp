#pragma once
// A generation counter that tells whether the reply to a read-only request is
// still current: the request takes a ticket with begin(), every action that
// changes state calls invalidate(), and a reply may be applied only while
// accepts(ticket) holds. A plain value without a lock; its owner serialises
// access.

#include <cstdint>

namespace vesk {

class OperatorReadOnlyRequestGate {
public:
    OperatorReadOnlyRequestGate() = default;

    // The ticket of one read-only request: the new, one-higher generation.
    std::int64_t begin() { return ++generation_; }
    // Every ticket handed out so far stops being accepted.
    void invalidate() { ++generation_; }
    // True exactly when `ticket` is the current generation.
    bool accepts(std::int64_t ticket) const { return ticket == generation_; }

private:
    std::int64_t generation_ = 0;
};

}  // namespace vesk

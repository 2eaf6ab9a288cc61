#pragma once
// Test fake of the read-only preflight collector: answers with a snapshot and
// an Internet Sharing reading the test sets, and counts its collections.

#include <atomic>

#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "helper/preflight/PreflightCollector.hpp"

namespace vesk {

class FakePreflightCollector final : public PreflightCollector {
public:
    void setSnapshot(OperatorPreflightSnapshot snapshot) {
        MutexLock lock(mutex_);
        snapshot_ = std::move(snapshot);
    }
    void setInternetSharing(OperatorInternetSharingProbeObservation observation) {
        MutexLock lock(mutex_);
        sharing_ = std::move(observation);
    }
    OperatorPreflightSnapshot collect() override {
        ++collections;
        MutexLock lock(mutex_);
        return snapshot_;
    }
    OperatorInternetSharingProbeObservation internetSharingObservation() override {
        ++sharingReadings;
        MutexLock lock(mutex_);
        return sharing_;
    }

    std::atomic<int> collections{0};
    std::atomic<int> sharingReadings{0};

private:
    Mutex mutex_;
    OperatorPreflightSnapshot snapshot_ VESK_GUARDED_BY(mutex_);
    OperatorInternetSharingProbeObservation sharing_ VESK_GUARDED_BY(mutex_){OperatorInternetSharingState::inactive, std::nullopt};
};

}  // namespace vesk

#pragma once
// The read-only observation of the machine that the dispatcher needs: a full
// readiness snapshot and a fresh Internet Sharing reading. Observation never
// fails; what it cannot see it reports as blocking reasons or as unknown.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VeskCore/contract/OperatorInternetSharingProbe.hpp"
#include "VeskCore/contract/OperatorPreflightSnapshot.hpp"

namespace vesk {

class PreflightCollector {
public:
    virtual ~PreflightCollector() = default;
    virtual OperatorPreflightSnapshot collect() = 0;
    virtual OperatorInternetSharingProbeObservation internetSharingObservation() = 0;
};

using PreflightCollectorPtr = std::shared_ptr<PreflightCollector>;

// Makes the collector of one controller bundle (its device tools live
// there), or of no bundle for the process-wide safety checks.
using PreflightCollectorFactory = std::function<PreflightCollectorPtr(const std::optional<std::string>& bundlePath)>;

}  // namespace vesk

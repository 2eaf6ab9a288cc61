#pragma once
// Whether the iPhone was already connected when a controller instance first
// talked to the helper, or was connected later while the operator watched.
// Only the first observation per instance (and its first later connection)
// is kept, in memory, for the life of the helper process.

#include <map>
#include <optional>
#include <string>

#include "VeskCore/contract/OperatorSessionProfileReceipt.hpp"
#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/foundations/ThreadAnnotations.hpp"

namespace vesk {

class DivezeravaDeviceConnectionLedger {
public:
    struct FirstObservation {
        bool devicePresent = false;
        Date observedAt{};
        std::optional<Date> connectedObservedAt;
    };

    // Records the observation and answers the timing known so far; without
    // an instance id, UNAVAILABLE with no dates and nothing recorded.
    OperatorDeviceConnectionObservation observe(const std::optional<std::string>& divezeravaInstanceID, bool devicePresent,
                                                Date at) VESK_EXCLUDES(mutex_);

private:
    Mutex mutex_;
    std::map<std::string, FirstObservation> observations_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk

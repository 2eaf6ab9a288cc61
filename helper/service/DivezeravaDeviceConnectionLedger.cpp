/*
 * Answers from one stored record per instance id, not from the current report alone. The first
 * call for an id inserts the record, and later calls can only add a connection date to it, once.
 * The mutex is held from lookup to answer, so concurrent reports for one id cannot both count as
 * first.
 */
#include "helper/service/DivezeravaDeviceConnectionLedger.hpp"

#include "VeskCore/foundations/InternetDateTime.hpp"

namespace vesk {

OperatorDeviceConnectionObservation DivezeravaDeviceConnectionLedger::observe(
    const std::optional<std::string>& divezeravaInstanceID, bool devicePresent, Date at) {
    using Timing = OperatorDeviceConnectionTiming;
    if (!divezeravaInstanceID) return {Timing::unavailable, std::nullopt, std::nullopt};
    MutexLock lock(mutex_);
    auto found = observations_.find(*divezeravaInstanceID);
    if (found == observations_.end()) {
        observations_.emplace(*divezeravaInstanceID, FirstObservation{devicePresent, at, std::nullopt});
        return {devicePresent ? Timing::presentAtFirstObservation : Timing::unavailable, formatInternetDateTime(at), std::nullopt};
    }
    FirstObservation& first = found->second;
    const std::string firstObservedAt = formatInternetDateTime(first.observedAt);
    // This return keeps connectedObservedAt empty in records that began with the device present,
    // so the code below handles only ids first seen without it.
    if (first.devicePresent) return {Timing::presentAtFirstObservation, firstObservedAt, std::nullopt};
    // The first connection is kept; a later disappearance changes nothing.
    if (devicePresent && !first.connectedObservedAt) first.connectedObservedAt = at;
    if (first.connectedObservedAt) {
        return {Timing::connectedAfterFirstObservation, firstObservedAt, formatInternetDateTime(*first.connectedObservedAt)};
    }
    return {Timing::unavailable, firstObservedAt, std::nullopt};
}

}  // namespace vesk

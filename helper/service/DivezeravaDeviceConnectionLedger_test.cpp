#include "helper/service/DivezeravaDeviceConnectionLedger.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Timing = OperatorDeviceConnectionTiming;

Date at(int second) { return Date::fromUnixSeconds(1765800000.0 + second); }

TEST(DivezeravaDeviceConnectionLedger, KeepsTheFirstObservationAndTheFirstConnection) {
    struct Step {
        std::optional<std::string> instance;
        bool present;
        int second;
        OperatorDeviceConnectionObservation expected;
    };
    const std::string t0 = "2025-12-15T12:00:00Z", t2 = "2025-12-15T12:00:02Z", t10 = "2025-12-15T12:00:10Z";
    const std::vector<Step> steps = {
        // Absent, absent, present, absent: connected after the first observation, with the third call's date.
        {"a", false, 0, {Timing::unavailable, t0, std::nullopt}},
        {"a", false, 1, {Timing::unavailable, t0, std::nullopt}},
        {"a", true, 2, {Timing::connectedAfterFirstObservation, t0, t2}},
        {"a", false, 3, {Timing::connectedAfterFirstObservation, t0, t2}},
        {"a", true, 4, {Timing::connectedAfterFirstObservation, t0, t2}},
        // Present at first: so for ever, whatever comes later; tracked apart from "a".
        {"b", true, 10, {Timing::presentAtFirstObservation, t10, std::nullopt}},
        {"b", false, 11, {Timing::presentAtFirstObservation, t10, std::nullopt}},
        // No instance id: nothing recorded, nothing known.
        {std::nullopt, true, 12, {Timing::unavailable, std::nullopt, std::nullopt}},
        {std::nullopt, false, 13, {Timing::unavailable, std::nullopt, std::nullopt}},
    };
    DivezeravaDeviceConnectionLedger ledger;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        EXPECT_EQ(ledger.observe(step.instance, step.present, at(step.second)), step.expected) << "step " << i;
    }
}

}  // namespace
}  // namespace vesk

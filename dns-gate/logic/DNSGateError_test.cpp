/*
 * Checks that an error built from a gate case renders as the bare case name and one built from
 * updater text renders as that text, and that the accessor for the kind not held gives null.
 */
#include "dns-gate/logic/DNSGateError.hpp"

#include <gtest/gtest.h>

namespace vesk::dnsgate {
namespace {

TEST(DNSGateError, RendersAsBareCaseNameOrUpdaterText) {
    const std::vector<std::pair<DNSGateError, std::string>> cases = {
        {DNSGateError::malformedPacket, "malformedPacket"},
        {DNSGateError::unsupportedQuery, "unsupportedQuery"},
        {DNSGateError::upstreamMismatch, "upstreamMismatch"},
        {DNSGateError::noAllowedIPv4Answer, "noAllowedIPv4Answer"},
        {DNSGateError::decisionNotRecorded, "decisionNotRecorded"},
        {DNSGateError::tableFull, "tableFull"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(caseName(error), text);
        EXPECT_EQ(GateError(error).rendering(), text);
        EXPECT_EQ(GateError(error).pfUpdateError(), nullptr);
    }
    // Updater text is rendered unchanged, with no prefix or quotes around it.
    const GateError updater(PFUpdateError{"pfUpdateFailure"});
    EXPECT_EQ(updater.rendering(), "pfUpdateFailure");
    EXPECT_EQ(updater.gateError(), nullptr);
}

}  // namespace
}  // namespace vesk::dnsgate

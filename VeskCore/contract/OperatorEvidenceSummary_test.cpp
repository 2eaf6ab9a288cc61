/*
 * Checks that a summary is sorted when built but not when decoded, and which of its keys may be
 * missing. The tests start from one sample builder and vary the capture, the order of the
 * identifiers or the set of keys.
 */
#include "VeskCore/contract/OperatorEvidenceSummary.hpp"

#include <gtest/gtest.h>

#include "VeskCore/foundations/Json.hpp"

namespace vesk {
namespace {

// Passes the transcript identifiers out of order, so that each summary built here depends on the
// sorting in make. Only the capture varies between calls.
OperatorEvidenceSummary sample(std::optional<SessionCaptureMetadata> capture) {
    const Date created = Date::fromUnixSeconds(1772352930);
    return OperatorEvidenceSummary::make(
        OperatorSessionPlan::make("vesk.operator-session-plan.v1", "vesk-1", OperatorProfileEffect::appleActivation(),
                                  "device", "en7", "en0", {"dns.enforcement.v1"}, created),
        OperatorTeardownTruth{true, created, "teardown.json", std::nullopt}, 4, std::move(capture),
        {"runtime_tail", "dns"});
}

TEST(OperatorEvidenceSummary, InitializerSortsTranscriptIdentifiersButDecodingDoesNot) {
    const OperatorEvidenceSummary summary = sample(std::nullopt);
    EXPECT_EQ(summary.diagnosticTranscriptIDs, (std::vector<std::string>{"dns", "runtime_tail"}));

    OperatorEvidenceSummary unsorted = summary;
    // Assigning the field directly goes around make, which is how an unsorted summary can exist at
    // all.
    unsorted.diagnosticTranscriptIDs = {"runtime_tail", "dns"};
    auto decoded = json::decode<OperatorEvidenceSummary>(*json::encode(unsorted));
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(*decoded, unsorted);
    // The two differ only in the order of the identifiers, which is enough to make them unequal.
    EXPECT_NE(*decoded, summary);
}

TEST(OperatorEvidenceSummary, CaptureIsOptionalTheOtherFourKeysRequired) {
    const std::string withoutCapture = *json::encode(sample(std::nullopt));
    auto tree = json::parse(withoutCapture);
    ASSERT_TRUE(tree.ok());
    std::vector<std::string> keys;
    // The parsed object keeps its members in document order, so this checks the order of the
    // written keys and also that an absent capture is left out instead of written as null.
    for (const auto& [key, value] : *tree->asObject()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"sessionPlan", "teardown", "dnsEventCount", "diagnosticTranscriptIDs"}));
    EXPECT_EQ(*json::decode<OperatorEvidenceSummary>(withoutCapture), sample(std::nullopt));

    const OperatorEvidenceSummary captured = sample(SessionCaptureMetadata{
        "vesk-1", "en7", "downstream DNS and DHCP only", Date::fromUnixSeconds(1772352940), std::nullopt, 3, std::nullopt});
    // Each form is decoded with the form that wrote it.
    for (const json::Form& form : {json::standardForm, json::stableForm}) {
        auto decoded = json::decode<OperatorEvidenceSummary>(*json::encode(captured, form), form);
        ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
        EXPECT_EQ(*decoded, captured);
    }

    for (const char* key : {"sessionPlan", "teardown", "dnsEventCount", "diagnosticTranscriptIDs"}) {
        // Copies the parsed document without one key, so the missing key is the only possible
        // cause of the refusal.
        json::Object object;
        for (const auto& [k, v] : *tree->asObject())
            if (k != key) object.emplace_back(k, v);
        auto refused = json::fromValue<OperatorEvidenceSummary>(json::Value(std::move(object)));
        ASSERT_FALSE(refused.ok()) << key;
        EXPECT_EQ(refused.error().kind, json::DecodeError::Kind::keyNotFound) << key;
    }
}

}  // namespace
}  // namespace vesk

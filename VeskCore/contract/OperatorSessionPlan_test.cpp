/*
 * Checks the coding and equality of two types: the session plan and the teardown truth. Plans made
 * by the factory have sorted capabilities, while decoded ones keep the document's order.
 */
#include "VeskCore/contract/OperatorSessionPlan.hpp"

#include <gtest/gtest.h>

#include "VeskCore/contract/OperatorTeardownTruth.hpp"

namespace vesk {
namespace {

// Fixes all but the capabilities, so plans from this helper can differ only there. "en7" is the
// downstream interface and "en0" the upstream one.
OperatorSessionPlan plan(std::vector<std::string> capabilities) {
    return OperatorSessionPlan::make("vesk.operator-product.v1", "s1", OperatorProfileEffect::fullInternetIPv4(), "dev",
                                     "en7", "en0", std::move(capabilities), Date{800000000});
}

TEST(OperatorSessionPlan, BuildingSortsCapabilitiesButDecodingKeepsTheDocumentOrder) {
    const auto built = plan({"policy.b", "dns.enforcement.v1", "policy.b"});
    EXPECT_EQ(built.requiredCapabilities, (std::vector<std::string>{"dns.enforcement.v1", "policy.b", "policy.b"}));

    OperatorSessionPlan descending = built;
    descending.requiredCapabilities = {"z", "a"};
    auto decoded = json::decode<OperatorSessionPlan>(*json::encode(descending));
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(*decoded, descending);
    // The helper sorts to {"a", "z"}, while the decoded plan still holds {"z", "a"}.
    EXPECT_NE(*decoded, plan({"z", "a"}));
}

TEST(OperatorSessionPlan, EveryKeyIsRequired) {
    auto tree = *json::toValue(plan({}));
    auto& object = *tree.asObject();
    // Removes one member from the parsed tree, which avoids cutting text and leaves the other keys
    // intact.
    std::erase_if(object, [](const auto& member) { return member.first == "upstreamInterfaceIdentity"; });
    auto result = json::fromValue<OperatorSessionPlan>(tree);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, json::DecodeError::Kind::keyNotFound);
}

TEST(OperatorTeardownTruth, AbsentSummaryIsOmittedAndEvidenceReferenceTakesPartInEquality) {
    const OperatorTeardownTruth truth{true, Date{810000000.5}, "pfctl-readback"};
    const std::string text = *json::encode(truth);
    // No summary was set, so no key for it is written; the half second survives as .5.
    EXPECT_EQ(text, R"({"verified":true,"observedAt":810000000.5,"evidenceReference":"pfctl-readback"})");
    auto back = json::decode<OperatorTeardownTruth>(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, truth);

    OperatorTeardownTruth other = truth;
    other.evidenceReference = "other";
    EXPECT_NE(other, truth);
    // The evidence reference is missing here, and the document is refused.
    EXPECT_FALSE(json::decode<OperatorTeardownTruth>(R"({"verified":true,"observedAt":1})").ok());
}

}  // namespace
}  // namespace vesk

/*
 * Checks the catalog's decision and its exact operator sentences, then equality and JSON coding of
 * the result. A table of inputs drives the first test; the second builds one withheld and one
 * verified result through resolve and sends them through the coder. Because the sentences are
 * compared whole, a change of wording, spacing or part order shows up here.
 */
#include "VeskCore/contract/IOSHardwareReferenceCatalog.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vesk {
namespace {

using Resolution = IOSHardwareReferenceCatalog::Resolution;
using Text = std::optional<std::string_view>;

// An empty {} means the device did not report the value, which differs from "" and " ": those were
// reported and appear in the sentence.
struct Case {
    Text productType;
    Text regulatoryModel;
    Text hardwareModel;
    std::optional<std::string> reference;
    std::string status;
};

// The ending shared by the sentences of all verified rows.
const std::string se = " \u2192 iPhone SE (1st generation).";

TEST(IOSHardwareReferenceCatalog, ResolvesOrWithholds) {
    // The rows separate matching from display: " iPhone8,4\n" matches after trimming, yet its
    // space and line break stay in the sentence. The blank hardware model beside a matching
    // product type shows that blank text neither maps nor withholds.
    const std::vector<Case> cases = {
        {{}, {}, {}, {}, "Unavailable: ProductType, RegulatoryModelNumber and HardwareModel were not available."},
        {"IPHONE8,4", {}, {}, "Apple A9", "Verified model mapping: ProductType IPHONE8,4" + se},
        {" iPhone8,4\n", {}, {}, "Apple A9", "Verified model mapping: ProductType  iPhone8,4\n" + se},
        {"IPHONE8,4", "A1723", "N69UAP", "Apple A9",
         "Verified model mapping: Regulatory model A1723; ProductType IPHONE8,4; HardwareModel N69UAP" + se},
        {{}, "a1662", {}, "Apple A9", "Verified model mapping: Regulatory model a1662" + se},
        {{}, {}, "n69ap", "Apple A9", "Verified model mapping: HardwareModel n69ap" + se},
        {"IPHONE8,4", {}, " j71ap ", {},
         "Unavailable: HardwareModel J71AP has no verified mapping; hardware reference is withheld."},
        {"IPHONE8,4", {}, "   ", "Apple A9", "Verified model mapping: ProductType IPHONE8,4; HardwareModel    " + se},
        {"IPHONE8,4", "A9999", {}, "Apple A9", "Verified model mapping: Regulatory model A9999; ProductType IPHONE8,4" + se},
        {"iPhone14,6", {}, "D49AP", {}, "Unavailable: no verified mapping for ProductType iPhone14,6; HardwareModel D49AP."},
        {"", {}, {}, {}, "Unavailable: no verified mapping for ProductType ."},
        {"", " ", "", {},
         "Unavailable: no verified mapping for ProductType ; RegulatoryModelNumber  ; HardwareModel ."},
    };
    for (const Case& c : cases) {
        // The checks are not fatal, so one run reports every row that differs.
        const Resolution resolution = IOSHardwareReferenceCatalog::resolve(c.productType, c.regulatoryModel, c.hardwareModel);
        EXPECT_EQ(resolution.reference, c.reference) << c.status;
        EXPECT_EQ(resolution.status, c.status);
    }
}

TEST(IOSHardwareReferenceCatalog, ResolutionEqualityAndCoding) {
    const Resolution withheld = IOSHardwareReferenceCatalog::resolve(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(withheld, IOSHardwareReferenceCatalog::resolve(std::nullopt, std::nullopt, std::nullopt));
    // Both references are absent; the results differ through their status alone.
    EXPECT_NE(withheld, IOSHardwareReferenceCatalog::resolve("X", std::nullopt, std::nullopt));

    const Resolution verified = IOSHardwareReferenceCatalog::resolve("IPHONE8,4", std::nullopt, std::nullopt);
    const auto text = json::encode(verified, json::stableForm);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), "{\"reference\":\"Apple A9\",\"status\":\"Verified model mapping: ProductType IPHONE8,4" + se + "\"}");
    EXPECT_EQ(json::decode<Resolution>(text.value()).value(), verified);
    // An absent reference is left out of the object rather than written as null.
    EXPECT_EQ(json::encode(withheld).value(), "{\"status\":\"" + withheld.status + "\"}");
    EXPECT_EQ(json::decode<Resolution>("{\"status\":\"x\"}").value(), (Resolution{std::nullopt, "x"}));
    // Decoding accepts a missing reference but not a missing status.
    EXPECT_EQ(json::decode<Resolution>("{}").error().kind, json::DecodeError::Kind::keyNotFound);
}

}  // namespace
}  // namespace vesk

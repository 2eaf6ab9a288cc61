/*
 * Pins the contract's constants, its compatibility rule and its enumerations against literal texts
 * and numbers. Expected values are written out here instead of being taken from the header, since
 * comparing a constant with itself would show nothing. The enumerations are checked along two
 * paths: directly through the raw-text functions, and through the JSON layer that turns them into
 * values and back. The tests share no state, so they can run in any order.
 */
#include "VeskCore/contract/OperatorHelperXPCContract.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "VeskCore/foundations/Codec.hpp"

namespace vesk {
namespace {

using Contract = OperatorHelperXPCContract;

TEST(OperatorHelperXPCContract, ConstantsHoldTheContractValues) {
    EXPECT_EQ(Contract::protocolFamily, "vesk.operator-helper.xpc.v1");
    EXPECT_EQ(Contract::majorVersion, 1);
    EXPECT_EQ(Contract::helperCompatibilityRevision, 37);
    EXPECT_EQ(Contract::localNetworkProfileCapability, "policy.cidr-selection.v1");
    EXPECT_EQ(Contract::serviceAllowlistProfileCapability, "policy.service-allowlist.v1");
    EXPECT_EQ(Contract::serviceAllowlistV2ProfileCapability, "policy.service-allowlist.v2");
    const std::set<std::string, std::less<>> expected{"first-forensic-profile", "full-internet-ipv4",
                                                      "local-network-rfc1918"};
    // Whole sets are compared, so a profile added to the built-in ones fails here just as a
    // removed one does.
    EXPECT_EQ(Contract::builtInRuntimeProfileIDs(), expected);
    EXPECT_EQ(Contract::firstProfileID, "first-forensic-profile");
    EXPECT_FALSE(Contract::isBuiltInRuntimeProfileID("local_private_networks"));
    EXPECT_TRUE(Contract::isBuiltInRuntimeProfileID("full-internet-ipv4"));
}

TEST(OperatorHelperXPCContract, CompatibilityNeedsTheExactFamilyVersionAndRevision) {
    struct Case {
        std::string family;
        std::int64_t major;
        std::optional<std::int64_t> revision;
        bool compatible;
    };
    // The first row is the accepted one; each later row changes a single part of it, so a failure
    // points at the check that broke: revision absent, one too low, one too high, major version 2,
    // family in capitals.
    const std::vector<Case> cases{
        {"vesk.operator-helper.xpc.v1", 1, 37, true},
        {"vesk.operator-helper.xpc.v1", 1, std::nullopt, false},
        {"vesk.operator-helper.xpc.v1", 1, 36, false},
        {"vesk.operator-helper.xpc.v1", 1, 38, false},
        {"vesk.operator-helper.xpc.v1", 2, 37, false},
        {"VESK.OPERATOR-HELPER.XPC.V1", 1, 37, false},
    };
    // An absent revision is printed as -1 in the failure message.
    for (const auto& c : cases)
        EXPECT_EQ(Contract::isCompatible(c.family, c.major, c.revision), c.compatible)
            << c.family << " " << c.major << " " << c.revision.value_or(-1);
}

TEST(OperatorHelperXPCContract, EnumerationsListTheirCasesInOrderAndMatchRawTextsExactly) {
    const auto operations = allCases<OperatorHelperOperation>();
    // Stops the test on a wrong count, because the loop below uses positions in operations to
    // index the 12 expected texts and would run past them if there were more.
    ASSERT_EQ(operations.size(), 12u);
    const std::vector<std::string_view> operationRaw{"PREFLIGHT",
                                                     "STATUS",
                                                     "START_SESSION",
                                                     "STOP_SESSION",
                                                     "EMERGENCY_ISOLATION",
                                                     "VERIFY_RECOVERY",
                                                     "RECOVER_CONTROLLED_PATH",
                                                     "ROLLBACK_SESSION",
                                                     "START_BOUNDED_CAPTURE",
                                                     "RUN_DIAGNOSTIC_RECIPE",
                                                     "EXPORT_EVIDENCE",
                                                     "READ_EVIDENCE_ARCHIVE_CHUNK"};
    for (std::size_t i = 0; i < operations.size(); ++i) EXPECT_EQ(rawValue(operations[i]), operationRaw[i]);
    EXPECT_EQ(enumFromRaw<OperatorHelperOperation>("READ_EVIDENCE_ARCHIVE_CHUNK"),
              OperatorHelperOperation::readEvidenceArchiveChunk);
    EXPECT_FALSE(enumFromRaw<OperatorHelperOperation>("read_evidence_archive_chunk"));
    // This is the enumerator's name in the code, not its raw text PREFLIGHT, so the lookup must
    // find nothing.
    EXPECT_FALSE(enumFromRaw<OperatorHelperOperation>("preflight"));

    const auto outcomes = allCases<OperatorHelperOutcome>();
    // Guards the fixed indexes below: 5 is the last position of six.
    ASSERT_EQ(outcomes.size(), 6u);
    EXPECT_EQ(rawValue(outcomes[0]), "COMPLETED");
    EXPECT_EQ(rawValue(outcomes[5]), "FAILED");

    const auto materials = allCases<OperatorEvidenceOptionalMaterial>();
    ASSERT_EQ(materials.size(), 2u);
    EXPECT_EQ(rawValue(materials[0]), "runtime_log");
    EXPECT_EQ(rawValue(materials[1]), "support_diagnostics");

    const auto recipes = allCases<OperatorDiagnosticRecipeID>();
    ASSERT_EQ(recipes.size(), 3u);
    EXPECT_EQ(rawValue(recipes[0]), "session_status");
    EXPECT_EQ(rawValue(recipes[1]), "recent_dns_decisions");
    EXPECT_EQ(rawValue(recipes[2]), "runtime_tail");
}

TEST(OperatorHelperXPCContract, EnumerationsTravelAsRawTextAndRefuseOtherTexts) {
    EXPECT_EQ(*json::toValue(OperatorHelperOutcome::rejected), json::Value("REJECTED"));
    auto decoded = json::fromValue<OperatorDiagnosticRecipeID>(json::Value("runtime_tail"));
    // Must hold before the result is dereferenced on the next line.
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, OperatorDiagnosticRecipeID::runtimeTail);
    // The raw text is COMPLETED, so the lower-case form is refused as corrupted data and does not
    // turn into some default outcome.
    auto refused = json::fromValue<OperatorHelperOutcome>(json::Value("completed"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, json::DecodeError::Kind::dataCorrupted);
}

}  // namespace
}  // namespace vesk

/*
 * Pins the text rules of the manifest layer and the order in which two factories apply them. The
 * predicates are tried on both sides of their length limits and on inputs that a loose match would
 * let through. The factories are then given several bad arguments at once, so the code that comes
 * back shows which check runs first. No file is touched, and whether a hash agrees with any
 * content is not tested here.
 */
#include "VeskCore/evidence/EvidenceBundleManifest.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using E = EvidenceBundleManifestError;
// Correct in form alone: make gets no content to compare it with, so 64 repeated digits pass.
const std::string goodHash(64, 'a');

TEST(EvidenceBundleRules, SafeFilenames) {
    const std::pair<std::string, bool> cases[] = {
        {"pf_info.txt", true},        {"second-pass-routes.txt", true}, {std::string(128, 'a'), true},
        {"", false},                  {".hidden", false},               {"a/b", false},
        {"a\\b", false},              {"a..b", false},                  {"a b", false},
        {std::string(129, 'a'), false}, {"caf\xc3\xa9", false},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(EvidenceBundleRules::isSafeRelativeFilename(name), safe) << name;
}

TEST(EvidenceBundleRules, CommandIdentifiersMatchTheWholeText) {
    // The line feed case catches a matcher whose end anchor also accepts the position before a
    // final line break. 64 characters pass and 65 do not.
    const std::pair<std::string, bool> cases[] = {
        {"routes", true},   {"pf-states", true},  {"a1-2b", true},         {std::string(64, 'a'), true},
        {"Routes", false},  {"1routes", false},   {"pf--states", false},   {"pf-states-", false},
        {"routes\n", false}, {"", false},         {std::string(65, 'a'), false},
    };
    for (const auto& [id, safe] : cases) EXPECT_EQ(EvidenceBundleRules::isSafeCommandID(id), safe) << id;
}

TEST(EvidenceBundleRules, HashTextIsLowercaseSixtyFourDigits) {
    EXPECT_TRUE(EvidenceBundleRules::isHashText(goodHash));
    EXPECT_FALSE(EvidenceBundleRules::isHashText(std::string(64, 'A')));
    EXPECT_FALSE(EvidenceBundleRules::isHashText(std::string(63, 'a')));
    EXPECT_FALSE(EvidenceBundleRules::isHashText(std::string(65, 'a')));
}

TEST(EvidenceBundleArtifact, ChecksRunInOrder) {
    using F = ObservedStateEvidenceField;
    EXPECT_EQ(EvidenceBundleArtifact::make(F::pfInfo, "pf_info.txt", goodHash).value().relativeFilename, "pf_info.txt");
    // Name and hash are both bad here, and the name is reported.
    EXPECT_EQ(EvidenceBundleArtifact::make(F::pfInfo, "../pf_info.txt", "bad").error(), E::invalidArtifactFilename);
    // This name is well formed but belongs to another field, which is still checked before the
    // hash.
    EXPECT_EQ(EvidenceBundleArtifact::make(F::pfInfo, "route_table.txt", "bad").error(), E::unexpectedArtifactFilename);
    EXPECT_EQ(EvidenceBundleArtifact::make(F::pfInfo, "pf_info.txt", std::string(64, 'A')).error(),
              E::invalidArtifactHash);
}

TEST(EvidenceBundleSecondPassCommand, ChecksRunInOrder) {
    using C = EvidenceBundleSecondPassCommand;
    EXPECT_TRUE(C::make("routes", "second-pass-routes.txt", goodHash).ok());
    EXPECT_EQ(C::make("Routes", "a/b", "bad").error(), E::invalidSecondPassCommandID);
    EXPECT_EQ(C::make("routes", "a/b", "bad").error(), E::invalidSecondPassFilename);
    EXPECT_EQ(C::make("routes", "second-pass-interfaces.txt", "bad").error(), E::unexpectedSecondPassFilename);
    // An identifier outside the five passes here; the manifest refuses it.
    EXPECT_TRUE(C::make("arp-table", "anything.txt", goodHash).ok());
    EXPECT_EQ(C::make("routes", "second-pass-routes.txt", "bad").error(), E::invalidSecondPassHash);
}

TEST(EvidenceBundleManifestError, KeepsAllTwentySevenCodes) {
    // Adding or dropping a code fails here.
    EXPECT_EQ(allCases<E>().size(), 27u);
    EXPECT_EQ(rawValue(E::unsupportedProvenance), "unsupported_provenance");
    EXPECT_EQ(rawValue(E::missingExpectedCollectorContractHash), "missing_expected_collector_contract_hash");
}

}  // namespace
}  // namespace vesk

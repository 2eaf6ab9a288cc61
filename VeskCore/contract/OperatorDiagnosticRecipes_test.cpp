/*
 * Checks the recipe allowlist row by row, then the JSON form of recipes and of diagnostic
 * transcripts. The JSON tests compare exact text, so a renamed or reordered key fails them, and
 * then decode altered documents to see which are refused.
 */
#include "VeskCore/contract/OperatorDiagnosticRecipes.hpp"

#include <gtest/gtest.h>

#include "VeskCore/contract/DiagnosticTranscript.hpp"

namespace vesk {
namespace {

using ID = OperatorDiagnosticRecipeID;

TEST(OperatorDiagnosticRecipes, EachIdentifierYieldsItsOwnRowOfTheAllowlist) {
    const OperatorDiagnosticRecipe expected[] = {
        {ID::sessionStatus, "Session status", "Read the helper-owned session status record.", 8192},
        {ID::recentDNSDecisions, "Recent DNS decisions", "Read a bounded tail of the helper-owned DNS decision log.",
         32768},
        {ID::runtimeTail, "Runtime log tail", "Read a bounded tail of the helper-owned runtime log.", 65536},
    };
    // The expected rows are matched by position, so they must follow the order of allCases. The
    // size assertion stops the test before the loop could index past the three rows.
    const auto ids = allCases<ID>();
    ASSERT_EQ(ids.size(), 3u);
    std::int64_t largest = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(OperatorDiagnosticRecipes::recipe(ids[i]), expected[i]);
        // The maximum is recomputed from the rows, so raising one limit without the header's
        // constant fails below.
        largest = std::max(largest, OperatorDiagnosticRecipes::recipe(ids[i]).maximumTranscriptBytes);
    }
    EXPECT_EQ(OperatorDiagnosticRecipes::maximumTranscriptBytes, largest);
    // The export names candidate transcripts in this order.
    EXPECT_EQ(rawValue(ids.front()), "session_status");
    EXPECT_EQ(rawValue(ids.back()), "runtime_tail");
}

TEST(OperatorDiagnosticRecipes, RecipeJsonIsNotComparedWithTheAllowlist) {
    const std::string text = *json::encode(OperatorDiagnosticRecipes::recipe(ID::recentDNSDecisions));
    EXPECT_EQ(text,
              R"({"id":"recent_dns_decisions","displayName":"Recent DNS decisions",)"
              R"("description":"Read a bounded tail of the helper-owned DNS decision log.","maximumTranscriptBytes":32768})");
    // Decoding accepts a known identifier with other texts and a limit of 1, so a decoded recipe
    // is no proof of the real limit; recipe() is the source for that.
    auto shrunk = json::decode<OperatorDiagnosticRecipe>(
        R"({"id":"runtime_tail","displayName":"x","description":"y","maximumTranscriptBytes":1})");
    ASSERT_TRUE(shrunk.ok()) << shrunk.error().describe();
    EXPECT_EQ(shrunk->maximumTranscriptBytes, 1);
    EXPECT_NE(*shrunk, OperatorDiagnosticRecipes::recipe(ID::runtimeTail));

    // The identifier is an enum, so a name outside it already fails in decoding.
    auto unknown = json::decode<OperatorDiagnosticRecipe>(
        R"({"id":"shell","displayName":"x","description":"y","maximumTranscriptBytes":1})");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().kind, json::DecodeError::Kind::dataCorrupted);
}

TEST(DiagnosticTranscript, AllSixKeysAreWrittenAndRequired) {
    // Dates are written as seconds since 2001-01-01 UTC, which is 978307200 in Unix time:
    // 1772352930 - 978307200 = 794045730.
    const DiagnosticTranscript transcript{"runtime_tail", "vesk-1", Date::fromUnixSeconds(1772352930),
                                          Date::fromUnixSeconds(1772352931), 0, std::string(64, 'f')};
    const std::string text = *json::encode(transcript);
    EXPECT_EQ(text, R"({"recipeID":"runtime_tail","sessionID":"vesk-1","startedAt":794045730,"completedAt":794045731,)"
                    R"("exitStatus":0,"transcriptSHA256":")" +
                        std::string(64, 'f') + R"("})");
    EXPECT_EQ(*json::decode<DiagnosticTranscript>(text), transcript);

    std::string withoutStatus = text;
    // The 15 characters include the trailing comma, so what remains is valid JSON and the failure
    // can only come from the missing key.
    withoutStatus.erase(withoutStatus.find(R"("exitStatus":0,)"), 15);
    auto refused = json::decode<DiagnosticTranscript>(withoutStatus);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, json::DecodeError::Kind::keyNotFound);
    EXPECT_EQ(refused.error().path, "exitStatus");
}

}  // namespace
}  // namespace vesk

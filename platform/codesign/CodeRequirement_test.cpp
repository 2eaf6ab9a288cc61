/*
 * Pins down which requirement texts CodeRequirement::parse accepts and which error it returns for
 * the others. The first test compares a long requirement clause by clause. The second walks a
 * table of short texts and compares the error of a refused text or the identifier of an accepted
 * one.
 */
#include "platform/codesign/CodeRequirement.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using R = CodeRequirement;

TEST(CodeRequirement, ParsesTheShippedRequirementIntoItsClauses) {
    auto parsed = R::parse(
        "anchor apple generic and identifier \"com.tessaline.nodus.divezerava\" and "
        "certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
        "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = \"K3V9RQ2WLM\"");
    ASSERT_TRUE(parsed.ok());
    // Clauses compare in text order, by kind and by field. The slot stays text even when it is a
    // position (\"1\"), and nullopt in the last field marks an `exists` clause.
    EXPECT_EQ(parsed->clauses, (std::vector<R::Clause>{R::Anchor{true}, R::Identifier{"com.tessaline.nodus.divezerava"},
                                                       R::Certificate{"1", "field.1.2.840.113635.100.6.2.6", std::nullopt},
                                                       R::Certificate{"leaf", "field.1.2.840.113635.100.6.1.13", std::nullopt},
                                                       R::Certificate{"leaf", "subject.OU", "K3V9RQ2WLM"}}));
    EXPECT_EQ(parsed->identifier(), "com.tessaline.nodus.divezerava");
}

TEST(CodeRequirement, OtherFormsParseOrAreRefused) {
    struct Case {
        const char* text;
        std::optional<CodeRequirementError> error;
        // Compared only when error is empty. Nullopt covers both no identifier clause and several:
        // `identifier "a" and identifier "b"` parses, yet names no single identifier.
        std::optional<std::string> identifier;
    };
    // After C++ unescaping, the second text holds "a\"b" and must yield a"b. An `or` after a
    // complete clause is an unexpected token, while a trailing `and` with no clause behind it is
    // an unsupported clause.
    const Case cases[] = {
        {"identifier com.example.app", std::nullopt, "com.example.app"},
        {"identifier = \"a\\\"b\" and anchor apple", std::nullopt, "a\"b"},
        {"anchor apple generic", std::nullopt, std::nullopt},
        {"identifier \"a\" and identifier \"b\"", std::nullopt, std::nullopt},
        {"", CodeRequirementError::empty, std::nullopt},
        {"   ", CodeRequirementError::empty, std::nullopt},
        {"identifier \"a\" or identifier \"b\"", CodeRequirementError::unexpectedToken, std::nullopt},
        {"identifier \"unterminated", CodeRequirementError::unterminatedString, std::nullopt},
        {"!anchor apple", CodeRequirementError::unexpectedToken, std::nullopt},
        {"(identifier \"a\")", CodeRequirementError::unexpectedToken, std::nullopt},
        {"identifier \"a\" and", CodeRequirementError::unsupportedClause, std::nullopt},
        {"anchor trusted", CodeRequirementError::unsupportedClause, std::nullopt},
        {"entitlement[\"x\"] exists", CodeRequirementError::unsupportedClause, std::nullopt},
        {"identifier \"\"", CodeRequirementError::unexpectedToken, std::nullopt},
        {"certificate leaf[subject.OU]", CodeRequirementError::unexpectedToken, std::nullopt},
        {"certificate middle[subject.OU] exists", CodeRequirementError::unexpectedToken, std::nullopt},
        {"certificate leaf[subject.OU exists", CodeRequirementError::unexpectedToken, std::nullopt},
        {"identifier \"__P18F_CLIENT_REQUIREMENT__\"", std::nullopt, "__P18F_CLIENT_REQUIREMENT__"},
    };
    for (const Case& c : cases) {
        auto parsed = R::parse(c.text);
        if (c.error) {
            // ASSERT leaves the test here, so error() is read only from a failed parse; the
            // streamed text tells which row broke.
            ASSERT_FALSE(parsed.ok()) << c.text;
            EXPECT_EQ(parsed.error(), *c.error) << c.text;
        } else {
            ASSERT_TRUE(parsed.ok()) << c.text;
            EXPECT_EQ(parsed->identifier(), c.identifier) << c.text;
        }
    }
}

}  // namespace
}  // namespace vesk

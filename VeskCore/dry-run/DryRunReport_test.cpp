/*
 * Checks the report's JSON form, its verdict and its equality against one real dry run. The run
 * happens once and is shared; tests that need a changed report work on a copy or on the encoded
 * value tree. That tree lets a test remove or replace a single key and then see what decoding
 * makes of it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "VeskCore/dry-run/DryRunEngine.hpp"

namespace vesk {
namespace {

// A function-local static, so the engine runs on first use only. The reference is const because
// the tests share the object and must not affect one another.
const DryRunReport& sample() {
    static const DryRunReport report = DryRunEngine::run(std::nullopt, {}).value();
    return report;
}

json::Value encoded(const DryRunReport& report) { return json::toValue(report, json::stableForm).value(); }

// Returns a reference into the caller's tree, so edits through it change the document under test.
// The member found must itself be an object.
json::Object& member(json::Value& object, std::string_view key) {
    for (auto& [name, value] : *object.asObject())
        if (name == key) return *value.asObject();
    // Marks the test as failed but does not stop it, so a static object is returned to keep the
    // reference valid.
    ADD_FAILURE() << "no key " << key;
    static json::Object none;
    return none;
}

TEST(DryRunReport, CodesItsFieldsAndNoPassedKey) {
    json::Value value = encoded(sample());
    EXPECT_EQ(value.asObject()->size(), 25u);
    EXPECT_EQ(member(value, "acceptance").size(), 24u);
    const auto text = json::encode(sample(), json::stableForm).value();
    EXPECT_EQ(text.find("\"passed\""), std::string::npos);
    const auto decoded = json::decode<DryRunReport>(text, json::stableForm);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, sample());
}

// Turns off one check at a time and restores it before the next. With rollbackTrace false and the
// other 23 true, for example, passed() must be false. Looping over the encoded keys covers each
// check in the field list without naming it.
TEST(DryRunReport, PassedNeedsEveryCheck) {
    AcceptanceSummary all = sample().acceptance;
    // The baseline must pass, or the loop below would succeed without proving anything about a
    // single check.
    ASSERT_TRUE(all.passed());
    json::Value value = json::toValue(all).value();
    for (auto& [key, check] : *value.asObject()) {
        check = json::Value(false);
        EXPECT_FALSE(json::fromValue<AcceptanceSummary>(value)->passed()) << key;
        check = json::Value(true);
    }
}

TEST(DryRunReport, DecodingNamesTheFailingKeyAndIgnoresExtraKeys) {
    struct Case {
        std::string name;
        std::function<void(json::Value&)> change;
        std::optional<json::DecodeError::Kind> kind;  // none: decodes to the sample
        std::string path;
    };
    const auto eraseKey = [](json::Object& object, std::string_view key) {
        std::erase_if(object, [&](const auto& m) { return m.first == key; });
    };
    // Does nothing when the key is absent, so a misspelt key in a case that expects an error shows
    // up as an unexpected successful decode.
    const auto setKey = [](json::Object& object, std::string_view key, json::Value v) {
        for (auto& [name, value] : object)
            if (name == key) value = std::move(v);
    };
    const std::vector<Case> cases = {
        {"no acceptance", [&](json::Value& v) { eraseKey(*v.asObject(), "acceptance"); },
         json::DecodeError::Kind::keyNotFound, "acceptance"},
        {"no noLiveMutation", [&](json::Value& v) { eraseKey(member(v, "acceptance"), "noLiveMutation"); },
         json::DecodeError::Kind::keyNotFound, "acceptance.noLiveMutation"},
        {"a check as a number",
         [&](json::Value& v) { setKey(member(v, "acceptance"), "rollbackTrace", json::Value(std::int64_t{1})); },
         json::DecodeError::Kind::typeMismatch, "acceptance.rollbackTrace"},
        {"a check as a string",
         [&](json::Value& v) { setKey(member(v, "acceptance"), "rollbackTrace", json::Value(std::string("true"))); },
         json::DecodeError::Kind::typeMismatch, "acceptance.rollbackTrace"},
        {"extra keys",
         [&](json::Value& v) {
             // One stray key at each level: the top one borrows the name of the computed verdict,
             // the nested one sits among the checks.
             v.asObject()->emplace_back("passed", json::Value(true));
             member(v, "acceptance").emplace_back("extra", json::Value(false));
         },
         std::nullopt, ""},
        {"a stale snapshot hash",
         [&](json::Value& v) { setKey(*v.asObject(), "snapshotHash", json::Value(std::string("0"))); }, std::nullopt,
         ""},
    };
    for (const auto& c : cases) {
        // Encoded afresh for each case, so one case's damage does not reach the next.
        json::Value value = encoded(sample());
        c.change(value);
        const auto decoded = json::fromValue<DryRunReport>(value, json::stableForm);
        if (!c.kind) {
            ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error().describe();
            // With extra keys the result must equal the untouched sample. The stale hash must come
            // back as "0", which shows that decoding keeps the stored text and does not recompute
            // it.
            DryRunReport expected = sample();
            if (c.name == "a stale snapshot hash") expected.snapshotHash = "0";
            EXPECT_EQ(*decoded, expected) << c.name;
            continue;
        }
        ASSERT_FALSE(decoded.ok()) << c.name;
        EXPECT_EQ(decoded.error().kind, *c.kind) << c.name;
        EXPECT_EQ(decoded.error().path, c.path) << c.name;
    }
}

// Needs at least two observations in the sample, and the first two must differ, or the swap would
// leave an equal report.
TEST(DryRunReport, EqualityFollowsListOrder) {
    DryRunReport swapped = sample();
    std::swap(swapped.observations[0], swapped.observations[1]);
    EXPECT_NE(swapped, sample());
}

}  // namespace
}  // namespace vesk

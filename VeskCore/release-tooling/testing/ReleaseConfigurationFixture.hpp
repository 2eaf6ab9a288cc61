#pragma once
// The release identity document the release tooling tests share, and the
// check of one row of their tables of cases.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"

namespace vesk::testing {

inline constexpr const char* kReleaseConfigurationYAML =
    "identity_configuration_version: 2\n"
    "source_commit: \"0123456789abcdef0123456789abcdef01234567\"\n"
    "identity:\n"
    "  divezerava_bundle_id: com.tessaline.nodus\n"
    "  helper_bundle_id: com.tessaline.nodus.helper\n"
    "  negative_qa_client_bundle_id: com.tessaline.nodus.qa-negative\n"
    "  team_id: K3V9RQ2WLM\n"
    "build:\n"
    "  divezerava_marketing_version: 1.4.0\n"
    "  divezerava_build_version: \"412\"\n"
    "  helper_marketing_version: 1.4.1\n"
    "  helper_build_version: \"413\"\n";

// The text with its first `from` replaced by `to`; unchanged when `from` is
// not in it.
inline std::string replacedOnce(std::string text, std::string_view from, std::string_view to) {
    const auto at = from.empty() ? std::string::npos : text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// `result` holds a value where `expected` is empty, and otherwise fails with
// exactly `expected`; `what` names the row in every failure message.
template <class T, class E>
void expectOutcome(const Result<T, E>& result, const std::optional<E>& expected, std::string_view what) {
    if (!expected) {
        EXPECT_TRUE(result) << what << ": " << rawValue(result.error());
        return;
    }
    ASSERT_FALSE(result) << what;
    EXPECT_EQ(result.error(), *expected) << what << ": got " << rawValue(result.error());
}

}  // namespace vesk::testing

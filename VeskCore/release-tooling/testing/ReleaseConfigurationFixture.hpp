#pragma once
// The release identity document the release tooling tests share.

#include <string>
#include <string_view>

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

}  // namespace vesk::testing

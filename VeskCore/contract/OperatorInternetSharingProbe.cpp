#include "VeskCore/contract/OperatorInternetSharingProbe.hpp"

#include <algorithm>

#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk {
namespace {

// What the caller writes when the preference file does not exist: sharing
// was never configured.
constexpr std::string_view kMissing = "missing";

// Patterns in the compact text (lower-cased, white space removed) of a
// property-list value or a defaults dictionary listing.
constexpr std::string_view kOffPatterns[] = {"<false/>", "<integer>0</integer>", "enabled=0;"};
constexpr std::string_view kOnPatterns[] = {"<true/>", "<integer>1</integer>", "enabled=1;"};

std::string compactText(std::string_view output) {
    const std::string lower = unicode::lowercased(unicode::decodeReplacingInvalid(output));
    std::string compact;
    compact.reserve(lower.size());
    for (std::size_t pos = 0; pos < lower.size();) {
        const char32_t codePoint = unicode::nextCodePoint(lower, pos);
        if (!unicode::isWhitespaceOrNewline(codePoint)) unicode::appendUtf8(compact, codePoint);
    }
    return compact;
}

bool containsAny(std::string_view text, const auto& patterns) {
    return std::any_of(std::begin(patterns), std::end(patterns),
                       [&](std::string_view pattern) { return text.find(pattern) != std::string_view::npos; });
}

}  // namespace

OperatorInternetSharingState OperatorInternetSharingProbe::legacyPreference(std::int32_t status, std::string_view output) {
    using S = OperatorInternetSharingState;
    if (status != 0) return S::unknown;
    if (unicode::trimWhitespaceAndNewlines(output) == kMissing) return S::inactive;
    const std::string compact = compactText(output);
    const bool off = containsAny(compact, kOffPatterns);
    const bool on = containsAny(compact, kOnPatterns);
    // A reading that says both (say, a dictionary listing with one Enabled
    // of 0 and another of 1) does not show that sharing is off.
    if (off && on) return S::unknown;
    if (off) return S::inactive;
    if (on) return S::active;
    return S::unknown;
}

OperatorInternetSharingProbeObservation OperatorInternetSharingProbe::observe(std::int32_t legacyPreferenceStatus,
                                                                            std::string_view legacyPreferenceOutput) {
    const OperatorInternetSharingState state = legacyPreference(legacyPreferenceStatus, legacyPreferenceOutput);
    if (state != OperatorInternetSharingState::unknown) return {state, std::nullopt};
    return {state, std::string(unverifiedDetail)};
}

}  // namespace vesk

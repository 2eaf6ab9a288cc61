#pragma once
// The fixed values of the release being gated that the gates compare
// exactly. They change with each release, here and nowhere else.

#include <string_view>

namespace vesk::release {

// The package's whole test suite, and the same restricted to the release
// distribution assembly tests; the readiness matrix accepts only these texts.
inline constexpr std::string_view kFullPackageTestsCommandLine = "swift test";
inline constexpr std::string_view kFocusedReleaseDistributionTestsCommandLine =
    "swift test --filter ReleaseDistributionAssemblyTests";

// The accepted distribution and readiness reviews that a pre-sign freeze must
// cite. The readiness commit is also the one source commit a freeze can bind.
inline constexpr std::string_view kExpectedDistributionSourceCommit = "9b2f6a1";
inline constexpr std::string_view kExpectedDistributionReviewSHA256 =
    "c3fc8dd9f1879e3a2e64f1e501e5ad22d8cc49190ddc56e986bacd7fb6d4868e";
inline constexpr std::string_view kExpectedReadinessSourceCommit = "4e1c0d7";
inline constexpr std::string_view kExpectedReadinessReviewSHA256 =
    "f18d67a3060b36597a17cc4f50c0ff38db0b5cede3892ea53b273853eedf49ad";

}  // namespace vesk::release

/*
 * Builds the checked values that lifecycle decisions rest on: a canonical build number with its
 * order, an identity taken from the release configuration, and a candidate tied together by
 * digests. The candidate factory checks its inputs before it creates anything, then fills the
 * fields in dependency order. Its last digest covers the earlier ones, so a change in an artifact
 * or in the configuration digest shows up there.
 */
#include "VeskCore/helper-lifecycle/HelperLifecycleCandidate.hpp"

#include <algorithm>

#include "VeskCore/helper-lifecycle/HelperLifecycleDigest.hpp"

namespace vesk {

Result<CanonicalHelperBuild, CanonicalHelperBuildError> CanonicalHelperBuild::make(std::string_view value) {
    // The length is tested before the scan, so an oversized text is refused without reading its
    // characters.
    if (value.empty() || value.size() > 128) return fail(CanonicalHelperBuildError::invalidFormat);
    if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return fail(CanonicalHelperBuildError::invalidFormat);
    // One spelling for each number lets text equality stand for numeric equality; "0" passes, "00"
    // and "01" do not.
    if (value.size() > 1 && value.front() == '0') return fail(CanonicalHelperBuildError::invalidFormat);
    return CanonicalHelperBuild(std::string(value));
}

std::strong_ordering CanonicalHelperBuild::operator<=>(const CanonicalHelperBuild& other) const {
    // Without leading zeros, more digits means a larger number: 99 is below 100 although "9" sorts
    // after "1". Numbers of any accepted length compare without overflow.
    if (value_.size() != other.value_.size()) return value_.size() <=> other.value_.size();
    return value_.compare(other.value_) <=> 0;
}

HelperLifecycleIdentity HelperLifecycleIdentity::fromConfiguration(const ReleaseIdentityConfiguration& configuration) {
    const auto identity = configuration.identity();
    // Values are matched to fields by position. The first seven are all strings, so a swapped pair
    // would still compile.
    return HelperLifecycleIdentity{identity.helperLabel,
                                   identity.appBundleID,
                                   identity.helperBundleID,
                                   identity.teamID,
                                   identity.appDesignatedRequirement,
                                   identity.helperDesignatedRequirement,
                                   "vesk.helper.xpc.v1",
                                   1};
}

Result<HelperLifecycleCandidate, HelperLifecycleCandidateError> HelperLifecycleCandidate::make(
    const ReleaseIdentityConfiguration& configuration, std::string_view divezeravaArtifactSHA256,
    std::string_view helperArtifactSHA256) {
    // The build is judged before the digests, so when both are bad the build error is the one
    // reported.
    auto build = CanonicalHelperBuild::make(configuration.build().helperBuildVersion);
    if (!build) return fail(HelperLifecycleCandidateError::nonCanonicalProposedBuild);
    if (!HelperLifecycleDigest::isDigest(divezeravaArtifactSHA256) ||
        !HelperLifecycleDigest::isDigest(helperArtifactSHA256))
        return fail(HelperLifecycleCandidateError::malformedArtifactDigest);

    HelperLifecycleCandidate candidate(configuration, std::move(build).value());
    candidate.divezeravaArtifactSHA256_ = divezeravaArtifactSHA256;
    candidate.helperArtifactSHA256_ = helperArtifactSHA256;
    candidate.identity_ = HelperLifecycleIdentity::fromConfiguration(configuration);
    candidate.configurationDigest_ = configuration.configurationSHA256();
    const auto& identity = candidate.identity_;
    // The template argument equals the number of strings passed: one heading plus four name and
    // value pairs make nine. Names and order are part of the hashed input, so changing either
    // changes the digest.
    candidate.divezeravaIdentityBinding_ = HelperLifecycleDigest::hashOf<9>(
        "VESK-HELPER-LIFECYCLE-DIVEZERAVA-IDENTITY-V1", "schema", "1", "app-bundle-id", identity.appBundleID,
        "team-id", identity.teamID, "app-requirement", identity.appDesignatedRequirement);
    candidate.divezeravaHelperBinding_ = HelperLifecycleDigest::hashOf<9>(
        "VESK-HELPER-LIFECYCLE-ARTIFACT-BINDING-V1", "schema", "1", "configuration-digest",
        candidate.configurationDigest_, "divezerava-artifact-sha256", candidate.divezeravaArtifactSHA256_,
        "helper-artifact-sha256", candidate.helperArtifactSHA256_);
    // Must come last, because it hashes the two bindings computed above.
    candidate.candidateDigest_ = HelperLifecycleDigest::hashOf<11>(
        "VESK-HELPER-LIFECYCLE-CANDIDATE-V1", "schema", "1", "configuration-digest", candidate.configurationDigest_,
        "divezerava-identity-binding", candidate.divezeravaIdentityBinding_, "divezerava-helper-binding",
        candidate.divezeravaHelperBinding_, "proposed-build", candidate.proposedBuild_.value());
    return candidate;
}

}  // namespace vesk

#pragma once
// The values every helper lifecycle decision speaks in: the canonical helper
// build number and its order, the install/update operation, the helper's
// lifecycle identity, and the candidate (a proposed controller and helper
// release bound to digests), made from a validated release identity.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/release-tooling/ReleaseIdentityConfiguration.hpp"

namespace vesk {

VESK_ENUM(CanonicalHelperBuildError, invalidFormat)

// A helper build number in canonical decimal form: 1 to 128 ASCII digits, no
// leading "0" unless the value is "0". Ordered numerically without conversion.
class CanonicalHelperBuild {
public:
    static Result<CanonicalHelperBuild, CanonicalHelperBuildError> make(std::string_view value);

    const std::string& value() const { return value_; }

    bool operator==(const CanonicalHelperBuild&) const = default;
    // Fewer digits is smaller; equal lengths compare byte by byte.
    std::strong_ordering operator<=>(const CanonicalHelperBuild& other) const;

private:
    friend struct HelperLifecycleTestAccess;
    explicit CanonicalHelperBuild(std::string value) : value_(std::move(value)) {}
    std::string value_;
};

VESK_ENUM(HelperLifecycleOperation, install, update)

// Who the helper is and how it is reached; stored unchecked.
struct HelperLifecycleIdentity {
    std::string helperLabel;
    std::string appBundleID;
    std::string helperBundleID;
    std::string teamID;
    std::string appDesignatedRequirement;
    std::string helperDesignatedRequirement;
    std::string wireFamily;
    std::int64_t wireMajor = 0;

    // From the release identity; the wire protocol is always the helper's
    // own "vesk.helper.xpc.v1", major 1, whatever the configuration says.
    static HelperLifecycleIdentity fromConfiguration(const ReleaseIdentityConfiguration& configuration);

    bool operator==(const HelperLifecycleIdentity&) const = default;
};

VESK_ENUM(HelperLifecycleCandidateError, nonCanonicalProposedBuild, malformedArtifactDigest)

// A proposed release bound to digests. Exists only through `make`, so its
// build is canonical, its artifact digests are digest-shaped and its three
// bindings are the digests of its fields.
class HelperLifecycleCandidate {
public:
    static Result<HelperLifecycleCandidate, HelperLifecycleCandidateError> make(
        const ReleaseIdentityConfiguration& configuration, std::string_view divezeravaArtifactSHA256,
        std::string_view helperArtifactSHA256);

    const ReleaseIdentityConfiguration& configuration() const { return configuration_; }
    const std::string& divezeravaArtifactSHA256() const { return divezeravaArtifactSHA256_; }
    const std::string& helperArtifactSHA256() const { return helperArtifactSHA256_; }
    const HelperLifecycleIdentity& identity() const { return identity_; }
    const CanonicalHelperBuild& proposedBuild() const { return proposedBuild_; }
    const std::string& configurationDigest() const { return configurationDigest_; }
    const std::string& divezeravaIdentityBinding() const { return divezeravaIdentityBinding_; }
    const std::string& divezeravaHelperBinding() const { return divezeravaHelperBinding_; }
    const std::string& candidateDigest() const { return candidateDigest_; }

    bool operator==(const HelperLifecycleCandidate&) const = default;

private:
    friend struct HelperLifecycleTestAccess;
    HelperLifecycleCandidate(ReleaseIdentityConfiguration configuration, CanonicalHelperBuild proposedBuild)
        : configuration_(std::move(configuration)), proposedBuild_(std::move(proposedBuild)) {}

    ReleaseIdentityConfiguration configuration_;
    std::string divezeravaArtifactSHA256_;
    std::string helperArtifactSHA256_;
    HelperLifecycleIdentity identity_;
    CanonicalHelperBuild proposedBuild_;
    std::string configurationDigest_;
    std::string divezeravaIdentityBinding_;
    std::string divezeravaHelperBinding_;
    std::string candidateDigest_;
};

}  // namespace vesk

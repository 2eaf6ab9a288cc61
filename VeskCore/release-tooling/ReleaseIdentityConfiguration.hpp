#pragma once
// The owner-written release identity: the bundle identifiers of controller,
// helper and negative QA client, the team, the source commit and the four
// version strings. A value exists only after the whole document passed every
// check, and then answers the designated requirements by which controller
// and helper accept each other, the fixed production target and wire
// protocol, and a digest binding the declared values to the fixed production
// topology. Pure: callers hand in the bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/policy/ProfilePackRawValue.hpp"
#include "VeskCore/policy/ProfilePackSourceDecoder.hpp"

namespace vesk {

// Cases in the order their checks run.
VESK_ENUM(ReleaseIdentityConfigurationError,
          invalidRoot,
          unknownOrMissingField,
          fieldMustBeString,
          fieldMustBeInteger,
          fixedValueMismatch,
          unresolvedValue,
          invalidSourceCommit,
          unsafeValue,
          invalidIdentity)

// A document's failure: the strict reader's own error, unchanged, or the
// first configuration check it breaks.
using ReleaseIdentityParseError = std::variant<ProfilePackSourceError, ReleaseIdentityConfigurationError>;

class ReleaseIdentityConfiguration {
public:
    struct Identity {
        std::string appBundleID;
        std::string helperBundleID;
        std::string negativeQAClientBundleID;
        std::string helperLabel;
        std::string teamID;
        std::string appDesignatedRequirement;
        std::string helperDesignatedRequirement;
        bool operator==(const Identity&) const = default;
    };
    struct Target {
        std::string architecture;
        std::string minimumMacOS;
        bool operator==(const Target&) const = default;
    };
    struct WireProtocol {
        std::string family;
        std::int64_t major = 0;
        bool operator==(const WireProtocol&) const = default;
    };
    struct Build {
        std::string divezeravaMarketingVersion;
        std::string divezeravaBuildVersion;
        std::string helperMarketingVersion;
        std::string helperBuildVersion;
        // The release as a whole carries the helper's versions.
        const std::string& marketingVersion() const { return helperMarketingVersion; }
        const std::string& buildVersion() const { return helperBuildVersion; }
        bool operator==(const Build&) const = default;
    };

    // The decoded YAML document, validated; reader errors pass through unchanged.
    static Result<ReleaseIdentityConfiguration, ReleaseIdentityParseError> parse(std::string_view yaml);
    // A tree from the strict reader, validated.
    static Result<ReleaseIdentityConfiguration, ReleaseIdentityConfigurationError> validate(
        const ProfilePackRawValue& tree);

    std::int64_t identityConfigurationVersion() const { return declaration_.identityConfigurationVersion; }
    const std::string& sourceCommit() const { return declaration_.sourceCommit; }
    Identity identity() const;
    Target target() const { return {"arm64", "11.0"}; }
    WireProtocol wireProtocol() const { return {"vesk.helper.xpc.v1", 1}; }
    Build build() const;
    // The candidate manifest version that rendered artifacts carry.
    std::int64_t manifestVersion() const { return 2; }
    // 64 lowercase hexadecimal digits, computed on every call.
    std::string configurationSHA256() const;

    bool operator==(const ReleaseIdentityConfiguration&) const = default;

private:
    struct Declaration {
        std::int64_t identityConfigurationVersion = 0;
        std::string sourceCommit;
        std::string divezeravaBundleID;
        std::string helperBundleID;
        std::string negativeQAClientBundleID;
        std::string teamID;
        std::string divezeravaMarketingVersion;
        std::string divezeravaBuildVersion;
        std::string helperMarketingVersion;
        std::string helperBuildVersion;
        bool operator==(const Declaration&) const = default;
    };
    struct ProductionProfile {
        // The helper's launchd label, Mach service name and executable name.
        std::string helperLabel;
        bool operator==(const ProductionProfile&) const = default;
    };

    ReleaseIdentityConfiguration(Declaration declaration, ProductionProfile profile)
        : declaration_(std::move(declaration)), profile_(std::move(profile)) {}
    static Result<void, ReleaseIdentityConfigurationError> checkDeclaration(const Declaration& declaration);

    Declaration declaration_;
    ProductionProfile profile_;
};

// The code-signing requirement that pins a bundle identifier to a team's
// Developer ID certificate.
std::string releaseDesignatedRequirement(std::string_view bundleID, std::string_view teamID);

}  // namespace vesk

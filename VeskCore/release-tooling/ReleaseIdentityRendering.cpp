/*
 * Turns a validated configuration into the text of one build-time artifact chosen by render. The
 * xcconfig goes through buildSettingsText, which checks each value, while the property lists are
 * put together from encoded entries whose first error ends the rendering. Identifiers,
 * requirements and versions come from the configuration, so the artifacts agree with one another,
 * and its digest is written into the xcconfig, both Info.plists and a file of its own. No state is
 * kept between calls.
 */
#include "VeskCore/release-tooling/ReleaseIdentityRendering.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk::ReleaseIdentityRendering {
namespace {

using Error = ReleaseIdentityRenderingError;
namespace plist = CanonicalPlistEncoder;

// The search is for sequences, not single characters, except for # and the backslash. A path such
// as Contents/Library/x passes with its single slashes, while a//b is refused; a lone $ passes,
// but not $( or ${.
bool isSafeBuildSettingValue(std::string_view value) {
    if (value.empty() || unicode::containsControlOrFormat(value)) return false;
    for (const std::string_view refused : {"$(", "${", "//", "/*", "*/", "#", "\\"})
        if (value.find(refused) != std::string_view::npos) return false;
    return true;
}

Result<std::string, Error> xcconfig(const ReleaseIdentityConfiguration& configuration) {
    const auto id = configuration.identity();
    const auto build = configuration.build();
    // A vector keeps the lines in the order written here, which the output must hold to stay byte
    // for byte the same. The helper label appears under four names because executable, launchd
    // label and Mach service share one text. Architecture, minimum system, protocol and manifest
    // version are literals, so a change to target(), wireProtocol() or manifestVersion() has to be
    // made here too.
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"VESK_DIVEZERAVA_BUNDLE_ID", id.appBundleID},
        {"VESK_HELPER_BUNDLE_ID", id.helperBundleID},
        {"VESK_HELPER_LABEL", id.helperLabel},
        {"VESK_HELPER_EXECUTABLE_NAME", id.helperLabel},
        {"VESK_HELPER_LAUNCHD_LABEL", id.helperLabel},
        {"VESK_HELPER_MACH_SERVICE", id.helperLabel},
        {"VESK_HELPER_EMBEDDED_RELATIVE_PATH", "Contents/Library/LaunchServices/" + id.helperLabel},
        {"VESK_NEGATIVE_QA_CLIENT_BUNDLE_ID", id.negativeQAClientBundleID},
        {"VESK_TEAM_ID", id.teamID},
        {"VESK_DIVEZERAVA_REQUIREMENT", id.appDesignatedRequirement},
        {"VESK_HELPER_REQUIREMENT", id.helperDesignatedRequirement},
        {"VESK_DIVEZERAVA_EXECUTABLE_NAME", "VeskDivezerava"},
        {"VESK_DIVEZERAVA_RECOVERY_MODE_SCHEMA", "vesk.divezerava-recovery.v1"},
        {"VESK_ARCHITECTURE", "arm64"},
        {"VESK_MINIMUM_MACOS", "11.0"},
        {"VESK_DIVEZERAVA_MARKETING_VERSION", build.divezeravaMarketingVersion},
        {"VESK_DIVEZERAVA_BUILD_VERSION", build.divezeravaBuildVersion},
        {"VESK_HELPER_MARKETING_VERSION", build.helperMarketingVersion},
        {"VESK_HELPER_BUILD_VERSION", build.helperBuildVersion},
        {"VESK_HELPER_PROTOCOL_FAMILY", "vesk.helper.xpc.v1"},
        {"VESK_HELPER_PROTOCOL_MAJOR", "1"},
        {"VESK_IDENTITY_CONFIGURATION_SHA256", configuration.configurationSHA256()},
        {"VESK_CANDIDATE_MANIFEST_VERSION", "2"},
        {"ENABLE_HARDENED_RUNTIME", "YES"},
        {"CODE_SIGN_INJECT_BASE_ENTITLEMENTS", "NO"},
        {"REGISTER_APP_FOR_LAUNCH_SERVICES", "NO"},
        {"CODE_SIGNING_ALLOWED", "YES"},
    };
    return buildSettingsText(settings);
}

Result<std::string, Error> divezeravaInfo(const ReleaseIdentityConfiguration& configuration) {
    const auto id = configuration.identity();
    const auto build = configuration.build();
    const std::string digest = configuration.configurationSHA256();
    // This name also stands in the xcconfig as VESK_DIVEZERAVA_EXECUTABLE_NAME, and the two must
    // stay equal for the bundle to name its real executable.
    VESK_TRY(auto e1, plist::pair("CFBundleExecutable", "VeskDivezerava"));
    VESK_TRY(auto e2, plist::pair("CFBundleIdentifier", id.appBundleID));
    VESK_TRY(auto e3, plist::pair("CFBundleInfoDictionaryVersion", "6.0"));
    VESK_TRY(auto e4, plist::pair("CFBundleName", "VeskDivezerava"));
    VESK_TRY(auto e5, plist::pair("CFBundlePackageType", "APPL"));
    VESK_TRY(auto e6, plist::pair("CFBundleShortVersionString", build.divezeravaMarketingVersion));
    VESK_TRY(auto e7, plist::pair("CFBundleVersion", build.divezeravaBuildVersion));
    VESK_TRY(auto e8, plist::pair("LSMinimumSystemVersion", "11.0"));
    VESK_TRY(auto e9, plist::pair("VeskIdentityConfigurationSHA256", digest));
    // The app's half of the mutual check that macOS makes when a privileged helper is installed:
    // the key is the helper's label and the value the requirement that helper must meet. The other
    // half is SMAuthorizedClients in helperInfo.
    VESK_TRY(auto e10,
             plist::nestedStringDictionary("SMPrivilegedExecutables", id.helperLabel, id.helperDesignatedRequirement));
    return plist::document({e1, e2, e3, e4, e5, e6, e7, e8, e9, e10});
}

Result<std::string, Error> helperInfo(const ReleaseIdentityConfiguration& configuration) {
    const auto id = configuration.identity();
    const auto build = configuration.build();
    const std::string digest = configuration.configurationSHA256();
    // The label serves as executable name here and as the last part of the embedded path in the
    // xcconfig, so both lead to the same file.
    VESK_TRY(auto e1, plist::pair("CFBundleExecutable", id.helperLabel));
    VESK_TRY(auto e2, plist::pair("CFBundleIdentifier", id.helperBundleID));
    VESK_TRY(auto e3, plist::pair("CFBundleInfoDictionaryVersion", "6.0"));
    VESK_TRY(auto e4, plist::pair("CFBundleName", id.helperLabel));
    VESK_TRY(auto e5, plist::pair("CFBundlePackageType", "APPL"));
    VESK_TRY(auto e6, plist::pair("CFBundleShortVersionString", build.helperMarketingVersion));
    VESK_TRY(auto e7, plist::pair("CFBundleVersion", build.helperBuildVersion));
    VESK_TRY(auto e8, plist::pair("LSMinimumSystemVersion", "11.0"));
    VESK_TRY(auto e9, plist::pair("VeskIdentityConfigurationSHA256", digest));
    // Names the app's requirement, not the helper's own: this list says which clients may install
    // and replace the helper.
    VESK_TRY(auto e10, plist::singleStringArray("SMAuthorizedClients", id.appDesignatedRequirement));
    return plist::document({e1, e2, e3, e4, e5, e6, e7, e8, e9, e10});
}

Result<std::string, Error> helperLaunchd(const ReleaseIdentityConfiguration& configuration) {
    const auto id = configuration.identity();
    VESK_TRY(auto e1, plist::pair("Label", id.helperLabel));
    // The service name must equal the label, under which the xcconfig announces it as
    // VESK_HELPER_MACH_SERVICE.
    VESK_TRY(auto e2, plist::nestedTrueDictionary("MachServices", id.helperLabel));
    return plist::document({e1, e2});
}

}  // namespace

// Works through the settings in order and gives up at the first refused value, so a caller gets
// the whole text or an error and never a part. Keys are written as given, and an empty list gives
// an empty text.
Result<std::string, ReleaseIdentityRenderingError> buildSettingsText(
    const std::vector<std::pair<std::string, std::string>>& settings) {
    std::string text;
    for (const auto& [key, value] : settings) {
        if (!isSafeBuildSettingValue(value)) return fail(Error::invalidXCConfigValue);
        text.append(key).append(" = ").append(value).push_back('\n');
    }
    return text;
}

Result<std::string, ReleaseIdentityRenderingError> render(ReleaseIdentityArtifact artifact,
                                                         const ReleaseIdentityConfiguration& configuration) {
    // There is no default case, so a compiler can warn when a new artifact is added to the enum
    // without a branch here.
    switch (artifact) {
        case ReleaseIdentityArtifact::xcconfig: return xcconfig(configuration);
        case ReleaseIdentityArtifact::divezeravaInfoPlist: return divezeravaInfo(configuration);
        case ReleaseIdentityArtifact::helperInfoPlist: return helperInfo(configuration);
        case ReleaseIdentityArtifact::helperLaunchdPlist: return helperLaunchd(configuration);
        case ReleaseIdentityArtifact::divezeravaEntitlements:
        // Controller and helper share one document, an empty dictionary: neither asks for an
        // entitlement.
        case ReleaseIdentityArtifact::helperEntitlements: return CanonicalPlistEncoder::emptyDictionaryDocument();
        case ReleaseIdentityArtifact::configurationDigest: return configuration.configurationSHA256() + "\n";
    }
    // Reached only when the argument holds a number outside the enum, since each named case
    // returns above.
    return fail(Error::invalidXMLScalar);
}

}  // namespace vesk::ReleaseIdentityRendering

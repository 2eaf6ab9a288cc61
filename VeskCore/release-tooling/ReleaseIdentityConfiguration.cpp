/*
 * Turns a YAML declaration of release identities and versions into a checked configuration and
 * derives the texts and digest that other release checks compare. Data runs from parse through the
 * decoder into validate, which settles the shape of the tree, then the type of each field, then
 * the content by way of checkDeclaration. A configuration is built there only after all three have
 * passed. Its accessors rely on this and check nothing again: identity derives the signing
 * requirements, and configurationSHA256 hashes the declared values together with the fixed
 * topology, recovery and security settings.
 */
#include "VeskCore/release-tooling/ReleaseIdentityConfiguration.hpp"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include "VeskCore/foundations/ExactKeys.hpp"
#include "VeskCore/foundations/LengthFraming.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"
#include "VeskCore/release-tooling/ReleasePatterns.hpp"
#include "VeskCore/release-tooling/ReleaseTextChecks.hpp"

namespace vesk {
namespace {

using Error = ReleaseIdentityConfigurationError;
using Mapping = ProfilePackRawValue::Mapping;

// A null pointer and a value that is not a mapping give the same invalidRoot error, for the nested
// mappings as well as the root. Missing and surplus keys are both refused, so a misspelt key
// cannot be silently ignored.
Result<void, Error> checkExactMapping(const ProfilePackRawValue* value, std::initializer_list<std::string_view> keys) {
    const Mapping* mapping = value ? value->asMapping() : nullptr;
    if (!mapping) return fail(Error::invalidRoot);
    if (!hasExactKeys(*mapping, keys)) return fail(Error::unknownOrMissingField);
    return {};
}

// An absent key and a value of another type share one error, and nothing is converted to text. The
// string is returned as a copy, so the declaration does not depend on the tree staying alive.
Result<std::string, Error> stringField(const ProfilePackRawValue& parent, std::string_view key) {
    const auto* value = parent.find(key);
    const std::string* text = value ? value->asString() : nullptr;
    if (!text) return fail(Error::fieldMustBeString);
    return *text;
}

// Catches template text that was never filled in, such as "$(TEAM_ID)" or "<team>". The words are
// looked for anywhere in the lower-cased text, so "com.Example.app" is refused because of
// "example". A single underscore passes this test; two in a row do not.
bool looksUnresolved(std::string_view text) {
    return text.empty() || release::containsAny(text, {"<", ">", "$(", "${", "__"}) ||
           release::lowercasedContainsAny(
               text, {"placeholder", "unresolved", "tbd", "todo", "changeme", "change-me", "example"});
}

// Accepts abbreviated as well as full Git hashes, in lower case only. Like the patterns below, it
// is a function-local static: built on first use, with initialization that is safe across threads,
// and then shared by later calls.
const FullMatchPattern& sourceCommitPattern() {
    static const FullMatchPattern pattern("[0-9a-f]{7,64}");
    return pattern;
}
// One leading letter or digit plus up to 127 further characters gives a maximum of 128. "1.0+beta"
// matches; ".1" does not, because of its first character.
const FullMatchPattern& marketingVersionPattern() {
    static const FullMatchPattern pattern("[A-Za-z0-9][A-Za-z0-9._+-]{0,127}");
    return pattern;
}
// Leading zeros are refused so that a number has one spelling: "0" and "42" match, "007" does not.
// The number stays text throughout, so a long one cannot overflow an integer.
const FullMatchPattern& buildNumberPattern() {
    static const FullMatchPattern pattern("0|[1-9][0-9]{0,127}");
    return pattern;
}
const FullMatchPattern& teamIDPattern() {
    static const FullMatchPattern pattern("[A-Z0-9]{10}");
    return pattern;
}

// The pattern has the same upper limit of 128. Testing the size first changes no result, but it
// keeps overlong text away from the pattern matcher.
bool isMarketingVersion(std::string_view text) {
    return text.size() <= 128 && release::matchesWholeText(marketingVersionPattern(), text);
}
bool isBuildNumber(std::string_view text) {
    return text.size() <= 128 && release::matchesWholeText(buildNumberPattern(), text);
}

// Plain range tests are used because std::isalnum depends on the locale and is undefined for
// negative char values. The bytes of non-ASCII UTF-8 characters fall outside all three ranges and
// are refused.
bool isASCIIAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Walks the dot-separated labels from left to right. For "com.a-b" the first dot is at 3, giving
// "com" and a new start of 4; no further dot is found, so "a-b" is the second and last label and
// the text is accepted.
bool isBundleIdentifier(std::string_view text) {
    if (text.size() > 255) return false;
    std::size_t labels = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        // start is at most text.size(), because it is one past a dot that was found, so substr
        // cannot throw. For "com." it equals the size and the label comes out empty.
        const std::string_view label = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        ++labels;
        // The empty test covers empty text, a leading or trailing dot and two dots in a row. It
        // must come before the next line, since front() and back() are undefined on an empty view.
        if (label.empty() || label.size() > 63) return false;
        // A hyphen may stand inside a label but not at either end.
        if (!isASCIIAlphanumeric(label.front()) || !isASCIIAlphanumeric(label.back())) return false;
        for (const char c : label)
            if (!isASCIIAlphanumeric(c) && c != '-') return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // A lone label such as "app" gets through the loop and is turned down here.
    return labels >= 2;
}

}  // namespace

// Builds a requirement in Apple's code signing language that ties an identifier to a team through
// the leaf certificate's organizational unit. Both arguments go between quotation marks without
// escaping, so they must hold no quotation mark or backslash; the values passed by identity() have
// met the bundle and team rules of checkDeclaration. The exact spelling matters, as the text goes
// into configurationSHA256 and even one more space changes that digest.
std::string releaseDesignatedRequirement(std::string_view bundleID, std::string_view teamID) {
    std::string requirement = "anchor apple generic and identifier \"";
    requirement.append(bundleID);
    requirement.append(
        "\" and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
        "leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = \"");
    requirement.append(teamID);
    requirement.push_back('"');
    return requirement;
}

// Wraps two kinds of failure in one error type: the decoder's, when the text cannot be read as a
// tree, and validate's, when the tree is not an acceptable configuration.
Result<ReleaseIdentityConfiguration, ReleaseIdentityParseError> ReleaseIdentityConfiguration::parse(
    std::string_view yaml) {
    auto tree = ProfilePackSourceDecoder::decode(yaml, ProfilePackSourceFormat::yaml);
    if (!tree) return fail(ReleaseIdentityParseError(tree.error()));
    auto configuration = validate(tree.value());
    if (!configuration) return fail(ReleaseIdentityParseError(configuration.error()));
    return std::move(configuration).value();
}

// Stops at the first failure, so a declaration with several mistakes reports one of them.
Result<ReleaseIdentityConfiguration, ReleaseIdentityConfigurationError> ReleaseIdentityConfiguration::validate(
    const ProfilePackRawValue& tree) {
    // These key checks must precede the lookups: the code below dereferences the results of find
    // without testing them, which is sound only once the keys are known to exist and both nested
    // values are known to be mappings.
    VESK_TRY_VOID(checkExactMapping(&tree, {"identity_configuration_version", "source_commit", "identity", "build"}));
    const ProfilePackRawValue* identityValue = tree.find("identity");
    const ProfilePackRawValue* buildValue = tree.find("build");
    VESK_TRY_VOID(checkExactMapping(
        identityValue, {"divezerava_bundle_id", "helper_bundle_id", "negative_qa_client_bundle_id", "team_id"}));
    VESK_TRY_VOID(checkExactMapping(buildValue, {"divezerava_marketing_version", "divezerava_build_version",
                                                 "helper_marketing_version", "helper_build_version"}));
    const std::int64_t* version = tree.find("identity_configuration_version")->asInteger();
    if (!version) return fail(Error::fieldMustBeInteger);

    Declaration declaration;
    declaration.identityConfigurationVersion = *version;
    VESK_TRY(declaration.sourceCommit, stringField(tree, "source_commit"));
    VESK_TRY(declaration.divezeravaBundleID, stringField(*identityValue, "divezerava_bundle_id"));
    VESK_TRY(declaration.helperBundleID, stringField(*identityValue, "helper_bundle_id"));
    VESK_TRY(declaration.negativeQAClientBundleID, stringField(*identityValue, "negative_qa_client_bundle_id"));
    VESK_TRY(declaration.teamID, stringField(*identityValue, "team_id"));
    VESK_TRY(declaration.divezeravaMarketingVersion, stringField(*buildValue, "divezerava_marketing_version"));
    VESK_TRY(declaration.divezeravaBuildVersion, stringField(*buildValue, "divezerava_build_version"));
    VESK_TRY(declaration.helperMarketingVersion, stringField(*buildValue, "helper_marketing_version"));
    VESK_TRY(declaration.helperBuildVersion, stringField(*buildValue, "helper_build_version"));

    // Content is judged only when all fields have been read, so a field of the wrong type is
    // reported ahead of a bad value, whichever stands first in the YAML.
    VESK_TRY_VOID(checkDeclaration(declaration));
    // The profile takes the helper's bundle ID while the declaration still holds it; the next line
    // moves the declaration away. The label used in the topology entries of the digest thus
    // follows from the declared helper ID and cannot be set separately.
    ProductionProfile profile{declaration.helperBundleID};
    return ReleaseIdentityConfiguration(std::move(declaration), std::move(profile));
}

// The order decides which error is reported, going from general tests on all texts to the rule for
// each field. An unfilled team ID such as "<team>" therefore gives unresolvedValue and not
// invalidIdentity.
Result<void, ReleaseIdentityConfigurationError> ReleaseIdentityConfiguration::checkDeclaration(
    const Declaration& d) {
    if (d.identityConfigurationVersion != 2) return fail(Error::fixedValueMismatch);
    // Lists the text fields for the two scans that follow, as pointers to avoid copies. A new text
    // field has to be added here and the array size raised, or it will skip both scans.
    const std::array<const std::string*, 9> texts = {
        &d.sourceCommit,         &d.divezeravaBundleID,         &d.helperBundleID,
        &d.negativeQAClientBundleID, &d.teamID,                 &d.divezeravaMarketingVersion,
        &d.divezeravaBuildVersion, &d.helperMarketingVersion,   &d.helperBuildVersion,
    };
    for (const auto* text : texts)
        if (looksUnresolved(*text)) return fail(Error::unresolvedValue);
    // This is a second loop on purpose: a placeholder in the last field is reported ahead of a
    // control character in the first.
    for (const auto* text : texts)
        if (unicode::containsControlOrFormat(*text)) return fail(Error::unsafeValue);
    if (!release::matchesWholeText(sourceCommitPattern(), d.sourceCommit)) return fail(Error::invalidSourceCommit);
    if (!isMarketingVersion(d.divezeravaMarketingVersion) || !isBuildNumber(d.divezeravaBuildVersion) ||
        !isMarketingVersion(d.helperMarketingVersion) || !isBuildNumber(d.helperBuildVersion))
        return fail(Error::unsafeValue);
    for (const auto* bundleID : {&d.divezeravaBundleID, &d.helperBundleID, &d.negativeQAClientBundleID})
        if (!isBundleIdentifier(*bundleID)) return fail(Error::invalidIdentity);
    // Compares all three pairs. Two programs with one bundle ID would share one designated
    // requirement, and a signature could no longer tell them apart. The comparison is exact, so
    // IDs that differ only in letter case count as different.
    if (d.divezeravaBundleID == d.helperBundleID || d.divezeravaBundleID == d.negativeQAClientBundleID ||
        d.helperBundleID == d.negativeQAClientBundleID)
        return fail(Error::invalidIdentity);
    if (!release::matchesWholeText(teamIDPattern(), d.teamID)) return fail(Error::invalidIdentity);
    return {};
}

// The requirements are derived anew on each call instead of being stored, so they cannot drift
// from the declaration. The values are matched to the members of Identity by position, so the
// order here must follow the struct.
ReleaseIdentityConfiguration::Identity ReleaseIdentityConfiguration::identity() const {
    return Identity{
        declaration_.divezeravaBundleID,
        declaration_.helperBundleID,
        declaration_.negativeQAClientBundleID,
        profile_.helperLabel,
        declaration_.teamID,
        releaseDesignatedRequirement(declaration_.divezeravaBundleID, declaration_.teamID),
        releaseDesignatedRequirement(declaration_.helperBundleID, declaration_.teamID),
    };
}

// The four values are strings placed by position; exchanging two of them would still compile.
ReleaseIdentityConfiguration::Build ReleaseIdentityConfiguration::build() const {
    return Build{declaration_.divezeravaMarketingVersion, declaration_.divezeravaBuildVersion,
                 declaration_.helperMarketingVersion, declaration_.helperBuildVersion};
}

// Gives the digest by which components and recovery evidence name the configuration they were made
// from. Much of the input is fixed text, such as "arm64" and "11.0", so changing one of those
// settings here alters the digest even when the YAML stays the same.
std::string ReleaseIdentityConfiguration::configurationSHA256() const {
    // The table below stores string views, not copies. The identity, the version text and the path
    // therefore need names and must live until the digest is taken; a temporary written straight
    // into the table would leave a dangling view.
    const Identity id = identity();
    const std::string& label = profile_.helperLabel;
    const std::string version = std::to_string(declaration_.identityConfigurationVersion);
    const std::string embeddedPath = "Contents/Library/LaunchServices/" + label;
    // Declared values first, then the production topology, recovery and
    // security posture they are bound to; every pair is key then value.
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {"identity_configuration_version", version},
        {"candidate_manifest_version", "2"},
        {"topology_profile", "vesk.production-topology.v1"},
        {"source_commit", declaration_.sourceCommit},
        {"identity.divezerava_bundle_id", id.appBundleID},
        {"identity.helper_bundle_id", id.helperBundleID},
        {"identity.negative_qa_client_bundle_id", id.negativeQAClientBundleID},
        {"identity.team_id", id.teamID},
        {"derived.divezerava_requirement", id.appDesignatedRequirement},
        {"derived.helper_requirement", id.helperDesignatedRequirement},
        {"build.divezerava_marketing_version", declaration_.divezeravaMarketingVersion},
        {"build.divezerava_build_version", declaration_.divezeravaBuildVersion},
        {"build.helper_marketing_version", declaration_.helperMarketingVersion},
        {"build.helper_build_version", declaration_.helperBuildVersion},
        {"platform.architecture", "arm64"},
        {"platform.minimum_macos", "11.0"},
        {"protocol.wire_family", "vesk.helper.xpc.v1"},
        {"protocol.wire_major", "1"},
        {"protocol.transition_catalogue", "vesk.helper.transitions.v1"},
        {"topology.production_target_count", "2"},
        {"topology.divezerava_target", "VeskDivezerava"},
        {"topology.helper_target", "VeskPrivilegedHelper"},
        {"topology.divezerava_executable", "VeskDivezerava"},
        {"topology.divezerava_depends_on_helper", "true"},
        {"topology.helper_bundle_id", label},
        {"topology.helper_label", label},
        {"topology.helper_executable", label},
        {"topology.helper_launchd_label", label},
        {"topology.helper_mach_service", label},
        {"topology.helper_embedded_relative_path", embeddedPath},
        {"topology.root_component_count", "1"},
        {"topology.divezerava_helper_route_count", "1"},
        {"topology.authorized_client_count", "1"},
        {"topology.authorized_divezerava_bundle_id", id.appBundleID},
        {"topology.mach_service_count", "1"},
        {"topology.shipping_component_count", "2"},
        {"topology.shipping_divezerava", "true"},
        {"topology.shipping_helper", "true"},
        {"topology.shipping_negative_qa_client", "false"},
        {"topology.extra_privileged_target", "false"},
        {"topology.extra_mach_service", "false"},
        {"topology.shell_runner", "false"},
        {"topology.unsigned_fallback", "false"},
        {"negative_qa_client.authorized", "false"},
        {"negative_qa_client.production_target", "false"},
        {"negative_qa_client.embedded", "false"},
        {"negative_qa_client.recovery_authority", "false"},
        {"negative_qa_client.network_capable", "false"},
        {"recovery.schema", "vesk.divezerava-recovery.v1"},
        {"recovery.divezerava_internal", "true"},
        {"recovery.separate_target", "false"},
        {"recovery.separate_binary", "false"},
        {"recovery.separate_ipc_principal", "false"},
        {"recovery.second_authority", "false"},
        {"recovery.alternate_elevation_route", "false"},
        {"security.divezerava_hardened_runtime", "true"},
        {"security.helper_hardened_runtime", "true"},
        {"security.negative_qa_client_hardened_runtime", "true"},
        {"security.base_entitlements_injection", "false"},
        {"security.divezerava_entitlements", "empty"},
        {"security.helper_entitlements", "empty"},
        {"security.negative_qa_client_entitlements", "empty"},
    };
    // The header is one field and each of the 62 pairs adds two: 1 + 2 * 62 = 125. Adding or
    // removing a pair stops the build until the count is revised, so the digest format cannot
    // change size unnoticed.
    static_assert(1 + 2 * (sizeof(pairs) / sizeof(pairs[0])) == 125, "the digest frames a header and 62 key/value pairs");
    LengthFraming framing;
    // The header goes first and names the format with its version, which keeps this digest apart
    // from one made over the same pairs for another purpose.
    framing.field("vesk.release-identity-configuration.v2");
    // Pairs are framed in table order, without sorting, so moving a row changes the digest just as
    // editing it does. Key and value are separate fields, so text cannot shift from one to the
    // other and leave the digest as it was.
    for (const auto& [key, value] : pairs) framing.field(key).field(value);
    return framing.sha256Hex();
}

}  // namespace vesk

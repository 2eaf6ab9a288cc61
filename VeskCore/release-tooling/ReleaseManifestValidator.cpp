/*
 * Turns a decoded release manifest into a ReleaseManifest, or reports the first rule it breaks.
 * The shape is read first, then the fixed production values are compared, and after that the mode
 * decides: a template must still hold placeholders, while a candidate must hold none and prove
 * that its values belong together. That proof recomputes two digests from the manifest's own
 * fields. The functions for these digests are public, so code that writes a manifest can compute
 * them in the same way as the check.
 */
#include "VeskCore/release-tooling/ReleaseManifestValidator.hpp"

#include <array>
#include <initializer_list>
#include <string>

#include "VeskCore/foundations/ExactKeys.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"
#include "VeskCore/release-tooling/ReleaseDigests.hpp"
#include "VeskCore/release-tooling/ReleasePatterns.hpp"
#include "VeskCore/release-tooling/ReleaseTextChecks.hpp"

namespace vesk::ReleaseManifestValidator {
namespace {

using Error = ReleaseManifestValidationError;

// The values this release line is fixed to. checkFixedValues demands them in both modes, and
// isFixedText lets a template state the four texts among them outright.
constexpr std::string_view kArchitecture = "arm64";
constexpr std::string_view kMinimumMacOS = "11.0";
constexpr std::string_view kWireFamily = "vesk.helper.xpc.v1";
constexpr std::int64_t kWireMajor = 1;
constexpr std::string_view kTransitionCatalogue = "vesk.helper.transitions.v1";

// A record of the document: its mapping with exactly the expected keys.
Result<const ProfilePackRawValue*, Error> record(const ProfilePackRawValue* value,
                                                 std::initializer_list<std::string_view> keys) {
    // A null pointer and a value that is no mapping end in the same error, so a list or a plain
    // text where a section belongs gives invalidRoot at any depth.
    const auto* mapping = value ? value->asMapping() : nullptr;
    if (!mapping) return fail(Error::invalidRoot);
    if (!hasExactKeys(*mapping, keys)) return fail(Error::unknownOrMissingField);
    // The pointer leads into the caller's tree and nothing is copied, so it is good only while
    // that tree lives.
    return value;
}

const ProfilePackRawValue* member(const ProfilePackRawValue& parent, std::string_view key) { return parent.find(key); }

// The callers have already checked the key set with record, so the null branch speaks up when a
// key is spelled differently in the key list and in the read.
Result<std::string, Error> text(const ProfilePackRawValue& parent, std::string_view key) {
    const auto* value = member(parent, key);
    if (!value) return fail(Error::unknownOrMissingField);
    const auto* string = value->asString();
    if (!string) return fail(Error::fieldMustBeString);
    return *string;
}

// Does not convert: a quoted "1" is a string in the tree and gives fieldMustBeInteger.
Result<std::int64_t, Error> integer(const ProfilePackRawValue& parent, std::string_view key) {
    const auto* value = member(parent, key);
    if (!value) return fail(Error::unknownOrMissingField);
    const auto* number = value->asInteger();
    if (!number) return fail(Error::fieldMustBeInteger);
    return *number;
}

// Reads the sections in document order and leaves at the first error, so which error is reported
// depends on this order. Each section goes through record before its fields are read, which means
// that an extra or absent key is reported ahead of a wrong type in the same section. The texts are
// taken over without a look at their content; that is left to the later checks.
Result<ReleaseManifest, Error> readShape(const ProfilePackRawValue& tree) {
    VESK_TRY(const auto* root, record(&tree, {"manifest_version", "source_commit", "sdk_and_xcode", "target",
                                              "identity", "protocol", "build", "distribution", "recovery"}));
    // The version decides how the rest reads, so it is judged first.
    VESK_TRY(const std::int64_t version, integer(*root, "manifest_version"));
    // A manifest with version 2 stops here with fixedValueMismatch, even if its other fields have
    // wrong types too. Its top-level keys have been checked by then.
    if (version != 1) return fail(Error::fixedValueMismatch);

    // Filled step by step and returned only at the end, so an early error drops the partly filled
    // value.
    ReleaseManifest m;
    VESK_TRY(m.sourceCommit, text(*root, "source_commit"));

    VESK_TRY(const auto* sdk, record(member(*root, "sdk_and_xcode"), {"xcode_version", "macos_sdk"}));
    VESK_TRY(m.sdkAndXcode.xcodeVersion, text(*sdk, "xcode_version"));
    VESK_TRY(m.sdkAndXcode.macOSSDK, text(*sdk, "macos_sdk"));

    VESK_TRY(const auto* target, record(member(*root, "target"), {"architecture", "minimum_macos"}));
    VESK_TRY(m.target.architecture, text(*target, "architecture"));
    VESK_TRY(m.target.minimumMacOS, text(*target, "minimum_macos"));

    VESK_TRY(const auto* identity,
             record(member(*root, "identity"), {"app_bundle_id", "helper_bundle_id", "helper_label", "team_id",
                                                "app_designated_requirement", "helper_designated_requirement"}));
    VESK_TRY(m.identity.appBundleID, text(*identity, "app_bundle_id"));
    VESK_TRY(m.identity.helperBundleID, text(*identity, "helper_bundle_id"));
    VESK_TRY(m.identity.helperLabel, text(*identity, "helper_label"));
    VESK_TRY(m.identity.teamID, text(*identity, "team_id"));
    VESK_TRY(m.identity.appRequirement, text(*identity, "app_designated_requirement"));
    VESK_TRY(m.identity.helperRequirement, text(*identity, "helper_designated_requirement"));

    VESK_TRY(const auto* protocol,
             record(member(*root, "protocol"), {"wire_family", "wire_major", "transition_catalogue"}));
    VESK_TRY(m.protocolContract.wireFamily, text(*protocol, "wire_family"));
    // Apart from the manifest version this is the one integer of the document, which is why it is
    // missing from manifestStrings and compared in checkFixedValues.
    VESK_TRY(m.protocolContract.wireMajor, integer(*protocol, "wire_major"));
    VESK_TRY(m.protocolContract.transitionCatalogue, text(*protocol, "transition_catalogue"));

    VESK_TRY(const auto* build, record(member(*root, "build"), {"marketing_version", "build_version",
                                                                "divezerava_sha256", "helper_sha256"}));
    VESK_TRY(m.build.marketingVersion, text(*build, "marketing_version"));
    VESK_TRY(m.build.buildVersion, text(*build, "build_version"));
    VESK_TRY(m.build.divezeravaSHA256, text(*build, "divezerava_sha256"));
    VESK_TRY(m.build.helperSHA256, text(*build, "helper_sha256"));

    VESK_TRY(const auto* distribution,
             record(member(*root, "distribution"), {"channel", "app_signing_identity_reference",
                                                    "notarization_record_reference", "stapling_verification_reference"}));
    VESK_TRY(m.distribution.channel, text(*distribution, "channel"));
    VESK_TRY(m.distribution.signingIdentityReference, text(*distribution, "app_signing_identity_reference"));
    VESK_TRY(m.distribution.notarizationRecordReference, text(*distribution, "notarization_record_reference"));
    VESK_TRY(m.distribution.staplingVerificationReference, text(*distribution, "stapling_verification_reference"));

    VESK_TRY(const auto* recovery,
             record(member(*root, "recovery"),
                    {"uninstall_artifact_id", "uninstall_artifact_sha256", "recovery_packet_reference",
                     "recovery_packet_sha256", "recovery_scope_hash", "divezerava_helper_binding_hash"}));
    VESK_TRY(m.recovery.uninstallArtifactID, text(*recovery, "uninstall_artifact_id"));
    VESK_TRY(m.recovery.uninstallArtifactSHA256, text(*recovery, "uninstall_artifact_sha256"));
    VESK_TRY(m.recovery.recoveryPacketReference, text(*recovery, "recovery_packet_reference"));
    VESK_TRY(m.recovery.recoveryPacketSHA256, text(*recovery, "recovery_packet_sha256"));
    VESK_TRY(m.recovery.recoveryScopeHash, text(*recovery, "recovery_scope_hash"));
    VESK_TRY(m.recovery.divezeravaHelperBindingHash, text(*recovery, "divezerava_helper_binding_hash"));
    return m;
}

// Runs before the mode is looked at, so a template may not leave these five fields open: a target
// architecture of "<arch>" is a fixedValueMismatch, not a placeholder.
Result<void, Error> checkFixedValues(const ReleaseManifest& m) {
    if (m.target.architecture != kArchitecture || m.target.minimumMacOS != kMinimumMacOS ||
        m.protocolContract.wireFamily != kWireFamily || m.protocolContract.wireMajor != kWireMajor ||
        m.protocolContract.transitionCatalogue != kTransitionCatalogue)
        return fail(Error::fixedValueMismatch);
    return {};
}

// The manifest's 27 text fields in document order (the wire major left out).
std::array<const std::string*, 27> manifestStrings(const ReleaseManifest& m) {
    // Holds pointers into the given manifest, so the array must not outlive it. A text field added
    // to ReleaseManifest has to be added here as well, or the template and candidate checks pass
    // over it.
    return {
        &m.sourceCommit,
        &m.sdkAndXcode.xcodeVersion,
        &m.sdkAndXcode.macOSSDK,
        &m.target.architecture,
        &m.target.minimumMacOS,
        &m.identity.appBundleID,
        &m.identity.helperBundleID,
        &m.identity.helperLabel,
        &m.identity.teamID,
        &m.identity.appRequirement,
        &m.identity.helperRequirement,
        &m.protocolContract.wireFamily,
        &m.protocolContract.transitionCatalogue,
        &m.build.marketingVersion,
        &m.build.buildVersion,
        &m.build.divezeravaSHA256,
        &m.build.helperSHA256,
        &m.distribution.channel,
        &m.distribution.signingIdentityReference,
        &m.distribution.notarizationRecordReference,
        &m.distribution.staplingVerificationReference,
        &m.recovery.uninstallArtifactID,
        &m.recovery.uninstallArtifactSHA256,
        &m.recovery.recoveryPacketReference,
        &m.recovery.recoveryPacketSHA256,
        &m.recovery.recoveryScopeHash,
        &m.recovery.divezeravaHelperBindingHash,
    };
}

// "<...>" with something between the brackets.
bool isPlaceholder(std::string_view text) {
    // Sizes are in bytes, so this turns away "<>" with its two bytes before anything is decoded.
    if (text.size() < 3 || text.front() != '<' || text.back() != '>') return false;
    std::size_t scalars = 0;
    // Counts code points and stops at the third, which is enough to show that something stands
    // between the brackets: "<a>" gives three. A long text costs no more than a short one.
    for (std::size_t pos = 0; pos < text.size() && scalars <= 2; ++scalars) unicode::nextCodePoint(text, pos);
    return scalars > 2;
}

bool isFixedText(std::string_view text) {
    return text == kMinimumMacOS || text == kArchitecture || text == kWireFamily || text == kTransitionCatalogue;
}

// Each text must be a placeholder or one of the fixed texts, so a template with a real commit or
// digest already filled in is refused. For example "0123abc" as source commit gives
// unresolvedCandidateField, while "<commit>" passes.
Result<void, Error> checkTemplate(const ReleaseManifest& m) {
    bool anyPlaceholder = false;
    for (const auto* value : manifestStrings(m)) {
        const bool placeholder = isPlaceholder(*value);
        if (!placeholder && !isFixedText(*value)) return fail(Error::unresolvedCandidateField);
        anyPlaceholder = anyPlaceholder || placeholder;
    }
    // A manifest made up of fixed texts alone passes the loop but leaves nothing to fill in, so it
    // does not count as a template.
    if (!anyPlaceholder) return fail(Error::unresolvedCandidateField);
    return {};
}

// Built on the first call and kept for the life of the program, as are the patterns below; C++
// makes sure that a static local is initialised once even when threads race for it. The range
// allows an abbreviated commit of 7 digits up to a full one of 64.
const FullMatchPattern& commitPattern() {
    static const FullMatchPattern p = release::lineAnchoredPattern("[0-9a-f]{7,64}");
    return p;
}
const FullMatchPattern& digestPattern() {
    static const FullMatchPattern p = release::lineAnchoredPattern("[0-9a-f]{64}");
    return p;
}
// Needs at least one dot with a non-empty part on each side: "com.tessaline" matches, "helper" and
// "com..helper" do not.
const FullMatchPattern& bundleIDPattern() {
    static const FullMatchPattern p = release::lineAnchoredPattern("[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+");
    return p;
}
// Looser than the bundle identifier pattern: a label without a dot, such as "helper", is accepted.
const FullMatchPattern& labelPattern() {
    static const FullMatchPattern p = release::lineAnchoredPattern("[A-Za-z0-9.-]+");
    return p;
}
const FullMatchPattern& teamPattern() {
    static const FullMatchPattern p = release::lineAnchoredPattern("[A-Z0-9]{10}");
    return p;
}

bool isDigest(std::string_view text) { return release::matchesLineAnchored(digestPattern(), text); }

// The requirement names the bundle identifier and the team, each quoted.
bool bindsIdentity(std::string_view requirement, std::string_view bundleID, std::string_view teamID) {
    // The quotes belong to the searched text and mark where the identifier ends. Without the
    // closing one, a requirement for com.tessaline.nodus.helper would also count as naming
    // com.tessaline.nodus.
    const std::string identifier = "identifier \"" + std::string(bundleID) + "\"";
    const std::string team = "certificate leaf[subject.OU] = \"" + std::string(teamID) + "\"";
    return requirement.find(identifier) != std::string_view::npos && requirement.find(team) != std::string_view::npos;
}

// Goes from cheap checks on single fields to those that tie fields together. Texts still open are
// reported first, then malformed commits and digests, then identity faults, and last the two
// digests computed over several fields. A manifest with several faults therefore reports the
// earliest group.
Result<void, Error> checkCandidate(const ReleaseManifest& m) {
    // Goes over the fixed texts as well, which contain none of these words. The words count
    // anywhere in a value, so a bundle identifier such as com.example.app is refused.
    for (const auto* value : manifestStrings(m))
        if (value->empty() || isPlaceholder(*value) ||
            release::lowercasedContainsAny(*value, {"placeholder", "unresolved", "tbd", "example"}))
            return fail(Error::unresolvedCandidateField);

    if (!release::matchesLineAnchored(commitPattern(), m.sourceCommit) || !isDigest(m.build.divezeravaSHA256) ||
        !isDigest(m.build.helperSHA256))
        return fail(Error::invalidCandidateEvidence);
    // The form is checked ahead of the comparisons below, so a digest that is too short is refused
    // here before anything is hashed.
    for (const auto* digest : {&m.recovery.uninstallArtifactSHA256, &m.recovery.recoveryPacketSHA256,
                               &m.recovery.recoveryScopeHash, &m.recovery.divezeravaHelperBindingHash})
        if (!isDigest(*digest)) return fail(Error::invalidCandidateEvidence);

    const auto& id = m.identity;
    // Each requirement is held against its own bundle identifier but the same team, so an app
    // requirement swapped with the helper's fails, as does one made for a different team.
    if (!release::matchesLineAnchored(bundleIDPattern(), id.appBundleID) ||
        !release::matchesLineAnchored(bundleIDPattern(), id.helperBundleID) ||
        !release::matchesLineAnchored(labelPattern(), id.helperLabel) ||
        !release::matchesLineAnchored(teamPattern(), id.teamID) ||
        !bindsIdentity(id.appRequirement, id.appBundleID, id.teamID) ||
        !bindsIdentity(id.helperRequirement, id.helperBundleID, id.teamID))
        return fail(Error::invalidCandidateIdentity);

    // Recomputed from what the manifest states, so a build digest, identifier, requirement or
    // protocol value changed on its own no longer fits the recorded hash. The arguments must
    // follow the order of the parameters; nearly all are string views, and the compiler would not
    // notice two of them swapped.
    const std::string binding = divezeravaHelperBindingHash(
        m.build.divezeravaSHA256, m.build.helperSHA256, id.appBundleID, id.helperBundleID, id.helperLabel, id.teamID,
        id.appRequirement, id.helperRequirement, m.protocolContract.wireFamily, m.protocolContract.wireMajor);
    if (binding != m.recovery.divezeravaHelperBindingHash) return fail(Error::invalidCandidateEvidence);
    // The binding hash is one of the inputs here, and the line above has just shown it to match
    // the fields it stands for. The scope hash thereby covers builds and identities as well as the
    // uninstall artifact and the recovery packet.
    if (recoveryScopeHash(m.recovery.uninstallArtifactSHA256, m.recovery.recoveryPacketSHA256,
                          m.recovery.divezeravaHelperBindingHash) != m.recovery.recoveryScopeHash)
        return fail(Error::invalidCandidateEvidence);
    return {};
}

}  // namespace

Result<ReleaseManifest, ReleaseManifestValidationError> validate(const ProfilePackRawValue& tree,
                                                                 ReleaseManifestValidationMode mode) {
    // The checks after this one work on the typed manifest and not on the tree, so they need not
    // ask again whether a field exists or has the right type.
    VESK_TRY(ReleaseManifest manifest, readShape(tree));
    VESK_TRY_VOID(checkFixedValues(manifest));
    // A mode other than templateManifest takes the stricter candidate path.
    if (mode == ReleaseManifestValidationMode::templateManifest) {
        VESK_TRY_VOID(checkTemplate(manifest));
    } else {
        VESK_TRY_VOID(checkCandidate(manifest));
    }
    return manifest;
}

std::string divezeravaHelperBindingHash(std::string_view divezeravaSHA256, std::string_view helperSHA256,
                                        std::string_view appBundleID, std::string_view helperBundleID,
                                        std::string_view helperLabel, std::string_view teamID,
                                        std::string_view appRequirement, std::string_view helperRequirement,
                                        std::string_view wireFamily, std::int64_t wireMajor) {
    // Kept in a named variable because the array below holds string views: a view of a temporary
    // string would dangle by the time the fields are hashed. A wire major of 1 goes in as the text
    // "1".
    const std::string major = std::to_string(wireMajor);
    // The order of the fields is part of the result, so moving, adding or dropping one changes the
    // hash and makes manifests already written fail checkCandidate. The leading text names the
    // kind and version of the hash and keeps it apart from the recovery scope hash below.
    const std::array<std::string_view, 11> fields = {
        "vesk.divezerava-helper-binding.v1", divezeravaSHA256, helperSHA256,   appBundleID,
        helperBundleID,                      helperLabel,      teamID,         appRequirement,
        helperRequirement,                   wireFamily,       major,
    };
    return release::lengthFramedSHA256(fields);
}

std::string recoveryScopeHash(std::string_view uninstallArtifactSHA256, std::string_view recoveryPacketSHA256,
                              std::string_view divezeravaHelperBindingHash) {
    // Takes the binding hash in place of the values behind it, so four fields are enough. As
    // above, the order and the leading text are part of the result and must be the same for
    // whoever writes the manifest and for the check.
    const std::array<std::string_view, 4> fields = {"vesk.recovery-scope.v1", uninstallArtifactSHA256,
                                                    recoveryPacketSHA256, divezeravaHelperBindingHash};
    return release::lengthFramedSHA256(fields);
}

}  // namespace vesk::ReleaseManifestValidator

/*
 * Judges the evidence for one release distribution and, if it holds together, returns a record
 * with its digests. prepare takes the expected identity from the configuration, then runs the
 * validators in a fixed sequence: owner inputs, artifact, components, recovery, runtime policy.
 * Component validation yields an index by role, whose pointers the later steps share. The digests
 * build on each other: the app and helper artifacts feed the helper binding, this feeds the
 * recovery scope, both go into the component manifest, and that goes into the final manifest,
 * which the runtime policy must name.
 */
#include "VeskCore/release-tooling/ReleaseDistributionAssembly.hpp"

#include <array>
#include <map>
#include <string_view>

#include "VeskCore/release-tooling/ReleaseDigests.hpp"
#include "VeskCore/release-tooling/ReleaseManifestValidator.hpp"
#include "VeskCore/release-tooling/ReleasePatterns.hpp"
#include "VeskCore/release-tooling/ReleaseTextChecks.hpp"

namespace vesk::ReleaseDistributionAssemblyBoundary {
namespace {

using Error = ReleaseDistributionAssemblyError;
using Role = ReleaseDistributionComponentRole;
using Component = ReleaseDistributionComponentEvidence;

constexpr std::string_view kCredentialReference = "VESK-FW";
constexpr std::string_view kRecoverySchema = "vesk.divezerava-recovery.v1";
// Must match the list in appendComponentFields. A thirteenth entry there would not compile, but a
// removed one would leave an empty text at the end and change the digests without an error.
constexpr std::size_t kFieldsPerComponent = 12;

// Built on the first call and then kept; a local static is initialized once, even with several
// threads.
const FullMatchPattern& digestPattern() {
    static const FullMatchPattern p = release::lineAnchoredPattern("[a-f0-9]{64}");
    return p;
}
const FullMatchPattern& cdHashPattern() {
    static const FullMatchPattern p = release::lineAnchoredPattern("(?:[a-f0-9]{40}|[a-f0-9]{64})");
    return p;
}
// Allows 1 to 128 characters, the first a letter or digit, so "-key" fails.
const FullMatchPattern& credentialReferencePattern() {
    static const FullMatchPattern p = release::lineAnchoredPattern("[A-Za-z0-9][A-Za-z0-9._-]{0,127}");
    return p;
}

bool isDigest(std::string_view text) { return release::matchesLineAnchored(digestPattern(), text); }

// An empty text counts as unresolved. Markers are found anywhere in the text, so "com.example.app"
// is caught through "example".
bool containsUnresolvedMarker(std::string_view text) {
    return text.empty() || release::containsAny(text, {"<", ">", "$(", "${", "__"}) ||
           release::lowercasedContainsAny(text, {"placeholder", "unresolved", "tbd", "todo", "changeme", "example"});
}

std::string_view boolText(bool flag) { return flag ? "true" : "false"; }

void appendComponentFields(std::vector<std::string>& fields, const Component& c) {
    // The order of the entries and the spelling of the flags are hashed into both manifests, so
    // changing either changes both digests.
    const std::array<std::string_view, kFieldsPerComponent> own = {
        rawValue(c.role),          c.bundleID,
        c.relativePath,            c.artifactSHA256,
        c.cdHash,                  c.certificateFingerprintSHA256,
        c.designatedRequirement,   c.configurationSHA256,
        boolText(c.includedInDistribution), boolText(c.trustedByRuntimePolicy),
        boolText(c.authorizedAsHelperClient), boolText(c.productionTarget),
    };
    fields.insert(fields.end(), own.begin(), own.end());
}

// What a role's component must carry.
struct RoleExpectation {
    std::string relativePath;
    std::string bundleID;
    std::string designatedRequirement;
    // The initializers below follow this order: the helper's true, true, false, true means
    // shipped, trusted, not a client of the helper, and a production target.
    bool included, trusted, helperClient, productionTarget;
};

// Only the application may be a client of the helper. The recovery file lies inside the app bundle
// and takes the app's identity, but is neither a client nor a production target. The QA client has
// all four flags false, and its requirement is derived here from its bundle ID and the team.
RoleExpectation expectationFor(Role role, const ReleaseIdentityConfiguration::Identity& id) {
    switch (role) {
        case Role::divezeravaApplication:
            return {"VeskDivezerava.app", id.appBundleID, id.appDesignatedRequirement, true, true, true, true};
        case Role::privilegedHelper:
            return {"VeskDivezerava.app/Contents/Library/LaunchServices/" + id.helperLabel, id.helperBundleID,
                    id.helperDesignatedRequirement, true, true, false, true};
        case Role::divezeravaRecoveryModeConfiguration:
            return {"VeskDivezerava.app/Contents/Resources/vesk-controller-recovery.json", id.appBundleID,
                    id.appDesignatedRequirement, true, true, false, false};
        case Role::negativeQAClient:
            return {"QA/NegativeClients/" + id.negativeQAClientBundleID + ".app", id.negativeQAClientBundleID,
                    releaseDesignatedRequirement(id.negativeQAClientBundleID, id.teamID), false, false, false, false};
    }
    // Reached only by a value outside the enum; validateComponents has matched each role against
    // the known ones before it calls this.
    return {};
}

// The artifact digest, code hash and certificate fingerprint are checked for form alone, as the
// expectation holds no value for them. The rest must be equal, so a component built from another
// configuration fails even if its identity agrees.
bool bindsExpectation(const Component& c, const RoleExpectation& e, const std::string& configurationSHA256) {
    return isDigest(c.artifactSHA256) && release::matchesLineAnchored(cdHashPattern(), c.cdHash) &&
           isDigest(c.certificateFingerprintSHA256) && c.configurationSHA256 == configurationSHA256 &&
           c.relativePath == e.relativePath && c.bundleID == e.bundleID &&
           c.designatedRequirement == e.designatedRequirement && c.includedInDistribution == e.included &&
           c.trustedByRuntimePolicy == e.trusted && c.authorizedAsHelperClient == e.helperClient &&
           c.productionTarget == e.productionTarget;
}

using ComponentIndex = std::map<Role, const Component*>;

const Component* find(const ComponentIndex& index, Role role) {
    const auto it = index.find(role);
    return it == index.end() ? nullptr : it->second;
}

Result<void, Error> validateOwnerInputs(const ReleaseDistributionOwnerInputs& owner,
                                        const ReleaseIdentityConfiguration::Identity& id) {
    if (owner.route != ReleaseDistributionRoute::notarizedDMG) return fail(Error::unsupportedDistributionRoute);
    if (owner.developerIDInstallerIdentityReference) return fail(Error::installerRouteUnexpectedForDMG);
    const auto& credential = owner.notarizationCredentialReference;
    // The credential must equal the constant. The pattern and marker tests already hold for that
    // constant; a new one would have to meet them too, or every request would be refused.
    if (!owner.developerIDApplicationIdentityAvailableOnThisMachine || credential != kCredentialReference ||
        !release::matchesLineAnchored(credentialReferencePattern(), credential) ||
        containsUnresolvedMarker(credential))
        return fail(Error::unresolvedOwnerInput);
    if (owner.appBundleID != id.appBundleID || owner.helperBundleID != id.helperBundleID ||
        owner.helperLaunchdLabel != id.helperLabel || owner.teamID != id.teamID)
        return fail(Error::ownerInputsDoNotMatchConfiguration);
    if (owner.targetArchitecture != "arm64") return fail(Error::ownerInputsDoNotMatchConfiguration);
    std::string_view minimum = owner.minimumMacOS;
    // One plus sign is dropped, so "11.0" and "11.0+" both pass, while "11.0++" becomes "11.0+"
    // and fails. The empty test comes first because back() needs a character. finalManifestHash
    // takes the text as written, so the two accepted spellings give different final manifests.
    if (!minimum.empty() && minimum.back() == '+') minimum.remove_suffix(1);
    if (minimum != "11.0") return fail(Error::ownerInputsDoNotMatchConfiguration);
    return {};
}

Result<void, Error> validateArtifact(const ReleaseDistributionArtifactEvidence& artifact) {
    if (artifact.route != ReleaseDistributionRoute::notarizedDMG) return fail(Error::unsupportedDistributionRoute);
    // Only the form is checked here; prepare compares the component manifest digest once it has
    // computed its own.
    if (!isDigest(artifact.distributionArtifactSHA256) || !isDigest(artifact.volumeLayoutSHA256) ||
        !isDigest(artifact.componentManifestSHA256))
        return fail(Error::invalidDistributionEvidence);
    return {};
}

Result<ComponentIndex, Error> validateComponents(const std::vector<Component>& components,
                                                 const ReleaseIdentityConfiguration::Identity& id,
                                                 const std::string& configurationSHA256) {
    constexpr auto roles = allCases<Role>();
    // The size check keeps components[i] in range below. With the same role at each position, each
    // role occurs once and in enum order; a second helper in third place is refused.
    if (components.size() != roles.size()) return fail(Error::componentEvidenceSetMismatch);
    for (std::size_t i = 0; i < roles.size(); ++i)
        if (components[i].role != roles[i]) return fail(Error::componentEvidenceSetMismatch);
    ComponentIndex index;
    // Stores addresses of the caller's elements, so the index is valid only while that vector
    // lives and is not resized.
    for (const auto& component : components) index.emplace(component.role, &component);
    for (const auto& component : components)
        if (!bindsExpectation(component, expectationFor(component.role, id), configurationSHA256))
            return fail(Error::componentEvidenceDoesNotBindConfiguration);
    const Component* qa = find(index, Role::negativeQAClient);
    // The expectations already demand that these four flags are false. This test does not depend
    // on that table, so a table edited to ship the client would still be refused here.
    if (!qa || qa->includedInDistribution || qa->trustedByRuntimePolicy || qa->authorizedAsHelperClient ||
        qa->productionTarget)
        return fail(Error::negativeQAClientWouldShipOrAuthorize);
    return index;
}

Result<void, Error> validateRecovery(const ReleaseDistributionRecoveryModeEvidence& recovery,
                                     const ComponentIndex& index, const ReleaseIdentityConfiguration::Identity& id,
                                     const std::string& configurationSHA256) {
    const Component* app = find(index, Role::divezeravaApplication);
    const Component* helper = find(index, Role::privilegedHelper);
    if (!app || !helper || recovery.schema != kRecoverySchema || recovery.configurationSHA256 != configurationSHA256 ||
        !isDigest(recovery.uninstallArtifactSHA256) || !isDigest(recovery.recoveryPacketSHA256))
        return fail(Error::recoveryEvidenceDoesNotBindComponents);
    // The negative QA client's identifier is deliberately not bound: it never ships.
    const std::string binding = ReleaseManifestValidator::divezeravaHelperBindingHash(
        app->artifactSHA256, helper->artifactSHA256, id.appBundleID, id.helperBundleID, id.helperLabel, id.teamID,
        id.appDesignatedRequirement, id.helperDesignatedRequirement, "vesk.helper.xpc.v1", 1);
    // The expected binding comes from the component digests and the configured identity, so
    // replacing the helper's artifact makes older recovery evidence fail here.
    if (recovery.divezeravaHelperBindingHash != binding) return fail(Error::recoveryEvidenceDoesNotBindComponents);
    // The scope ties the two recovery artifacts to this binding, so a scope hash made for another
    // app and helper pair does not fit.
    if (recovery.recoveryScopeHash != ReleaseManifestValidator::recoveryScopeHash(recovery.uninstallArtifactSHA256,
                                                                                  recovery.recoveryPacketSHA256, binding))
        return fail(Error::recoveryEvidenceDoesNotBindComponents);
    return {};
}

Result<void, Error> validateRuntimeTrustPolicy(const ReleaseDistributionRuntimeTrustPolicyEvidence& policy,
                                               const ComponentIndex& index, const std::string& finalManifest,
                                               const std::string& componentManifest,
                                               const std::string& configurationSHA256,
                                               const ReleaseDistributionRecoveryModeEvidence& recovery) {
    const Component* app = find(index, Role::divezeravaApplication);
    const Component* helper = find(index, Role::privilegedHelper);
    const Component* qa = find(index, Role::negativeQAClient);
    // The pointers are tested first because later terms read through them. The digests are
    // compared with the values prepare computed and the code hashes with the accepted components,
    // so a policy built for an earlier helper is refused.
    if (!app || !helper || !qa || !policy.consumesOnlyAuthenticatedFinalForm || policy.mutableIdentityPolicyAccepted ||
        policy.callerSuppliedIdentityPolicyAccepted || policy.authenticatedFinalManifestSHA256 != finalManifest ||
        policy.componentManifestSHA256 != componentManifest || policy.configurationSHA256 != configurationSHA256 ||
        policy.divezeravaCDHash != app->cdHash || policy.helperCDHash != helper->cdHash ||
        policy.negativeQAClientArtifactSHA256 != qa->artifactSHA256 || policy.recoveryModeSchema != recovery.schema)
        return fail(Error::runtimeTrustPolicyNotBoundToFinalManifest);
    return {};
}

}  // namespace

Result<ReleaseDistributionAssemblyRecord, ReleaseDistributionAssemblyError> prepare(
    const ReleaseDistributionAssemblyRequest& request) {
    const auto id = request.configuration.identity();
    const std::string configurationSHA256 = request.configuration.configurationSHA256();
    VESK_TRY_VOID(validateOwnerInputs(request.ownerInputs, id));
    VESK_TRY_VOID(validateArtifact(request.artifact));
    VESK_TRY(const ComponentIndex index, validateComponents(request.components, id, configurationSHA256));
    VESK_TRY_VOID(validateRecovery(request.recovery, index, id, configurationSHA256));
    // Covers the components and the recovery evidence but not the artifact, which carries the
    // resulting digest and so cannot be an input to it.
    const std::string componentManifest = componentManifestHash(request.components, request.recovery);
    if (request.artifact.componentManifestSHA256 != componentManifest) return fail(Error::invalidDistributionEvidence);
    // Covers the artifact and, through it, the component manifest just confirmed. The runtime
    // policy is left out, since it contains this digest.
    const std::string finalManifest = finalManifestHash(request.ownerInputs, request.configuration, request.artifact,
                                                        request.components, request.recovery);
    VESK_TRY_VOID(validateRuntimeTrustPolicy(request.runtimeTrustPolicy, index, finalManifest, componentManifest,
                                             configurationSHA256, request.recovery));
    // The entries follow the declaration order of the record. All after the route are strings, so
    // two swapped ones would still compile. The QA lookup cannot be null, because
    // validateComponents has found each role.
    return ReleaseDistributionAssemblyRecord{
        request.ownerInputs.route,
        configurationSHA256,
        request.artifact.distributionArtifactSHA256,
        componentManifest,
        finalManifest,
        request.recovery.recoveryScopeHash,
        find(index, Role::negativeQAClient)->artifactSHA256,
        request.ownerInputs.notarizationCredentialReference,
    };
}

std::string componentManifestHash(const std::vector<ReleaseDistributionComponentEvidence>& components,
                                  const ReleaseDistributionRecoveryModeEvidence& recovery) {
    const std::array<std::string, 7> head = {
        "vesk.release-distribution.component-manifest.v1",
        recovery.schema,
        recovery.configurationSHA256,
        recovery.divezeravaHelperBindingHash,
        recovery.uninstallArtifactSHA256,
        recovery.recoveryPacketSHA256,
        recovery.recoveryScopeHash,
    };
    // 7 head fields and 4 roles of 12 fields make 55. This counts the roles of the enum at compile
    // time; the actual length of components is checked only in validateComponents.
    static_assert(head.size() + allCases<Role>().size() * kFieldsPerComponent == 55);
    std::vector<std::string> fields(head.begin(), head.end());
    for (const auto& component : components) appendComponentFields(fields, component);
    return release::lengthFramedSHA256(fields);
}

std::string finalManifestHash(const ReleaseDistributionOwnerInputs& ownerInputs,
                              const ReleaseIdentityConfiguration& configuration,
                              const ReleaseDistributionArtifactEvidence& artifact,
                              const std::vector<ReleaseDistributionComponentEvidence>& components,
                              const ReleaseDistributionRecoveryModeEvidence& recovery) {
    // The availability flag and the installer reference are not hashed; prepare accepts only one
    // state of each. The helper binding and the two recovery artifact digests count indirectly,
    // through componentManifestSHA256 and recoveryScopeHash.
    const std::array<std::string, 16> head = {
        "vesk.release-distribution.final-manifest.v1",
        std::string(rawValue(ownerInputs.route)),
        ownerInputs.appBundleID,
        ownerInputs.helperBundleID,
        ownerInputs.helperLaunchdLabel,
        ownerInputs.teamID,
        ownerInputs.targetArchitecture,
        ownerInputs.minimumMacOS,
        ownerInputs.notarizationCredentialReference,
        configuration.configurationSHA256(),
        std::string(rawValue(artifact.route)),
        artifact.distributionArtifactSHA256,
        artifact.volumeLayoutSHA256,
        artifact.componentManifestSHA256,
        recovery.schema,
        recovery.recoveryScopeHash,
    };
    // 16 head fields and 4 times 12 make 64. A new role or head field stops the build here until
    // the total is changed as well.
    static_assert(head.size() + allCases<Role>().size() * kFieldsPerComponent == 64);
    std::vector<std::string> fields(head.begin(), head.end());
    for (const auto& component : components) appendComponentFields(fields, component);
    return release::lengthFramedSHA256(fields);
}

}  // namespace vesk::ReleaseDistributionAssemblyBoundary

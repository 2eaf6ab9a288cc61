/*
 * Tests the assembly boundary by damaging copies of one known-good request. The first test pins
 * the accepted record and its digests to constants from the gate fixture. The second runs a table
 * whose rows each plant a fault and name the error that prepare must return; as prepare reports a
 * single error, the rows also fix the order of its checks. The third goes round prepare and calls
 * the two hash functions directly, showing that a changed component field or recovery identity
 * alters both digests. Each case starts from a newly made request, so no damage carries over.
 */
#include "VeskCore/release-tooling/ReleaseDistributionAssembly.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "VeskCore/release-tooling/testing/ReleaseGateFixture.hpp"

namespace vesk {
namespace {

using Error = ReleaseDistributionAssemblyError;
using Request = ReleaseDistributionAssemblyRequest;
using Role = ReleaseDistributionComponentRole;
namespace gate = testing::gate;
namespace Boundary = ReleaseDistributionAssemblyBoundary;

// Hands back a reference into r.components, so a change made through it lands in the request
// itself. The reference holds as long as the vector is not resized, which is enough for the
// single-statement uses below. If a role is listed twice, the first entry wins.
ReleaseDistributionComponentEvidence& component(Request& r, Role role) {
    for (auto& c : r.components)
        if (c.role == role) return c;
    // GoogleTest by default turns an uncaught exception into a failure of the running test, so a
    // request without the wanted role shows up here instead of leaving a mutation with nothing to
    // change.
    throw std::logic_error("no such component");
}

// Establishes the baseline that the other tests build on: unless the unmodified request is
// accepted, an error further down cannot be blamed on the planted fault.
TEST(ReleaseDistributionAssembly, ValidRequestGivesTheRecordWithBothRecomputedManifestDigests) {
    const auto request = testing::validAssemblyRequest();
    // The configuration is an input of the final manifest, so its digest is pinned first. If this
    // line and the final manifest comparison both fail, start with the configuration and not with
    // the manifest code.
    EXPECT_EQ(request.configuration.configurationSHA256(), gate::kConfigurationSHA256);
    const auto record = Boundary::prepare(request);
    // This must be an ASSERT, because the next line reads record.value() and needs a successful
    // result. The streamed error is evaluated only when the assertion fails, so error() is not
    // called on a success.
    ASSERT_TRUE(record) << rawValue(record.error());
    EXPECT_EQ(record.value(), testing::validAssemblyRecord());
    // Both digests are recomputed from the parts of the request, not read out of the record, which
    // holds the hash functions to the constants independently of prepare.
    EXPECT_EQ(Boundary::componentManifestHash(request.components, request.recovery), gate::kComponentManifest);
    // The final digest takes the owner inputs, configuration and artifact on top of what the
    // component digest takes. A mismatch here while the line above passes points to one of those
    // three or to how they are combined.
    EXPECT_EQ(Boundary::finalManifestHash(request.ownerInputs, request.configuration, request.artifact,
                                          request.components, request.recovery),
              gate::kFinalManifest);
    // An empty list is refused by prepare (see the "no components" row) but can still be hashed
    // directly. No value is pinned for it; the two calls just have to agree, so the result may not
    // depend on earlier calls.
    EXPECT_EQ(Boundary::componentManifestHash({}, request.recovery),
              Boundary::componentManifestHash({}, request.recovery));
}

// The position of a rule matters as much as the rule itself. Moving a check in prepare can change
// which error a row gets even though the request is still refused.
TEST(ReleaseDistributionAssembly, EachFaultGivesTheFirstFailingRule) {
    struct Case {
        const char* what;
        std::function<void(Request&)> mutate;
        std::optional<Error> expected;  // none: accepted
    };
    // Upper-case hexadecimal of the right length, so a refusal comes from the letter case and not
    // from the size. The rows that use it capture it by reference, which works because the table
    // is run within this same scope.
    const std::string upper(64, 'A');
    // Some rows plant a fault that passes its own check and surfaces later. A 64-digit code
    // directory hash gets through the component checks, but it changes the component manifest,
    // which then differs from the digest held in the artifact: invalidDistributionEvidence. The
    // row that moves the helper artifact shows the order of the two later stages: it upsets the
    // recovery binding and the component manifest alike, and the recovery error is the one
    // reported.
    const Case cases[] = {
        // Owner inputs.
        {"installer route, whatever else is wrong",
         [](Request& r) {
             // Three faults are planted together: the route, an installer reference and a foreign
             // team. The route error must win, so the route is tested before the other two. The
             // next row sets an installer reference alone and gets its own error, even though the
             // text is empty, so being present is what counts.
             r.ownerInputs.route = ReleaseDistributionRoute::approvedPKG;
             r.ownerInputs.developerIDInstallerIdentityReference = "Developer ID Installer";
             r.ownerInputs.teamID = "OTHER";
         },
         Error::unsupportedDistributionRoute},
        {"empty installer reference", [](Request& r) { r.ownerInputs.developerIDInstallerIdentityReference = ""; },
         Error::installerRouteUnexpectedForDMG},
        {"no application identity on this machine",
         [](Request& r) { r.ownerInputs.developerIDApplicationIdentityAvailableOnThisMachine = false; },
         Error::unresolvedOwnerInput},
        {"other credential reference", [](Request& r) { r.ownerInputs.notarizationCredentialReference = "VESK-FX"; },
         Error::unresolvedOwnerInput},
        {"credential reference with a line feed",
         [](Request& r) { r.ownerInputs.notarizationCredentialReference = "VESK-FW\n"; }, Error::unresolvedOwnerInput},
        {"credential checked before identity",
         [](Request& r) {
             // Either fault would be refused alone, with different errors: a wrong credential
             // reference gives unresolvedOwnerInput and a foreign bundle ID gives
             // ownerInputsDoNotMatchConfiguration. Planting both shows which comparison runs
             // first.
             r.ownerInputs.notarizationCredentialReference = "";
             r.ownerInputs.appBundleID = "com.other";
         },
         Error::unresolvedOwnerInput},
        {"other application", [](Request& r) { r.ownerInputs.appBundleID = "com.tessaline.other"; },
         Error::ownerInputsDoNotMatchConfiguration},
        {"other helper label", [](Request& r) { r.ownerInputs.helperLaunchdLabel = "com.tessaline.nodus.helper2"; },
         Error::ownerInputsDoNotMatchConfiguration},
        {"other team", [](Request& r) { r.ownerInputs.teamID = "K3V9RQ2WLN"; }, Error::ownerInputsDoNotMatchConfiguration},
        {"other architecture", [](Request& r) { r.ownerInputs.targetArchitecture = "x86_64"; },
         Error::ownerInputsDoNotMatchConfiguration},
        {"minimum 11", [](Request& r) { r.ownerInputs.minimumMacOS = "11"; }, Error::ownerInputsDoNotMatchConfiguration},
        {"minimum 12.0", [](Request& r) { r.ownerInputs.minimumMacOS = "12.0"; }, Error::ownerInputsDoNotMatchConfiguration},
        {"minimum 11.0++", [](Request& r) { r.ownerInputs.minimumMacOS = "11.0++"; },
         Error::ownerInputsDoNotMatchConfiguration},
        // "11.0+" passes the owner checks; it is hashed as written, so the
        // trust policy built for "11.0" no longer names this distribution.
        {"minimum 11.0+", [](Request& r) { r.ownerInputs.minimumMacOS = "11.0+"; },
         Error::runtimeTrustPolicyNotBoundToFinalManifest},
        // Artifact.
        {"artifact on the installer route", [](Request& r) { r.artifact.route = ReleaseDistributionRoute::approvedPKG; },
         Error::unsupportedDistributionRoute},
        {"upper-case volume digest", [&](Request& r) { r.artifact.volumeLayoutSHA256 = upper; },
         Error::invalidDistributionEvidence},
        {"volume digest and one final line feed passes its form test",
         [](Request& r) { r.artifact.volumeLayoutSHA256 += "\n"; }, Error::runtimeTrustPolicyNotBoundToFinalManifest},
        {"volume digest and two line feeds", [](Request& r) { r.artifact.volumeLayoutSHA256 += "\n\n"; },
         Error::invalidDistributionEvidence},
        // Components.
        {"helper listed first", [](Request& r) { std::swap(r.components[0], r.components[1]); },
         Error::componentEvidenceSetMismatch},
        {"no components", [](Request& r) { r.components.clear(); }, Error::componentEvidenceSetMismatch},
        {"a role twice", [](Request& r) { r.components[3] = r.components[2]; }, Error::componentEvidenceSetMismatch},
        {"negative QA client shipped",
         [](Request& r) { component(r, Role::negativeQAClient).includedInDistribution = true; },
         Error::componentEvidenceDoesNotBindConfiguration},
        {"controller not a helper client",
         [](Request& r) { component(r, Role::divezeravaApplication).authorizedAsHelperClient = false; },
         Error::componentEvidenceDoesNotBindConfiguration},
        {"recovery configuration a production target",
         [](Request& r) { component(r, Role::divezeravaRecoveryModeConfiguration).productionTarget = true; },
         Error::componentEvidenceDoesNotBindConfiguration},
        {"41-digit code directory hash",
         [](Request& r) { component(r, Role::divezeravaApplication).cdHash += "a"; },
         Error::componentEvidenceDoesNotBindConfiguration},
        {"upper-case code directory hash",
         [](Request& r) { component(r, Role::divezeravaApplication).cdHash = std::string(40, 'A'); },
         Error::componentEvidenceDoesNotBindConfiguration},
        {"64-digit code directory hash passes the component checks",
         [](Request& r) { component(r, Role::divezeravaApplication).cdHash = std::string(64, 'a'); },
         Error::invalidDistributionEvidence},
        {"helper path under another label",
         [](Request& r) {
             // Only the last path element differs; the application and the LaunchServices
             // directory are kept. The refusal therefore rests on the file name having to equal
             // the helper label, the same rule by which the configuration digest derives its
             // embedded path.
             component(r, Role::privilegedHelper).relativePath =
                 "VeskDivezerava.app/Contents/Library/LaunchServices/com.tessaline.nodus.other";
         },
         Error::componentEvidenceDoesNotBindConfiguration},
        {"component built from another configuration",
         [](Request& r) { component(r, Role::privilegedHelper).configurationSHA256 = std::string(64, 'e'); },
         Error::componentEvidenceDoesNotBindConfiguration},
        {"negative QA client with the controller's requirement",
         [](Request& r) {
             // The copied text is a well-formed requirement, but it names the application's bundle
             // ID. It has to be refused for the QA client, since code that meets this requirement
             // would be identified as the application.
             component(r, Role::negativeQAClient).designatedRequirement =
                 component(r, Role::divezeravaApplication).designatedRequirement;
         },
         Error::componentEvidenceDoesNotBindConfiguration},
        // Recovery.
        {"recovery schema of another version", [](Request& r) { r.recovery.schema = "vesk.divezerava-recovery.v2"; },
         Error::recoveryEvidenceDoesNotBindComponents},
        {"recovery schema in other case", [](Request& r) { r.recovery.schema = "Vesk.divezerava-recovery.v1"; },
         Error::recoveryEvidenceDoesNotBindComponents},
        {"recovery from another configuration", [](Request& r) { r.recovery.configurationSHA256 = std::string(64, 'e'); },
         Error::recoveryEvidenceDoesNotBindComponents},
        {"malformed uninstall digest", [&](Request& r) { r.recovery.uninstallArtifactSHA256 = upper; },
         Error::recoveryEvidenceDoesNotBindComponents},
        {"binding hash not recomputed", [](Request& r) { r.recovery.divezeravaHelperBindingHash = std::string(64, 'b'); },
         Error::recoveryEvidenceDoesNotBindComponents},
        {"helper artifact moved under the binding",
         [](Request& r) { component(r, Role::privilegedHelper).artifactSHA256 = std::string(64, 'f'); },
         Error::recoveryEvidenceDoesNotBindComponents},
        {"scope hash not recomputed", [](Request& r) { r.recovery.recoveryScopeHash = std::string(64, 'c'); },
         Error::recoveryEvidenceDoesNotBindComponents},
        // Component manifest, after every component and recovery check.
        {"component manifest not recomputed", [](Request& r) { r.artifact.componentManifestSHA256 = std::string(64, 'd'); },
         Error::invalidDistributionEvidence},
        // Runtime trust policy.
        {"mutable identity policy", [](Request& r) { r.runtimeTrustPolicy.mutableIdentityPolicyAccepted = true; },
         Error::runtimeTrustPolicyNotBoundToFinalManifest},
        {"caller-supplied identity policy",
         [](Request& r) { r.runtimeTrustPolicy.callerSuppliedIdentityPolicyAccepted = true; },
         Error::runtimeTrustPolicyNotBoundToFinalManifest},
        {"accepts more than the final form",
         [](Request& r) { r.runtimeTrustPolicy.consumesOnlyAuthenticatedFinalForm = false; },
         Error::runtimeTrustPolicyNotBoundToFinalManifest},
        {"helper artifact digest in place of its code directory hash",
         [](Request& r) { r.runtimeTrustPolicy.helperCDHash = gate::kHelperArtifact; },
         Error::runtimeTrustPolicyNotBoundToFinalManifest},
        {"another final manifest",
         [](Request& r) { r.runtimeTrustPolicy.authenticatedFinalManifestSHA256 = gate::kComponentManifest; },
         Error::runtimeTrustPolicyNotBoundToFinalManifest},
        {"another recovery schema in the policy",
         [](Request& r) { r.runtimeTrustPolicy.recoveryModeSchema = "vesk.divezerava-recovery.v2"; },
         Error::runtimeTrustPolicyNotBoundToFinalManifest},
        {"QA client not named by the policy",
         [](Request& r) { r.runtimeTrustPolicy.negativeQAClientArtifactSHA256 = gate::kAppArtifact; },
         Error::runtimeTrustPolicyNotBoundToFinalManifest},
    };
    // The request is rebuilt in each round because mutate edits it in place; with a shared request
    // the second row would already carry the first row's fault.
    for (const auto& c : cases) {
        auto request = testing::validAssemblyRequest();
        c.mutate(request);
        testing::expectOutcome(Boundary::prepare(request), c.expected, c.what);
    }
}

// Calls the hash functions without prepare, because prepare would stop at many of these changes
// before a manifest was compared. A field left out of either digest could be altered without the
// manifest showing it.
TEST(ReleaseDistributionAssembly, EveryComponentFieldAndTheRecoveryIdentityMoveBothManifestDigests) {
    using Mutation = std::function<void(ReleaseDistributionComponentEvidence&)>;
    // One entry per field, each making the smallest change that alters it. Flipping the lowest bit
    // always gives a different character, though not always a hexadecimal one: '0' becomes '1',
    // but 'a' becomes a backquote. That is enough here, as the digests need only differ. A field
    // added to the component evidence needs an entry here as well.
    const std::vector<Mutation> componentChanges = {
        [](auto& c) { c.role = Role::negativeQAClient; },
        [](auto& c) { c.bundleID += "x"; },
        [](auto& c) { c.relativePath += "x"; },
        [](auto& c) { c.artifactSHA256[0] ^= 1; },
        [](auto& c) { c.cdHash[0] ^= 1; },
        [](auto& c) { c.certificateFingerprintSHA256[0] ^= 1; },
        [](auto& c) { c.designatedRequirement += " "; },
        [](auto& c) { c.configurationSHA256[0] ^= 1; },
        [](auto& c) { c.includedInDistribution = !c.includedInDistribution; },
        [](auto& c) { c.trustedByRuntimePolicy = !c.trustedByRuntimePolicy; },
        [](auto& c) { c.authorizedAsHelperClient = !c.authorizedAsHelperClient; },
        [](auto& c) { c.productionTarget = !c.productionTarget; },
    };
    // The artifact passed on still holds the component manifest digest of the valid request. The
    // final digest can therefore move only through the components and recovery arguments, not
    // through an updated digest inside the artifact.
    const auto digests = [](const Request& r) {
        return std::pair{Boundary::componentManifestHash(r.components, r.recovery),
                         Boundary::finalManifestHash(r.ownerInputs, r.configuration, r.artifact, r.components,
                                                     r.recovery)};
    };
    // Compares with the pinned digests of the valid request, which the first test shows to be what
    // the unchanged request yields. Without that, two unequal digests would prove nothing.
    const auto expectBothMove = [&](const Request& r, const std::string& what) {
        const auto [components, final] = digests(r);
        EXPECT_NE(components, gate::kComponentManifest) << what;
        EXPECT_NE(final, gate::kFinalManifest) << what;
    };
    // A failure message gives the position in the list, counted from zero: "component field 4" is
    // the code directory hash.
    for (std::size_t i = 0; i < componentChanges.size(); ++i) {
        auto request = testing::validAssemblyRequest();
        // Entry 1 is the helper in the valid order, so the first mutation, which sets the role to
        // negativeQAClient, is a real change.
        componentChanges[i](request.components[1]);
        expectBothMove(request, "component field " + std::to_string(i));
    }
    // The recovery scope hash and schema belong to no component, yet they must reach the component
    // digest too, which is why that function takes the recovery evidence as its second argument.
    auto scope = testing::validAssemblyRequest();
    scope.recovery.recoveryScopeHash[0] ^= 1;
    expectBothMove(scope, "recovery scope hash");
    auto schema = testing::validAssemblyRequest();
    schema.recovery.schema += "x";
    expectBothMove(schema, "recovery schema");
}

}  // namespace
}  // namespace vesk

/*
 * Assembles nested valid requests from the bottom up. The shared identity document is parsed into
 * a configuration, the distribution request takes its identity values from it, the readiness
 * request wraps a distribution request and record, and the freeze request wraps all of these. Each
 * function returns new values, so nested copies start out equal and a test can change one without
 * touching the other. The digests depend on one another: a change to the identity document or to
 * the evidence can require several literals to be recomputed.
 */
#pragma once
// One valid request for each release gate, built over one fixture
// configuration, for tests to mutate one field at a time. Every digest that
// follows from the evidence was recomputed outside this code base and is
// written here as a literal, so a test that passes the fixture through a gate
// also checks that gate's digests.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/release-tooling/ProductionReadinessMatrix.hpp"
#include "VeskCore/release-tooling/ReleaseDistributionAssembly.hpp"
#include "VeskCore/release-tooling/ReleaseIdentityConfiguration.hpp"
#include "VeskCore/release-tooling/UnsignedPreSignConfigurationFreeze.hpp"
#include "VeskCore/release-tooling/testing/ReleaseConfigurationFixture.hpp"

namespace vesk::testing {

namespace gate {
// Must be the digest of the unmodified result of gateConfiguration. The components, the recovery
// evidence, the trust policy and the assembly record all carry it.
inline constexpr const char* kConfigurationSHA256 = "481cb7f6cb00f8bcbd3802798d4f52bfc09f68ddc1fad489d438c1bc8e933679";
inline constexpr const char* kDistributionArtifact = "c17c14b76951506fc9038825d4d49e247007dbb96c2159756a195a07ac1ed3d3";
inline constexpr const char* kVolumeLayout = "b257979edfb0ed52912871a08e6735c2e6a59523234b5332dd5cf692242c1535";
inline constexpr const char* kAppArtifact = "ff8c1a62fd9b37530ad4b0532322bff1ddd8df2b7b4205ff1ce074ec70c429b8";
inline constexpr const char* kAppCDHash = "2a23ab9d95c07d5b7edff901bee4f278082277bf";
inline constexpr const char* kHelperArtifact = "a96f5bffec0a94e18e6dbf3bd068bb1e177650abb9e2f5d7ac5f8b0f997ac9ce";
// This value has 64 hex digits where the other three CDHash literals have 40, so the fixture takes
// both lengths through the gates.
inline constexpr const char* kHelperCDHash = "e206dbfa02bac36a04a224b8f4065e9b2c4bd04563629e6ce7d32cb43a4c91d2";
inline constexpr const char* kRecoveryArtifact = "96c0f8cba2ae8cbcb7319f21f7d566e33cadbf9d0ade891bfebd480fbaec5e07";
inline constexpr const char* kRecoveryCDHash = "18836d8cc8e6a48b507220807bde0113ba9d53ee";
// Used in three places that describe the same client: its component entry, the trust policy and
// the assembly record.
inline constexpr const char* kQAArtifact = "5f88ec14e2e084bd11b6d7d8d9fdb8a2428710e6332942504f405d2421d115ec";
inline constexpr const char* kQACDHash = "d397194878cb1fc2c2e394e3ff2ad74dc4bba43e";
inline constexpr const char* kCertificate = "cee02d83d5c2bd6386d8b14d83ddba9c4c6473bd6e1b2f9af34898fc885173ba";
// Differs from kCertificate on purpose of the data: only the negative QA client carries it, while
// the other three components share kCertificate.
inline constexpr const char* kQACertificate = "d1aeebab0dca0b0ba7a2cd2276c2606b69db90282157852b872500a63deb1eb2";
inline constexpr const char* kUninstallArtifact = "8bdb62ed172af05ab0c8623da7f71716089f95ab0efa9318415d799bb73b6fef";
inline constexpr const char* kRecoveryPacket = "2adca22da43f55c285a8374b304b073278114c2b066186865008db96df51f1d4";
inline constexpr const char* kBindingHash = "be5d4f917a4d6caa5a84840177c4a421af1ba022b5e5c1998368065a282d64ea";
inline constexpr const char* kRecoveryScopeHash = "543754b6ba473f151ace6af0d981b8fa31000c2e0bacb8967ab54347827aa52f";
inline constexpr const char* kComponentManifest = "361ec0c403a84674e70da3423b1b0b1795eec4660c978e1e097ce926865a761c";
// Follows from the owner inputs, configuration, artifact, components and recovery evidence, so a
// change in one of them calls for a new value here. The trust policy and the records of both inner
// gates repeat it.
inline constexpr const char* kFinalManifest = "0025fef93903ca1fb1fb35824b0f5e54b3218b4bee639f086e3c664a704024ff";
inline constexpr const char* kReadinessMatrix = "6dc39dd4a25264bbe3d4d4b78e6954db0a61d3a58ecda4e4d0514c584199eead";
// Last in the chain: it covers the configuration digest, the final manifest and the readiness
// matrix, so a new value for one of those changes it too.
inline constexpr const char* kUnsignedFreeze = "980e932800c359d4d7954adc94a38529ae3f2991970480a910d44d48471b9493";
// Each check, run and surface carries the digest of a text naming it.
inline std::string evidenceDigest(std::string_view what) { return StableHash::hashString(what); }
}  // namespace gate

// The shared fixture identity at the readiness commit, with its first
// `from` replaced by `to`.
inline ReleaseIdentityConfiguration gateConfiguration(std::string_view from = {}, std::string_view to = {}) {
    // The long commit is shortened first, so a caller's text is searched for in the document that
    // already holds 4e1c0d7.
    const std::string atReadinessCommit =
        replacedOnce(kReleaseConfigurationYAML, "0123456789abcdef0123456789abcdef01234567", "4e1c0d7");
    // With the default empty arguments nothing is replaced. Text that is not found also leaves the
    // document as it was, without an error, so a misspelled argument yields the standard
    // configuration. For example, "1.4.0" to "1.4.9" changes just the controller's marketing
    // version. The edited document must still parse, because value() is read unchecked.
    return ReleaseIdentityConfiguration::parse(replacedOnce(atReadinessCommit, from, to)).value();
}

inline ReleaseDistributionAssemblyRequest validAssemblyRequest() {
    using Role = ReleaseDistributionComponentRole;
    auto configuration = gateConfiguration();
    // Declared by value, because the configuration is moved into the request below while the
    // components listed after it still read these identity values.
    const auto id = configuration.identity();
    const std::string config = gate::kConfigurationSHA256;
    // Derives the designated requirement from the same bundle ID and team that the entry uses, so
    // the two cannot drift apart, and gives every component the same configuration digest. The
    // four flags at the end are, in order, included, trusted, helper client and production.
    const auto component = [&](Role role, std::string bundleID, std::string path, const char* artifact,
                               const char* cdHash, const char* certificate, bool included, bool trusted,
                               bool helperClient, bool production) {
        return ReleaseDistributionComponentEvidence{
            role, bundleID, std::move(path), artifact, cdHash, certificate,
            releaseDesignatedRequirement(bundleID, id.teamID), config, included, trusted, helperClient, production};
    };
    // The four components differ in their flags: the application has all four set, the helper is
    // not a client of itself, the recovery entry is included and trusted but neither a client nor
    // production, and the negative QA client has none. The recovery entry reuses the application's
    // bundle ID with its own artifact and hash.
    return ReleaseDistributionAssemblyRequest{
        ReleaseDistributionOwnerInputs{ReleaseDistributionRoute::notarizedDMG, true, std::nullopt, id.appBundleID,
                                       id.helperBundleID, id.helperLabel, id.teamID, "arm64", "11.0", "VESK-FW"},
        std::move(configuration),
        ReleaseDistributionArtifactEvidence{ReleaseDistributionRoute::notarizedDMG, gate::kDistributionArtifact,
                                            gate::kVolumeLayout, gate::kComponentManifest},
        {
            component(Role::divezeravaApplication, id.appBundleID, "VeskDivezerava.app", gate::kAppArtifact,
                      gate::kAppCDHash, gate::kCertificate, true, true, true, true),
            component(Role::privilegedHelper, id.helperBundleID,
                      "VeskDivezerava.app/Contents/Library/LaunchServices/" + id.helperLabel, gate::kHelperArtifact,
                      gate::kHelperCDHash, gate::kCertificate, true, true, false, true),
            component(Role::divezeravaRecoveryModeConfiguration, id.appBundleID,
                      "VeskDivezerava.app/Contents/Resources/vesk-controller-recovery.json", gate::kRecoveryArtifact,
                      gate::kRecoveryCDHash, gate::kCertificate, true, true, false, false),
            component(Role::negativeQAClient, id.negativeQAClientBundleID,
                      "QA/NegativeClients/" + id.negativeQAClientBundleID + ".app", gate::kQAArtifact,
                      gate::kQACDHash, gate::kQACertificate, false, false, false, false),
        },
        ReleaseDistributionRecoveryModeEvidence{"vesk.divezerava-recovery.v1", config, gate::kBindingHash,
                                                gate::kUninstallArtifact, gate::kRecoveryPacket,
                                                gate::kRecoveryScopeHash},
        ReleaseDistributionRuntimeTrustPolicyEvidence{gate::kFinalManifest, gate::kComponentManifest, config,
                                                      gate::kAppCDHash, gate::kHelperCDHash, gate::kQAArtifact,
                                                      "vesk.divezerava-recovery.v1", true, false, false},
    };
}

inline ReleaseDistributionAssemblyRecord validAssemblyRecord() {
    // Written out as literals instead of calling prepare, so that freeze, which compares the two,
    // checks the gate's output against fixed values.
    return ReleaseDistributionAssemblyRecord{ReleaseDistributionRoute::notarizedDMG,
                                             gate::kConfigurationSHA256,
                                             gate::kDistributionArtifact,
                                             gate::kComponentManifest,
                                             gate::kFinalManifest,
                                             gate::kRecoveryScopeHash,
                                             gate::kQAArtifact,
                                             "VESK-FW"};
}

inline ProductionReadinessMatrixRequest validReadinessRequest() {
    // The nested distribution pair comes from the same functions that validFreezeRequest uses,
    // which is what makes the inner and outer copies equal. The three lists start empty and are
    // filled below.
    ProductionReadinessMatrixRequest request{validAssemblyRecord(), validAssemblyRequest(), "4e1c0d7", {}, {}, {}};
    // Walking all cases gives one entry for each enumerator, in declaration order, so a new check,
    // run kind or surface gets evidence here without an edit. The digest text includes the case
    // name, which gives entries different digests.
    for (const auto check : allCases<ProductionReadinessCheck>())
        request.checks.push_back({check, true, gate::evidenceDigest("check " + std::string(rawValue(check)))});
    // The command line and target are asked of the boundary itself, so the fixture follows a
    // change there; it therefore does not pin their wording.
    for (const auto kind : allCases<ProductionReadinessRunKind>())
        request.runs.push_back({kind, std::string(ProductionReadinessMatrixBoundary::expectedCommandLine(kind)),
                                ProductionReadinessMatrixBoundary::expectedTarget(kind), 0,
                                gate::evidenceDigest("run " + std::string(rawValue(kind))), false, false});
    // The flag is false here where the checks above carry true: a valid request reports each check
    // as passed and each surface without a finding.
    for (const auto surface : allCases<ProductionReadinessForbiddenSurface>())
        request.forbiddenSurfaces.push_back(
            {surface, false, gate::evidenceDigest("surface " + std::string(rawValue(surface)))});
    return request;
}

inline ProductionReadinessMatrixRecord validReadinessRecord() {
    // The counts are literals and not the sizes of the lists built above, so freeze compares what
    // accept counted with fixed numbers.
    return ProductionReadinessMatrixRecord{"4e1c0d7", gate::kFinalManifest, gate::kReadinessMatrix, 8, 11, false};
}

inline UnsignedPreSignConfigurationFreezeRequest validFreezeRequest() {
    // The commit 4e1c0d7 has to agree in the configuration, the readiness request, the readiness
    // record and twice here, once as the request's own and once as the accepted readiness commit.
    // The accepted distribution commit is a different one, 9b2f6a1. These prerequisite values are
    // literals that must equal the release constants, so changing a constant makes the valid
    // request fail until it is updated here.
    return UnsignedPreSignConfigurationFreezeRequest{
        validAssemblyRequest(),
        validAssemblyRecord(),
        validReadinessRequest(),
        validReadinessRecord(),
        "4e1c0d7",
        {"9b2f6a1", "c3fc8dd9f1879e3a2e64f1e501e5ad22d8cc49190ddc56e986bacd7fb6d4868e", "4e1c0d7",
         "f18d67a3060b36597a17cc4f50c0ff38db0b5cede3892ea53b273853eedf49ad"},
        gate::evidenceDigest("dependency lock"),
        true,
        {true, true, gate::evidenceDigest("independent review"), gate::evidenceDigest("full test suite"),
         gate::evidenceDigest("source only verifier")},
        true,
        false,
        false,
    };
}

}  // namespace vesk::testing

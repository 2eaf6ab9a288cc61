#pragma once
// Test-only: one release identity, a candidate made from it, and a request
// for each coordinator that the tests change one field at a time.

#include <gtest/gtest.h>

#include <string>

#include "VeskCore/helper-lifecycle/HelperLifecycleCoordinator.hpp"

namespace vesk {

// Reaches the private constructors of values that only their maker builds,
// so tests can show that later stages refuse a malformed one.
struct HelperLifecycleTestAccess {
    static CanonicalHelperBuild build(std::string value) { return CanonicalHelperBuild(std::move(value)); }
    template <class Plan, class Edit>
    static Plan edited(Plan plan, Edit edit) {
        edit(plan);
        return plan;
    }
    // The plan's fields, open to a test's edit.
    struct PlanFields {
        HelperLifecyclePreparedPlan& plan;
        HelperLifecycleOperation& operation() { return plan.operation_; }
        std::string& idempotencyKey() { return plan.idempotencyKey_; }
        std::string& candidateDigest() { return plan.candidateDigest_; }
        std::string& configurationDigest() { return plan.configurationDigest_; }
        std::string& divezeravaHelperBinding() { return plan.divezeravaHelperBinding_; }
        HelperLifecycleIdentity& identity() { return plan.identity_; }
        std::optional<CanonicalHelperBuild>& priorBuild() { return plan.priorBuild_; }
        CanonicalHelperBuild& proposedBuild() { return plan.proposedBuild_; }
        std::string& inventoryFingerprint() { return plan.inventoryFingerprint_; }
        std::string& authorizationGrantID() { return plan.authorizationGrantID_; }
        std::string& authorizationScopeCandidateDigest() { return plan.authorizationScopeCandidateDigest_; }
        std::string& planDigest() { return plan.planDigest_; }
    };
};

namespace lifecycle_fixtures {

inline constexpr const char* kConfiguration =
    "identity_configuration_version: 2\n"
    "source_commit: \"0123456789abcdef0123456789abcdef01234567\"\n"
    "identity:\n"
    "  divezerava_bundle_id: com.tessaline.nodus\n"
    "  helper_bundle_id: com.tessaline.nodus.helper\n"
    "  negative_qa_client_bundle_id: com.tessaline.nodus.qa-negative\n"
    "  team_id: K3V9RQ2WLM\n"
    "build:\n"
    "  divezerava_marketing_version: 1.4.0\n"
    "  divezerava_build_version: \"412\"\n"
    "  helper_marketing_version: 1.4.1\n"
    "  helper_build_version: \"413\"\n";

inline std::string digestOf(char c) { return std::string(64, c); }

// The configuration with its helper build replaced.
inline ReleaseIdentityConfiguration configuration(const std::string& helperBuild = "413") {
    std::string text = kConfiguration;
    const std::string from = "helper_build_version: \"413\"";
    text.replace(text.find(from), from.size(), "helper_build_version: \"" + helperBuild + "\"");
    auto parsed = ReleaseIdentityConfiguration::parse(text);
    EXPECT_TRUE(parsed);
    return std::move(parsed).value();
}

inline HelperLifecycleCandidate candidate(const std::string& helperBuild = "413") {
    return HelperLifecycleCandidate::make(configuration(helperBuild), digestOf('a'), digestOf('b')).value();
}

inline HelperLifecycleInventory cleanAbsentInventory(const std::string& observationID = "observation-1") {
    return HelperLifecycleInventory::make(HelperLifecycleInventoryClassification::cleanAbsent, std::nullopt,
                                          observationID, digestOf('c'))
        .value();
}

inline HelperLifecycleInstalledHelper installedHelper(const std::string& build = "412") {
    return HelperLifecycleInstalledHelper{candidate().identity(), build, digestOf('d')};
}

inline HelperLifecycleInventory verifiedIdleInventory(const std::string& build = "412",
                                                      const std::string& observationID = "observation-1") {
    return HelperLifecycleInventory::make(HelperLifecycleInventoryClassification::verifiedIdleInstalled,
                                          installedHelper(build), observationID, digestOf('c'))
        .value();
}

inline HelperLifecycleAuthorizationGrant grantFor(const HelperLifecycleCandidate& candidate,
                                                  HelperLifecycleOperation operation) {
    return {"grant-1", operation, candidate.candidateDigest(), candidate.divezeravaIdentityBinding(),
            HelperLifecycleGrantValidity::verified};
}

inline HelperLifecycleRequest installRequest(const std::string& key = "install-key-1") {
    const auto proposed = candidate();
    return {HelperLifecycleOperation::install, key, proposed, grantFor(proposed, HelperLifecycleOperation::install),
            cleanAbsentInventory()};
}

inline HelperLifecycleRequest updateRequest(const std::string& key = "update-key-1") {
    const auto proposed = candidate();
    return {HelperLifecycleOperation::update, key, proposed, grantFor(proposed, HelperLifecycleOperation::update),
            verifiedIdleInventory()};
}

}  // namespace lifecycle_fixtures
}  // namespace vesk

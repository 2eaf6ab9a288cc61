/*
 * Tests the freeze gate by starting from one valid request and changing it. The first test
 * compares the whole frozen record with expected values, the second applies faults and checks
 * which error comes out, and the third changes each hashed value and checks that the digest moves.
 * The table-driven tests build a fresh request for every row, so no mutation leaks into the next.
 * Rows with several faults at once pin the order of the checks.
 */
#include "VeskCore/release-tooling/UnsignedPreSignConfigurationFreeze.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VeskCore/release-tooling/ReleaseGateConstants.hpp"
#include "VeskCore/release-tooling/testing/ReleaseGateFixture.hpp"

namespace vesk {
namespace {

using Error = UnsignedPreSignConfigurationFreezeError;
using Request = UnsignedPreSignConfigurationFreezeRequest;
namespace gate = testing::gate;
namespace Boundary = UnsignedPreSignConfigurationFreezeBoundary;

// The readiness request and its claimed record rebuilt over what the
// mutation left, so that the matrix itself still accepts them.
void reclaimReadiness(Request& r) {
    // Reading value() needs accept to succeed, so a mutation must leave a readiness request that
    // the matrix still takes. Call this after changing the readiness request and before changing
    // the claimed record, which it overwrites.
    r.readinessRecord = ProductionReadinessMatrixBoundary::accept(r.readinessRequest).value();
}

TEST(UnsignedPreSignConfigurationFreeze, ValidRequestFreezesARecordThatAuthorizesNothing) {
    const auto request = testing::validFreezeRequest();
    const auto record = Boundary::freeze(request);
    // A fatal assertion, since record.value() below may only be read on success.
    ASSERT_TRUE(record) << rawValue(record.error());
    // Filled by position in the order of the record's fields. The two versions and two builds all
    // differ (1.4.0, 412, 1.4.1, 413), so a mix-up between controller and helper would show.
    const UnsignedPreSignConfigurationFreezeRecord expected{
        "4e1c0d7",
        std::string(release::kExpectedDistributionSourceCommit),
        std::string(release::kExpectedDistributionReviewSHA256),
        std::string(release::kExpectedReadinessSourceCommit),
        std::string(release::kExpectedReadinessReviewSHA256),
        gate::evidenceDigest("dependency lock"),
        gate::kConfigurationSHA256,
        "1.4.0",
        "412",
        "1.4.1",
        "413",
        ReleaseDistributionRoute::notarizedDMG,
        gate::kRecoveryScopeHash,
        gate::kFinalManifest,
        gate::kReadinessMatrix,
        true,
        true,
        true,
        gate::evidenceDigest("independent review"),
        gate::evidenceDigest("full test suite"),
        gate::evidenceDigest("source only verifier"),
        gate::kUnsignedFreeze,
        true,
        false,
        false,
    };
    // The defaulted comparison covers every field, including the freeze digest, which is compared
    // with a fixed literal and not with a second call of the hash function.
    EXPECT_EQ(record.value(), expected);
    // The fixture is the one release the gate is built for.
    EXPECT_EQ(request.sourceCommit, release::kExpectedReadinessSourceCommit);
}

TEST(UnsignedPreSignConfigurationFreeze, EachFaultGivesTheFirstFailingStepAndInnerErrorsFold) {
    struct Case {
        const char* what;
        std::function<void(Request&)> mutate;
        Error expected;
    };
    // Flipping the lowest bit of a digest's first character changes one character and keeps the
    // length: the distribution artifact digest starts with 'c', which becomes 'b'. The two count
    // rows use 7 and 12 where the valid record holds 8 and 11.
    const Case cases[] = {
        {"distribution that does not assemble, before the readiness request is looked at",
         [](Request& r) {
             // Only the last letter differs from the configuration's team, M becoming N, so the
             // owner inputs and the configuration disagree.
             r.distributionRequest.ownerInputs.teamID = "K3V9RQ2WLN";
             // This and the next line plant later faults; neither may surface, because the
             // distribution is checked first.
             r.readinessRequest.checks.clear();
             r.p18F006O1SigningAuthorizationGranted = true;
         },
         Error::distributionRecordMismatch},
        {"distribution record claimed with another digest",
         [](Request& r) { r.distributionRecord.distributionArtifactSHA256[0] ^= 1; }, Error::distributionRecordMismatch},
        {"readiness refused, even with a signing authorization",
         [](Request& r) {
             // Both faults are present, and the refusal by the readiness gate must win because
             // accept runs before the authorization flags are looked at.
             r.readinessRequest.checks[0].passed = false;
             r.p18F006O1SigningAuthorizationGranted = true;
         },
         Error::readinessRecordMismatch},
        {"signing authorization", [](Request& r) { r.p18F006O1SigningAuthorizationGranted = true; },
         Error::signingOrNotarizationAuthorizationUnexpected},
        {"notarization authorization", [](Request& r) { r.p18F006O2NotarizationAuthorizationGranted = true; },
         Error::signingOrNotarizationAuthorizationUnexpected},
        {"readiness record claiming an authorization",
         [](Request& r) { r.readinessRecord.signingOrNotarizationAuthorized = true; },
         Error::signingOrNotarizationAuthorizationUnexpected},
        {"another run count", [](Request& r) { r.readinessRecord.allowedRunCount = 7; }, Error::readinessRecordMismatch},
        {"another surface count", [](Request& r) { r.readinessRecord.verifiedForbiddenSurfaceCount = 12; },
         Error::readinessRecordMismatch},
        {"another matrix digest", [](Request& r) { r.readinessRecord.readinessMatrixSHA256[0] ^= 1; },
         Error::readinessRecordMismatch},
        {"readiness over another distribution",
         [](Request& r) {
             // A second distribution that assembles cleanly: another volume
             // layout, with the final manifest and the policy recomputed.
             auto& other = r.readinessRequest.distributionRequest;
             // The digest starts with 'b', which becomes 'c', so it is still a lowercase hex
             // digest and the changed distribution can assemble.
             other.artifact.volumeLayoutSHA256[0] ^= 1;
             // The final manifest is computed over the artifact among other inputs, so it has to
             // follow the new volume layout. It is called after the change for that reason.
             const auto final = ReleaseDistributionAssemblyBoundary::finalManifestHash(
                 other.ownerInputs, other.configuration, other.artifact, other.components, other.recovery);
             // The new value goes into both the policy and the nested distribution record, because
             // the readiness gate must still accept the pair.
             other.runtimeTrustPolicy.authenticatedFinalManifestSHA256 = final;
             r.readinessRequest.distributionRecord.finalManifestSHA256 = final;
             // After this, the claimed record agrees with what accept returns. The fault left is
             // that the nested distribution differs from the outer one, which is the comparison
             // this row is meant to reach.
             reclaimReadiness(r);
         },
         Error::readinessRecordMismatch},
        {"source commit matching the readiness record but not the configuration",
         [](Request& r) {
             // The readiness request moves to abcdef1 while the configuration stays at 4e1c0d7;
             // setting the request's own commit to abcdef1 too leaves the configuration as the one
             // that disagrees.
             r.readinessRequest.sourceCommit = "abcdef1";
             reclaimReadiness(r);
             r.sourceCommit = "abcdef1";
         },
         Error::sourceCommitMismatch},
        {"source commit matching the configuration but not the readiness record",
         [](Request& r) {
             // Here the request's commit stays at 4e1c0d7 like the configuration, so the second
             // half of the commit check has to catch the difference.
             r.readinessRequest.sourceCommit = "abcdef1";
             reclaimReadiness(r);
         },
         Error::sourceCommitMismatch},
        {"another accepted distribution commit",
         [](Request& r) { r.prerequisiteEvidence.acceptedDistributionSourceCommit = "9b2f6a2"; },
         Error::prerequisiteEvidenceMismatch},
        {"another accepted readiness commit",
         [](Request& r) { r.prerequisiteEvidence.acceptedReadinessSourceCommit = "9b2f6a1"; },
         Error::prerequisiteEvidenceMismatch},
        {"another distribution review", [](Request& r) { r.prerequisiteEvidence.acceptedDistributionReviewSHA256[0] ^= 1; },
         Error::prerequisiteEvidenceMismatch},
        {"another readiness review", [](Request& r) { r.prerequisiteEvidence.acceptedReadinessReviewSHA256[0] ^= 1; },
         Error::prerequisiteEvidenceMismatch},
        {"upper-case lock digest before a dirty tree, QA and the re-check",
         [](Request& r) {
             // The length is right and each character is a hex digit, so the row fails on letter
             // case alone. The three faults after it belong to later checks and must stay hidden.
             r.dependencyLockSHA256 = std::string(64, 'A');
             r.workingTreeClean = false;
             r.reviewEvidence.qaPassed = false;
             r.developerIDApplicationIdentityReadOnlyRecheckRequired = false;
         },
         Error::invalidDependencyEvidence},
        {"lock digest with one final line feed", [](Request& r) { r.dependencyLockSHA256 += "\n"; },
         Error::invalidDependencyEvidence},
        {"dirty tree before QA and the re-check",
         [](Request& r) {
             // With the lock digest valid again, the dirty tree is the first fault met; the two
             // after it must not be reported.
             r.workingTreeClean = false;
             r.reviewEvidence.qaPassed = false;
             r.developerIDApplicationIdentityReadOnlyRecheckRequired = false;
         },
         Error::dirtyWorktree},
        {"QA before the re-check",
         [](Request& r) {
             // The failed QA verdict must be reported ahead of the missing re-check, which is the
             // last check to run.
             r.reviewEvidence.qaPassed = false;
             r.developerIDApplicationIdentityReadOnlyRecheckRequired = false;
         },
         Error::reviewEvidenceMissing},
        {"security not accepted", [](Request& r) { r.reviewEvidence.securityAccepted = false; },
         Error::reviewEvidenceMissing},
        {"malformed review digest", [](Request& r) { r.reviewEvidence.fullTestSuiteSHA256 = "abc"; },
         Error::reviewEvidenceMissing},
        {"re-check not required", [](Request& r) { r.developerIDApplicationIdentityReadOnlyRecheckRequired = false; },
         Error::identityRecheckGateMissing},
    };
    // A failed ASSERT_FALSE ends the whole test, so later rows do not run; it also guards error(),
    // which may only be read on failure. A wrong error is reported without stopping the loop.
    for (const auto& c : cases) {
        auto request = testing::validFreezeRequest();
        c.mutate(request);
        const auto result = Boundary::freeze(request);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.expected) << c.what << ": got " << rawValue(result.error());
    }
}

TEST(UnsignedPreSignConfigurationFreeze, DigestCoversEachOfItsFields) {
    // One row for each of the 24 values hashed after the label; a new hashed value needs a row
    // here. The requests need not be valid, since the hash function checks nothing. The
    // "qa-negative" row changes only a bundle ID, so the versions stay the same and the
    // configuration digest alone has to move the result.
    const std::vector<std::pair<const char*, std::function<void(Request&)>>> covered = {
        {"source commit", [](Request& r) { r.sourceCommit += "0"; }},
        {"distribution commit", [](Request& r) { r.prerequisiteEvidence.acceptedDistributionSourceCommit += "0"; }},
        {"distribution review", [](Request& r) { r.prerequisiteEvidence.acceptedDistributionReviewSHA256[0] ^= 1; }},
        {"readiness commit", [](Request& r) { r.prerequisiteEvidence.acceptedReadinessSourceCommit += "0"; }},
        {"readiness review", [](Request& r) { r.prerequisiteEvidence.acceptedReadinessReviewSHA256[0] ^= 1; }},
        {"lock", [](Request& r) { r.dependencyLockSHA256[0] ^= 1; }},
        {"configuration", [](Request& r) { r.distributionRequest.configuration = testing::gateConfiguration("qa-negative", "qa"); }},
        {"controller version", [](Request& r) { r.distributionRequest.configuration = testing::gateConfiguration("1.4.0", "1.4.9"); }},
        {"controller build", [](Request& r) { r.distributionRequest.configuration = testing::gateConfiguration("412", "419"); }},
        {"helper version", [](Request& r) { r.distributionRequest.configuration = testing::gateConfiguration("1.4.1", "1.4.9"); }},
        {"helper build", [](Request& r) { r.distributionRequest.configuration = testing::gateConfiguration("413", "419"); }},
        {"route", [](Request& r) { r.distributionRecord.route = ReleaseDistributionRoute::approvedPKG; }},
        {"recovery scope", [](Request& r) { r.distributionRecord.recoveryScopeHash[0] ^= 1; }},
        {"final manifest", [](Request& r) { r.distributionRecord.finalManifestSHA256[0] ^= 1; }},
        {"readiness matrix", [](Request& r) { r.readinessRecord.readinessMatrixSHA256[0] ^= 1; }},
        {"clean tree", [](Request& r) { r.workingTreeClean = false; }},
        {"security", [](Request& r) { r.reviewEvidence.securityAccepted = false; }},
        {"QA", [](Request& r) { r.reviewEvidence.qaPassed = false; }},
        {"independent review", [](Request& r) { r.reviewEvidence.independentReviewSHA256[0] ^= 1; }},
        {"full suite", [](Request& r) { r.reviewEvidence.fullTestSuiteSHA256[0] ^= 1; }},
        {"source-only verifier", [](Request& r) { r.reviewEvidence.sourceOnlyVerifierSHA256[0] ^= 1; }},
        {"re-check", [](Request& r) { r.developerIDApplicationIdentityReadOnlyRecheckRequired = false; }},
        {"signing", [](Request& r) { r.p18F006O1SigningAuthorizationGranted = true; }},
        {"notarization", [](Request& r) { r.p18F006O2NotarizationAuthorizationGranted = true; }},
    };
    // Confirms the starting point first: if the untouched request did not give this literal, every
    // inequality below would hold for no useful reason.
    EXPECT_EQ(Boundary::unsignedFreezeHash(testing::validFreezeRequest()), gate::kUnsignedFreeze);
    for (const auto& [what, mutate] : covered) {
        auto request = testing::validFreezeRequest();
        mutate(request);
        EXPECT_NE(Boundary::unsignedFreezeHash(request), gate::kUnsignedFreeze) << what;
    }
}

}  // namespace
}  // namespace vesk

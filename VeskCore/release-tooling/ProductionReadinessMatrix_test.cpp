/*
 * Exercises the readiness gate by taking one valid request from the shared fixture, changing it
 * and looking at what comes back. The first test accepts the request unchanged and pins the
 * record. The second passes altered requests to accept and expects a named error or acceptance;
 * several carry two faults at once, which fixes the order of the rules. The third calls
 * readinessMatrixHash without accept, to show which inputs move the digest.
 */
#include "VeskCore/release-tooling/ProductionReadinessMatrix.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/release-tooling/testing/ReleaseGateFixture.hpp"

namespace vesk {
namespace {

using Error = ProductionReadinessMatrixError;
using Request = ProductionReadinessMatrixRequest;
using Kind = ProductionReadinessRunKind;
using Target = ProductionReadinessTarget;
namespace gate = testing::gate;
namespace Boundary = ProductionReadinessMatrixBoundary;

// Indexes by the numeric value of the kind, so it finds the right run only while r.runs holds the
// runs in enum order. There is no bounds check: do not use it after the runs were cleared or
// reordered.
ProductionReadinessRunEvidence& run(Request& r, Kind kind) { return r.runs[static_cast<std::size_t>(kind)]; }

TEST(ProductionReadinessMatrix, ValidEvidenceGivesARecordThatNeverAuthorizesSigning) {
    const auto request = testing::validReadinessRequest();
    const auto record = Boundary::accept(request);
    // Ends the test on refusal, because value() below needs a record. The macro reads the error
    // only in its failing branch, so error() is not called on an accepted result.
    ASSERT_TRUE(record) << rawValue(record.error());
    EXPECT_EQ(record.value(), testing::validReadinessRecord());
    // Written as literals, so the counts stay pinned even if the fixture's record and the gate
    // were changed together.
    EXPECT_EQ(record.value().allowedRunCount, 8);
    EXPECT_EQ(record.value().verifiedForbiddenSurfaceCount, 11);
    EXPECT_FALSE(record.value().signingOrNotarizationAuthorized);
    EXPECT_EQ(Boundary::expectedCommandLine(Kind::focusedReleaseDistributionTests),
              "swift test --filter ReleaseDistributionAssemblyTests");
    EXPECT_EQ(Boundary::expectedCommandLine(Kind::fullPackageTests), "swift test");
}

TEST(ProductionReadinessMatrix, EachFaultGivesTheFirstFailingRule) {
    struct Case {
        const char* what;
        std::function<void(Request&)> mutate;
        std::optional<Error> expected;  // none: accepted
    };
    const Case cases[] = {
        // The claimed distribution record, before anything is assembled.
        {"installer route, with a request that would not assemble either",
         [](Request& r) {
             // Two faults: the PKG route spoils the claimed record, and with no components prepare
             // would fail its count of four. The record's error must win over
             // distributionRequestMismatch.
             r.distributionRecord.route = ReleaseDistributionRoute::approvedPKG;
             r.distributionRequest.components.clear();
         },
         Error::distributionRecordNotAccepted},
        {"another credential reference", [](Request& r) { r.distributionRecord.notarizationCredentialReference = "VESK"; },
         Error::distributionRecordNotAccepted},
        {"digest with one final line feed", [](Request& r) { r.distributionRecord.finalManifestSHA256 += "\n"; },
         Error::distributionRecordNotAccepted},
        {"upper-case digest",
         [](Request& r) { r.distributionRecord.negativeQAClientArtifactSHA256 = std::string(64, 'A'); },
         Error::distributionRecordNotAccepted},
        // The distribution request must assemble to exactly the claimed record.
        {"request that does not assemble", [](Request& r) { r.distributionRequest.ownerInputs.teamID = "K3V9RQ2WLN"; },
         Error::distributionRequestMismatch},
        {"record differing in one well-formed field",
         [](Request& r) { r.distributionRecord.recoveryScopeHash = std::string(64, 'c'); },
         Error::distributionRequestMismatch},
        // Checks.
        {"checks in another order", [](Request& r) { std::swap(r.checks[0], r.checks[1]); },
         Error::readinessCheckSetMismatch},
        {"a check twice", [](Request& r) { r.checks[7] = r.checks[6]; }, Error::readinessCheckSetMismatch},
        {"a check missing", [](Request& r) { r.checks.pop_back(); }, Error::readinessCheckSetMismatch},
        {"check list judged before the runs",
         [](Request& r) {
             // Both lists are now incomplete, and the error for the checks must be the one
             // reported.
             r.checks.pop_back();
             r.runs.clear();
         },
         Error::readinessCheckSetMismatch},
        {"failed check with a malformed digest",
         [](Request& r) {
             // The check has failed and its digest is malformed as well ("abc" has 3 characters,
             // not 64). The digest error is expected, so the form is judged before the passed
             // flag.
             r.checks[2].passed = false;
             r.checks[2].evidenceSHA256 = "abc";
         },
         Error::invalidEvidenceHash},
        {"failed check", [](Request& r) { r.checks[5].passed = false; }, Error::readinessCheckFailed},
        // Runs.
        {"runs in another order", [](Request& r) { std::swap(r.runs[2], r.runs[3]); }, Error::runManifestSetMismatch},
        {"helper executed with a wrong command line",
         [](Request& r) {
             // Target and command line are both wrong. The expected error keeps the target rule
             // ahead of runManifestNotAllowed, which a wrong command line gives by itself, as in
             // the trailing-space case.
             run(r, Kind::diffCheck).target = Target::privilegedHelper;
             run(r, Kind::diffCheck).commandLine = "./com.tessaline.nodus.helper";
         },
         Error::forbiddenTargetExecution},
        {"malformed digest before the forbidden target",
         [](Request& r) {
             // The line feed makes a digest of 65 characters on a run that also has a forbidden
             // target. Together with the case above this gives the order for a run: digest form,
             // then target, then command line.
             run(r, Kind::diffCheck).target = Target::negativeQAClient;
             run(r, Kind::diffCheck).evidenceSHA256 += "\n";
         },
         Error::invalidEvidenceHash},
        {"controller executed", [](Request& r) { run(r, Kind::fullPackageTests).target = Target::divezeravaApplication; },
         Error::forbiddenTargetExecution},
        {"exit status 1", [](Request& r) { run(r, Kind::sourceOnlyDeliveryVerifier).exitStatus = 1; },
         Error::runManifestNotAllowed},
        {"network access allowed", [](Request& r) { run(r, Kind::macOS11AvailabilityScan).networkAccessAllowed = true; },
         Error::runManifestNotAllowed},
        {"live mutation authorized", [](Request& r) { run(r, Kind::testHookExclusionScan).liveMutationAuthorized = true; },
         Error::runManifestNotAllowed},
        {"trailing space", [](Request& r) { run(r, Kind::diffCheck).commandLine += " "; }, Error::runManifestNotAllowed},
        {"focused run with the whole suite's command",
         [](Request& r) { run(r, Kind::focusedReleaseDistributionTests).commandLine = "swift test"; },
         Error::runManifestNotAllowed},
        {"another allowed target", [](Request& r) { run(r, Kind::unsignedTargetGraphScan).target = Target::repositoryDiff; },
         Error::runManifestNotAllowed},
        // Forbidden surfaces.
        {"surfaces in another order", [](Request& r) { std::swap(r.forbiddenSurfaces[9], r.forbiddenSurfaces[10]); },
         Error::runManifestSetMismatch},
        {"a surface missing", [](Request& r) { r.forbiddenSurfaces.pop_back(); }, Error::runManifestSetMismatch},
        {"surface digest in upper case",
         [](Request& r) {
             // The right length but the wrong letter case, on a surface also marked as observed:
             // the digest error must come before forbiddenSurfaceObserved.
             r.forbiddenSurfaces[0].evidenceSHA256 = std::string(64, 'F');
             r.forbiddenSurfaces[0].observed = true;
         },
         Error::invalidEvidenceHash},
        {"keychain touched", [](Request& r) { r.forbiddenSurfaces[7].observed = true; }, Error::forbiddenSurfaceObserved},
        // The source commit is carried, not judged, here.
        {"any source commit", [](Request& r) { r.sourceCommit = "not a commit"; }, std::nullopt},
    };
    for (const auto& c : cases) {
        // Built anew for each case, because mutate changes it in place and a leftover fault could
        // hide the one under test.
        auto request = testing::validReadinessRequest();
        c.mutate(request);
        testing::expectOutcome(Boundary::accept(request), c.expected, c.what);
    }
}

TEST(ProductionReadinessMatrix, DigestCoversEveryListedFieldAndNothingElse) {
    // Hashes the changed request without judging it, so values that accept refuses, such as the
    // PKG route or a failed check, still give a digest to compare.
    const auto moved = [](std::function<void(Request&)> mutate) {
        auto request = testing::validReadinessRequest();
        mutate(request);
        return Boundary::readinessMatrixHash(request);
    };
    // Flipping the lowest bit of a first character turns '0' into '1' or 'a' into a backquote: the
    // length stays and the text is sure to differ, whatever digit the fixture holds, provided the
    // string is not empty. Entries that assign a value work only while the fixture holds another
    // one there; run 4, for instance, must not already have the repositoryDiff target.
    const std::vector<std::pair<const char*, std::function<void(Request&)>>> covered = {
        {"source commit", [](Request& r) { r.sourceCommit = "4e1c0d8"; }},
        {"route", [](Request& r) { r.distributionRecord.route = ReleaseDistributionRoute::approvedPKG; }},
        {"configuration", [](Request& r) { r.distributionRecord.configurationSHA256[0] ^= 1; }},
        {"artifact", [](Request& r) { r.distributionRecord.distributionArtifactSHA256[0] ^= 1; }},
        {"component manifest", [](Request& r) { r.distributionRecord.componentManifestSHA256[0] ^= 1; }},
        {"final manifest", [](Request& r) { r.distributionRecord.finalManifestSHA256[0] ^= 1; }},
        {"recovery scope", [](Request& r) { r.distributionRecord.recoveryScopeHash[0] ^= 1; }},
        {"QA artifact", [](Request& r) { r.distributionRecord.negativeQAClientArtifactSHA256[0] ^= 1; }},
        {"credential", [](Request& r) { r.distributionRecord.notarizationCredentialReference += "x"; }},
        {"owner app", [](Request& r) { r.distributionRequest.ownerInputs.appBundleID += "x"; }},
        {"owner helper", [](Request& r) { r.distributionRequest.ownerInputs.helperBundleID += "x"; }},
        {"owner label", [](Request& r) { r.distributionRequest.ownerInputs.helperLaunchdLabel += "x"; }},
        {"owner team", [](Request& r) { r.distributionRequest.ownerInputs.teamID += "x"; }},
        {"owner architecture", [](Request& r) { r.distributionRequest.ownerInputs.targetArchitecture += "x"; }},
        {"owner minimum", [](Request& r) { r.distributionRequest.ownerInputs.minimumMacOS += "+"; }},
        {"volume layout", [](Request& r) { r.distributionRequest.artifact.volumeLayoutSHA256[0] ^= 1; }},
        {"check passed", [](Request& r) { r.checks[3].passed = false; }},
        {"check digest", [](Request& r) { r.checks[3].evidenceSHA256[0] ^= 1; }},
        {"run command", [](Request& r) { r.runs[4].commandLine += " "; }},
        {"run target", [](Request& r) { r.runs[4].target = Target::repositoryDiff; }},
        {"run exit status", [](Request& r) { r.runs[4].exitStatus = -1; }},
        {"run digest", [](Request& r) { r.runs[4].evidenceSHA256[0] ^= 1; }},
        {"run network flag", [](Request& r) { r.runs[4].networkAccessAllowed = true; }},
        {"run mutation flag", [](Request& r) { r.runs[4].liveMutationAuthorized = true; }},
        {"surface observed", [](Request& r) { r.forbiddenSurfaces[4].observed = true; }},
        {"surface digest", [](Request& r) { r.forbiddenSurfaces[4].evidenceSHA256[0] ^= 1; }},
        {"checks in another order", [](Request& r) { std::swap(r.checks[0], r.checks[1]); }},
    };
    // The unchanged request must give the pinned digest. Without this line a wrong constant would
    // differ from every result, and the comparisons below would pass without proving anything.
    EXPECT_EQ(moved([](Request&) {}), gate::kReadinessMatrix);
    for (const auto& [what, mutate] : covered) EXPECT_NE(moved(mutate), gate::kReadinessMatrix) << what;
    // Inputs the digest leaves out: the assembly judges them.
    EXPECT_EQ(moved([](Request& r) { r.distributionRequest.ownerInputs.developerIDApplicationIdentityAvailableOnThisMachine = false; }),
              gate::kReadinessMatrix);
    // accept would still refuse this request, since prepare needs four components. The digest
    // takes the component manifest from the claimed record, not the list itself.
    EXPECT_EQ(moved([](Request& r) { r.distributionRequest.components.clear(); }), gate::kReadinessMatrix);
}

}  // namespace
}  // namespace vesk

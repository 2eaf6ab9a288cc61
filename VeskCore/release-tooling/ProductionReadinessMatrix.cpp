/*
 * Decides whether a set of readiness evidence is complete and acceptable, and condenses it into a
 * digest. accept() tests the form of the claimed distribution record, its derivation from the
 * distribution request, then checks, runs and surfaces, and stops at the first failure; only when
 * all five pass does it call readinessMatrixHash() and build the record. The lists are compared
 * with the declaration order of their enums, and runs also with expectedCommandLine() and
 * expectedTarget(). Adding or reordering a check, run kind or surface therefore changes what is
 * accepted.
 */
#include "VeskCore/release-tooling/ProductionReadinessMatrix.hpp"

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/release-tooling/ReleaseDigests.hpp"
#include "VeskCore/release-tooling/ReleaseGateConstants.hpp"

namespace vesk::ProductionReadinessMatrixBoundary {
namespace {

using Error = ProductionReadinessMatrixError;
using Kind = ProductionReadinessRunKind;
using Target = ProductionReadinessTarget;

// Exactly 64 of 0-9 and a-f, with nothing after them: unlike the
// distribution's form test, no final line terminator is accepted.
bool isDigest(std::string_view text) { return StableHash::isHexDigest(text); }

// These spellings go into the digest, so changing them would change the hash of the same evidence.
std::string boolText(bool flag) { return flag ? "true" : "false"; }

// The evidence list names exactly every case, in declaration order.
template <class E, class Evidence, class Member>
bool listsEveryCaseInOrder(const std::vector<Evidence>& evidence, Member member) {
    // member points at the field that holds the case, which lets one function serve checks, runs
    // and surfaces.
    constexpr auto cases = allCases<E>();
    // Tested before the loop so that evidence[i] stays in range. Equal length plus a match at each
    // place rules out gaps, duplicates and extra entries: seven of the eight checks fail here, two
    // swapped ones fail in the loop.
    if (evidence.size() != cases.size()) return false;
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (evidence[i].*member != cases[i]) return false;
    return true;
}

// Looks at the record alone: one permitted route, one exact credential reference and six digests
// judged by form. Whether the record follows from its request is left to
// validateDistributionBinding().
Result<void, Error> validateDistributionRecord(const ReleaseDistributionAssemblyRecord& record) {
    if (record.route != ReleaseDistributionRoute::notarizedDMG || record.notarizationCredentialReference != "VESK-FW")
        return fail(Error::distributionRecordNotAccepted);
    // Goes through pointers, so the strings are not copied into the list.
    for (const auto* digest : {&record.configurationSHA256, &record.distributionArtifactSHA256,
                               &record.componentManifestSHA256, &record.finalManifestSHA256, &record.recoveryScopeHash,
                               &record.negativeQAClientArtifactSHA256})
        if (!isDigest(*digest)) return fail(Error::distributionRecordNotAccepted);
    return {};
}

Result<void, Error> validateDistributionBinding(const ProductionReadinessMatrixRequest& request) {
    // Whatever the assembly refused, this gate reports only that the claimed
    // record does not follow.
    const auto record = ReleaseDistributionAssemblyBoundary::prepare(request.distributionRequest);
    // The test for failure has to come first, because value() is there to compare only when
    // prepare() succeeded.
    if (!record || record.value() != request.distributionRecord) return fail(Error::distributionRequestMismatch);
    return {};
}

Result<void, Error> validateChecks(const std::vector<ProductionReadinessCheckEvidence>& checks) {
    if (!listsEveryCaseInOrder<ProductionReadinessCheck>(checks, &ProductionReadinessCheckEvidence::check))
        return fail(Error::readinessCheckSetMismatch);
    // Goes entry by entry, digest before verdict. If the first check has a well-formed digest but
    // did not pass and the second has a malformed digest, the result is readinessCheckFailed, not
    // invalidEvidenceHash.
    for (const auto& check : checks) {
        if (!isDigest(check.evidenceSHA256)) return fail(Error::invalidEvidenceHash);
        if (!check.passed) return fail(Error::readinessCheckFailed);
    }
    return {};
}

Result<void, Error> validateRuns(const std::vector<ProductionReadinessRunEvidence>& runs) {
    if (!listsEveryCaseInOrder<Kind>(runs, &ProductionReadinessRunEvidence::kind))
        return fail(Error::runManifestSetMismatch);
    for (const auto& run : runs) {
        if (!isDigest(run.evidenceSHA256)) return fail(Error::invalidEvidenceHash);
        // expectedTarget() returns none of these three, so the comparison further down would
        // refuse them as well, but as runManifestNotAllowed. Testing them first is what gives them
        // their own error.
        if (run.target == Target::divezeravaApplication || run.target == Target::privilegedHelper ||
            run.target == Target::negativeQAClient)
            return fail(Error::forbiddenTargetExecution);
        // Compared as whole text, so even an added space is refused. A diffCheck run passes only
        // with "git diff --check", repositoryDiff, exit status 0 and both permission flags false.
        if (run.commandLine != expectedCommandLine(run.kind)) return fail(Error::runManifestNotAllowed);
        if (run.target != expectedTarget(run.kind) || run.exitStatus != 0 || run.networkAccessAllowed ||
            run.liveMutationAuthorized)
            return fail(Error::runManifestNotAllowed);
    }
    return {};
}

Result<void, Error> validateForbiddenSurfaces(const std::vector<ProductionReadinessForbiddenSurfaceEvidence>& surfaces) {
    // An incomplete or reordered surface list gives the same error as such a run list, so the
    // error alone does not tell a caller which list was wrong.
    if (!listsEveryCaseInOrder<ProductionReadinessForbiddenSurface>(
            surfaces, &ProductionReadinessForbiddenSurfaceEvidence::surface))
        return fail(Error::runManifestSetMismatch);
    // An untouched surface still needs its entry, with observed false and a digest in proper form;
    // leaving it out already fails the list test above.
    for (const auto& surface : surfaces) {
        if (!isDigest(surface.evidenceSHA256)) return fail(Error::invalidEvidenceHash);
        if (surface.observed) return fail(Error::forbiddenSurfaceObserved);
    }
    return {};
}

}  // namespace

// validateRuns() holds each run to this text, and the run's own command line is hashed, so an edit
// here changes both the evidence accepted and the digest of accepted evidence.
std::string_view expectedCommandLine(ProductionReadinessRunKind kind) {
    switch (kind) {
        case Kind::focusedReleaseDistributionTests: return release::kFocusedReleaseDistributionTestsCommandLine;
        case Kind::fullPackageTests: return release::kFullPackageTestsCommandLine;
        case Kind::sourceOnlyDeliveryVerifier: return "sh Tools/verify-source-only-delivery.sh";
        case Kind::diffCheck: return "git diff --check";
        case Kind::unsignedTargetGraphScan: return "static-scan unsigned-target-graph";
        case Kind::macOS11AvailabilityScan: return "static-scan macos-11-availability";
        case Kind::testHookExclusionScan: return "static-scan test-hook-exclusion";
        case Kind::faultConcurrencyMatrixScan: return "static-scan fault-concurrency-matrix";
    }
    // Reached only by a value outside the enum. accept() never gets here with one, since
    // listsEveryCaseInOrder() has by then matched every run's kind.
    return {};
}

ProductionReadinessTarget expectedTarget(ProductionReadinessRunKind kind) {
    switch (kind) {
        case Kind::focusedReleaseDistributionTests:
        case Kind::fullPackageTests: return Target::packageTests;
        case Kind::sourceOnlyDeliveryVerifier: return Target::sourceOnlyVerifier;
        case Kind::diffCheck: return Target::repositoryDiff;
        case Kind::unsignedTargetGraphScan:
        case Kind::macOS11AvailabilityScan:
        case Kind::testHookExclusionScan:
        case Kind::faultConcurrencyMatrixScan: return Target::staticSourceScan;
    }
    // As above, only for a value outside the enum; the switch names every kind.
    return Target::staticSourceScan;
}

Result<ProductionReadinessMatrixRecord, ProductionReadinessMatrixError> accept(
    const ProductionReadinessMatrixRequest& request) {
    // Comes first so that a malformed record is refused without running the distribution assembly
    // again.
    VESK_TRY_VOID(validateDistributionRecord(request.distributionRecord));
    VESK_TRY_VOID(validateDistributionBinding(request));
    VESK_TRY_VOID(validateChecks(request.checks));
    VESK_TRY_VOID(validateRuns(request.runs));
    VESK_TRY_VOID(validateForbiddenSurfaces(request.forbiddenSurfaces));
    // The values are positional and must keep the field order of the struct. After the list tests
    // the two counts can only be 8 runs and 11 surfaces. The closing false is a constant, so
    // nothing in the request can turn it on.
    return ProductionReadinessMatrixRecord{
        request.sourceCommit,
        request.distributionRecord.finalManifestSHA256,
        readinessMatrixHash(request),
        static_cast<std::int64_t>(request.runs.size()),
        static_cast<std::int64_t>(request.forbiddenSurfaces.size()),
        false,
    };
}

// Takes the lists in the order given, without sorting, so reordered evidence gives another digest.
// Of the distribution request it reads only six owner inputs and the volume layout digest.
std::string readinessMatrixHash(const ProductionReadinessMatrixRequest& request) {
    const auto& record = request.distributionRecord;
    const auto& owner = request.distributionRequest.ownerInputs;
    // No field names are hashed, only values, so a value's meaning rests on its position.
    std::vector<std::string> fields = {
        "vesk.production-readiness-matrix.v1",
        request.sourceCommit,
        std::string(rawValue(record.route)),
        record.configurationSHA256,
        record.distributionArtifactSHA256,
        record.componentManifestSHA256,
        record.finalManifestSHA256,
        record.recoveryScopeHash,
        record.negativeQAClientArtifactSHA256,
        record.notarizationCredentialReference,
        owner.appBundleID,
        owner.helperBundleID,
        owner.helperLaunchdLabel,
        owner.teamID,
        owner.targetArchitecture,
        owner.minimumMacOS,
        request.distributionRequest.artifact.volumeLayoutSHA256,
    };
    // With 8 checks, 8 run kinds and 11 surfaces this is 17 + 3*8 + 7*8 + 3*11 = 17 + 24 + 56 + 33
    // = 130. A new enum case stops the build here. The assertion does not see the vector itself,
    // so the constants have to be kept in step by hand with the lists of fields above and below.
    constexpr std::size_t kHeadFields = 17, kCheckFields = 3, kRunFields = 7, kSurfaceFields = 3;
    static_assert(kHeadFields + kCheckFields * allCases<ProductionReadinessCheck>().size() +
                      kRunFields * allCases<Kind>().size() +
                      kSurfaceFields * allCases<ProductionReadinessForbiddenSurface>().size() ==
                  130);
    for (const auto& check : request.checks)
        fields.insert(fields.end(), {std::string(rawValue(check.check)), boolText(check.passed), check.evidenceSHA256});
    // Seven values per run, as kRunFields says. The exit status goes in as decimal text, and the
    // flags are hashed even though accept() lets only false through, because this function can
    // also be called on evidence that was not validated.
    for (const auto& run : request.runs)
        fields.insert(fields.end(), {std::string(rawValue(run.kind)), run.commandLine, std::string(rawValue(run.target)),
                                     std::to_string(run.exitStatus), run.evidenceSHA256,
                                     boolText(run.networkAccessAllowed), boolText(run.liveMutationAuthorized)});
    for (const auto& surface : request.forbiddenSurfaces)
        fields.insert(fields.end(),
                      {std::string(rawValue(surface.surface)), boolText(surface.observed), surface.evidenceSHA256});
    return release::unitSeparatedSHA256(fields);
}

}  // namespace vesk::ProductionReadinessMatrixBoundary

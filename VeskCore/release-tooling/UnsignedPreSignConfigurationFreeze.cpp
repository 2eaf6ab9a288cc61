/*
 * Decides whether a release request may be frozen and builds the resulting record and its digest.
 * The freeze step runs both inner gates again on the supplied requests and compares their fresh
 * results with the claimed records, so a claimed record is not taken at its word. It then checks
 * commits, prerequisites and evidence, stopping at the first failure. Only a request that passed
 * them all is copied into a record, together with a digest over the request's own values. No state
 * is kept between calls.
 */
#include "VeskCore/release-tooling/UnsignedPreSignConfigurationFreeze.hpp"

#include <array>

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/release-tooling/ReleaseDigests.hpp"
#include "VeskCore/release-tooling/ReleaseGateConstants.hpp"

namespace vesk::UnsignedPreSignConfigurationFreezeBoundary {
namespace {

using Error = UnsignedPreSignConfigurationFreezeError;

// Exactly 64 of 0-9 and a-f, with nothing after them.
bool isDigest(std::string_view text) { return StableHash::isHexDigest(text); }

// These words are hashed, so another spelling would change every freeze digest.
std::string boolText(bool flag) { return flag ? "true" : "false"; }

Result<void, Error> validatePrerequisiteEvidence(const UnsignedPreSignFreezePrerequisiteEvidence& evidence,
                                                 const ProductionReadinessMatrixRecord& readinessRecord) {
    // The accepted commits and reviews are compared with pinned constants, so accepting another
    // release means changing those constants. The readiness commit must also equal the claimed
    // record's, which freeze has already tied to the request and the configuration.
    if (evidence.acceptedDistributionSourceCommit != release::kExpectedDistributionSourceCommit ||
        evidence.acceptedReadinessSourceCommit != release::kExpectedReadinessSourceCommit ||
        evidence.acceptedReadinessSourceCommit != readinessRecord.sourceCommit ||
        evidence.acceptedDistributionReviewSHA256 != release::kExpectedDistributionReviewSHA256 ||
        evidence.acceptedReadinessReviewSHA256 != release::kExpectedReadinessReviewSHA256)
        return fail(Error::prerequisiteEvidenceMismatch);
    return {};
}

}  // namespace

Result<UnsignedPreSignConfigurationFreezeRecord, UnsignedPreSignConfigurationFreezeError> freeze(
    const UnsignedPreSignConfigurationFreezeRequest& request) {
    // The inner gates' errors are not passed on: each becomes this gate's mismatch.
    const auto distribution = ReleaseDistributionAssemblyBoundary::prepare(request.distributionRequest);
    // The error test comes first because value() may only be read on success; the whole record is
    // then compared, not just its digests.
    if (!distribution || distribution.value() != request.distributionRecord)
        return fail(Error::distributionRecordMismatch);
    const auto readiness = ProductionReadinessMatrixBoundary::accept(request.readinessRequest);
    if (!readiness) return fail(Error::readinessRecordMismatch);

    // Runs before the field comparison below, so a claimed record that carries an authorization
    // gives this error and not readinessRecordMismatch.
    if (request.p18F006O1SigningAuthorizationGranted || request.p18F006O2NotarizationAuthorizationGranted ||
        request.readinessRecord.signingOrNotarizationAuthorized)
        return fail(Error::signingOrNotarizationAuthorizationUnexpected);

    const auto& accepted = readiness.value();
    const auto& claimed = request.readinessRecord;
    // The claimed authorization flag is already known to be false here, so testing the accepted
    // one is enough. The readiness request carries its own copy of the distribution request and
    // record; both must equal the outer ones, or a matrix accepted for one distribution could be
    // paired with another.
    if (accepted.sourceCommit != claimed.sourceCommit || accepted.finalManifestSHA256 != claimed.finalManifestSHA256 ||
        accepted.readinessMatrixSHA256 != claimed.readinessMatrixSHA256 ||
        accepted.allowedRunCount != claimed.allowedRunCount ||
        accepted.verifiedForbiddenSurfaceCount != claimed.verifiedForbiddenSurfaceCount ||
        accepted.signingOrNotarizationAuthorized ||
        request.readinessRequest.distributionRequest != request.distributionRequest ||
        request.readinessRequest.distributionRecord != request.distributionRecord ||
        claimed.finalManifestSHA256 != request.distributionRecord.finalManifestSHA256)
        return fail(Error::readinessRecordMismatch);

    const auto& configuration = request.distributionRequest.configuration;
    // Makes three commits agree: the request's, the configuration's and the readiness record's.
    if (request.sourceCommit != configuration.sourceCommit() || request.sourceCommit != claimed.sourceCommit)
        return fail(Error::sourceCommitMismatch);
    VESK_TRY_VOID(validatePrerequisiteEvidence(request.prerequisiteEvidence, claimed));
    // Only the form of the digest is checked here; its value reaches the record and the freeze
    // digest as given.
    if (!isDigest(request.dependencyLockSHA256)) return fail(Error::invalidDependencyEvidence);
    if (!request.workingTreeClean) return fail(Error::dirtyWorktree);
    const auto& review = request.reviewEvidence;
    // Two verdicts and the form of three digests share one error, so the caller cannot tell which
    // of the five failed.
    if (!review.securityAccepted || !review.qaPassed || !isDigest(review.independentReviewSHA256) ||
        !isDigest(review.fullTestSuiteSHA256) || !isDigest(review.sourceOnlyVerifierSHA256))
        return fail(Error::reviewEvidenceMissing);
    if (!request.developerIDApplicationIdentityReadOnlyRecheckRequired) return fail(Error::identityRecheckGateMissing);

    const auto build = configuration.build();
    const auto& prerequisites = request.prerequisiteEvidence;
    // The values are matched to the record's fields by position, and many neighbours are strings,
    // so a swapped pair would still compile. The literal flags repeat what the checks above have
    // established.
    return UnsignedPreSignConfigurationFreezeRecord{
        request.sourceCommit,
        prerequisites.acceptedDistributionSourceCommit,
        prerequisites.acceptedDistributionReviewSHA256,
        prerequisites.acceptedReadinessSourceCommit,
        prerequisites.acceptedReadinessReviewSHA256,
        request.dependencyLockSHA256,
        configuration.configurationSHA256(),
        build.divezeravaMarketingVersion,
        build.divezeravaBuildVersion,
        build.helperMarketingVersion,
        build.helperBuildVersion,
        request.distributionRecord.route,
        request.distributionRecord.recoveryScopeHash,
        request.distributionRecord.finalManifestSHA256,
        claimed.readinessMatrixSHA256,
        true,
        true,
        true,
        review.independentReviewSHA256,
        review.fullTestSuiteSHA256,
        review.sourceOnlyVerifierSHA256,
        unsignedFreezeHash(request),
        true,
        false,
        false,
    };
}

std::string unsignedFreezeHash(const UnsignedPreSignConfigurationFreezeRequest& request) {
    const auto& configuration = request.distributionRequest.configuration;
    const auto build = configuration.build();
    const auto& prerequisites = request.prerequisiteEvidence;
    const auto& review = request.reviewEvidence;
    // The order is part of the digest. The count is one label plus 24 values: a further value
    // without a higher count fails to compile, while a higher count without a value would silently
    // hash an empty string.
    const std::array<std::string, 25> fields = {
        "vesk.unsigned-pre-sign-freeze.v1",
        request.sourceCommit,
        prerequisites.acceptedDistributionSourceCommit,
        prerequisites.acceptedDistributionReviewSHA256,
        prerequisites.acceptedReadinessSourceCommit,
        prerequisites.acceptedReadinessReviewSHA256,
        request.dependencyLockSHA256,
        configuration.configurationSHA256(),
        build.divezeravaMarketingVersion,
        build.divezeravaBuildVersion,
        build.helperMarketingVersion,
        build.helperBuildVersion,
        std::string(rawValue(request.distributionRecord.route)),
        request.distributionRecord.recoveryScopeHash,
        request.distributionRecord.finalManifestSHA256,
        request.readinessRecord.readinessMatrixSHA256,
        boolText(request.workingTreeClean),
        boolText(review.securityAccepted),
        boolText(review.qaPassed),
        review.independentReviewSHA256,
        review.fullTestSuiteSHA256,
        review.sourceOnlyVerifierSHA256,
        boolText(request.developerIDApplicationIdentityReadOnlyRecheckRequired),
        boolText(request.p18F006O1SigningAuthorizationGranted),
        boolText(request.p18F006O2NotarizationAuthorizationGranted),
    };
    return release::unitSeparatedSHA256(fields);
}

}  // namespace vesk::UnsignedPreSignConfigurationFreezeBoundary

/*
 * Builds a live-test reopen bundle from an observed state and checks a stored one later. Building
 * goes from barrier evidence to packet, packet verification, state hash and summary, and seals the
 * finished record last. Checking repeats the packet verification and both hashes and compares them
 * with what the bundle stores. Both directions share LiveTestReopenPacketVerifier::verify and
 * recomputedBundleHash, so a change to either also changes what already stored bundles must match.
 */
#include "VeskCore/acceptance-gates/LiveTestReopenBundle.hpp"

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/network-state/SealHash.hpp"

namespace vesk {
namespace {

// The issues keep the verifier's order and are joined by commas without spaces; with no issues the
// text ends in "issues=".
std::string summaryOf(const LiveTestReopenPacketVerification& verification) {
    std::string summary = "Live-test reopen bundle: ";
    summary.append(rawValue(verification.goNoGo));
    summary.append("; validForReview=").append(verification.validForReview ? "true" : "false");
    summary.append("; issues=");
    for (std::size_t i = 0; i < verification.issues.size(); ++i) {
        if (i > 0) summary += ',';
        summary.append(rawValue(verification.issues[i]));
    }
    return summary;
}

}  // namespace

Result<std::string, json::EncodeError> LiveTestReopenBundle::recomputedBundleHash() const {
    return hashWithoutSeal(*this, "bundleHash");
}

bool LiveTestReopenBundle::bundleHashValid() const { return sealMatches(recomputedBundleHash(), bundleHash); }

namespace LiveTestReopenBundleBuilder {

// The tag is part of the hashed text: for the id "b1" the input is "bundle-barrier|b1". Changing
// the tag changes the evidence hash of newly built bundles.
std::string barrierEvidenceHash(std::string_view bundleID) {
    return StableHash::hashString("bundle-barrier|" + std::string(bundleID));
}

Result<LiveTestReopenBundle, json::EncodeError> makeBundle(std::string bundleID, const ObservedStateVector& observed,
                                                           std::vector<ReviewedResidualException> reviewedExceptions,
                                                           std::string recoveryCardPath,
                                                           LiveTestApprovalState approvalState) {
    // Sharing that is stopped while bridge100 is still present gives false here, although the
    // state text passed to makePacket is then "disabled_or_absent". The packet's go/no-go is
    // rejectBeforeMutation in that case because it tests both values.
    FailClosedBarrierEvidence barrier{
        .globalDavureroBarrierConfirmed = true,
        .downstreamDisabledOrBlocked = !observed.internetSharingRunning && !observed.bridge100Present,
        .evidenceHash = barrierEvidenceHash(bundleID),
    };
    // bundleID and recoveryCardPath are copied here because the bundle takes the originals further
    // down. The copied path is what later lets the verifier find the same path in packet and
    // bundle.
    VESK_TRY(LiveTestReopenPacket packet,
             LiveTestReopenPacketBuilder::makePacket(
                 bundleID + ".packet", observed, std::move(reviewedExceptions), !observed.helperLeaseExpired,
                 std::move(barrier), observed.internetSharingRunning ? "running" : "disabled_or_absent", true,
                 recoveryCardPath, approvalState));
    LiveTestReopenPacketVerification verification = LiveTestReopenPacketVerifier::verify(packet);
    // makePacket hashes the same observed state, so a freshly built bundle holds two equal hashes,
    // as the verifier requires.
    VESK_TRY(std::string observedStateHash, StableHash::hash(observed));
    // The summary reads the verification, so it must be made before the verification is moved into
    // the bundle.
    std::string humanSummary = summaryOf(verification);
    LiveTestReopenBundle bundle{
        .schemaVersion = std::string(LiveTestReopenSchema::bundleVersion),
        .bundleID = std::move(bundleID),
        .observedState = observed,
        .observedStateHash = std::move(observedStateHash),
        .packet = std::move(packet),
        .verification = std::move(verification),
        .recoveryCardPath = std::move(recoveryCardPath),
        .humanSummary = std::move(humanSummary),
        .bundleHash = std::string(),
    };
    // The seal comes last because it covers the other fields; setting one of them afterwards would
    // make bundleHashValid return false.
    VESK_TRY(bundle.bundleHash, bundle.recomputedBundleHash());
    return bundle;
}

Result<LiveTestReopenBundle, json::EncodeError> makeBundle(std::string bundleID,
                                                           const ObservedStateAdapterOutput& adapterOutput,
                                                           std::vector<ReviewedResidualException> reviewedExceptions,
                                                           std::string recoveryCardPath,
                                                           LiveTestApprovalState approvalState) {
    return makeBundle(std::move(bundleID), adapterOutput.observedState, std::move(reviewedExceptions),
                      std::move(recoveryCardPath), approvalState);
}

}  // namespace LiveTestReopenBundleBuilder

namespace LiveTestReopenBundleVerifier {

LiveTestReopenBundleVerification verify(const LiveTestReopenBundle& b) {
    using Issue = LiveTestReopenBundleIssue;
    // The result is judged by this fresh verification; the stored one is merely compared with it.
    LiveTestReopenPacketVerification fresh = LiveTestReopenPacketVerifier::verify(b.packet);
    auto observedHash = StableHash::hash(b.observedState);
    // An observed-state hash that cannot be computed is invalid, even against
    // an empty stored hash.
    const bool observedStateHashValid = observedHash && *observedHash == b.observedStateHash;
    const bool bundleHashValid = b.bundleHashValid();
    std::vector<Issue> issues;
    const auto check = [&issues](bool failed, Issue issue) {
        if (failed) issues.push_back(issue);
    };
    // One change can raise several issues. Editing just observedState breaks the bundle hash and
    // the observed-state hash, but not the packet comparison below, which looks at the two stored
    // hashes.
    check(!bundleHashValid, Issue::bundleHashInvalid);
    check(!observedStateHashValid, Issue::observedStateHashMismatch);
    check(b.packet.observedStateHash != b.observedStateHash, Issue::packetObservedStateHashMismatch);
    check(!(b.verification == fresh), Issue::packetVerificationMismatch);
    check(b.packet.recoveryCardPath != b.recoveryCardPath, Issue::recoveryCardPathMismatch);
    // A packet that lacks nothing but owner approval is still valid for review, so the bundle can
    // be too, while goNoGo remains rejectBeforeMutation. Callers must read the two results
    // separately.
    check(!fresh.validForReview, Issue::packetNotValidForReview);
    const bool validForReview = issues.empty();
    return {
        .schemaVersion = std::string(LiveTestReopenSchema::bundleVerificationVersion),
        .bundleID = b.bundleID,
        .bundleHashValid = bundleHashValid,
        .observedStateHashValid = observedStateHashValid,
        .packetHashValid = fresh.packetHashValid,
        .validForReview = validForReview,
        .goNoGo = fresh.goNoGo,
        .issues = std::move(issues),
        .packetIssues = std::move(fresh.issues),
    };
}

}  // namespace LiveTestReopenBundleVerifier

}  // namespace vesk

namespace vesk {

// These supply the coders that the header declares, so a record declared there with
// VESK_DECLARE_CODER needs its line here.
VESK_DEFINE_CODER(LiveTestReopenBundle)
VESK_DEFINE_CODER(LiveTestReopenBundleVerification)

}  // namespace vesk

/*
 * Turns attestation evidence into a report by running a fixed series of checks, each of which adds
 * a blocker when it fails. Both evaluate overloads start from the same evidence checks; the packet
 * overload then compares the evidence with the provenance records packed beside it. Blockers keep
 * the order in which they were first raised, so moving a check changes the output. The report is
 * sealed with a hash of exactly the input that was judged, and acceptance is worked out from the
 * report's stored fields whenever it is asked for, also during encoding.
 */
#include "VeskCore/owned-routing/NonTargetInterfaceBindingAttestationBoundary.hpp"

#include "VeskCore/foundations/EvaluationReport.hpp"
#include "VeskCore/foundations/EvidenceReferenceChecks.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/owned-routing/OwnedRoutingSchema.hpp"

namespace vesk {

namespace {

using Blocker = NonTargetInterfaceBindingAttestationBlocker;
using EvidenceReferenceChecks::isUsableReference;
using StableHash::isHexDigest;

// The stored fields of the report; the two computed keys are added on encoding.
struct ReportFields {
    std::string schemaVersion;
    std::vector<Blocker> blockers;
    std::string decisionInputSHA256;
};

// Only the seal may be missing from the input; without schemaVersion or blockers the decode fails.
auto jsonFields(json::Tag<ReportFields>) {
    return json::fields(json::field("schemaVersion", &ReportFields::schemaVersion),
                        json::field("blockers", &ReportFields::blockers),
                        json::field("decisionInputSHA256", &ReportFields::decisionInputSHA256).orDefault(""));
}

// Stamps the boundary's own schema version, not the one found in the input, so a report on
// evidence of another schema still carries this version next to its unsupportedSchemaVersion
// blocker.
NonTargetInterfaceBindingAttestationReport makeReport(std::vector<Blocker> blockers, std::string decisionInputSHA256) {
    return NonTargetInterfaceBindingAttestationReport{
        std::string(OwnedRoutingSchema::nonTargetInterfaceBindingAttestationVersion), std::move(blockers),
        std::move(decisionInputSHA256)};
}

// Compares instants, not text: 12:00:00+02:00 to 10:00:00Z on the same day has no length and is
// invalid, while an end of 10:00:01Z makes it valid. A time that does not parse makes the window
// invalid too.
bool hasValidObservationWindow(const NonTargetInterfaceBindingAttestationEvidence& evidence) {
    const std::optional<Date> observed = parseAttestationTime(evidence.observedAt);
    const std::optional<Date> expires = parseAttestationTime(evidence.expiresAt);
    return observed && expires && *observed < *expires;
}

std::vector<Blocker> evidenceBlockers(const NonTargetInterfaceBindingAttestationEvidence& e, std::optional<Date> now) {
    std::vector<Blocker> b;
    using report::appendOnceIf;
    appendOnceIf(b, e.schemaVersion != OwnedRoutingSchema::nonTargetInterfaceBindingAttestationVersion,
                 Blocker::unsupportedSchemaVersion);
    // The digest checks look only at the form of the text. Whether a digest matches its record is
    // settled in the packet overload, and for the three provenance hashes alone.
    appendOnceIf(b, !isHexDigest(e.receiptSHA256), Blocker::invalidReceiptHash);
    appendOnceIf(b, !isHexDigest(e.sourceGateAAcceptanceSHA256), Blocker::invalidSourceGateAHash);
    appendOnceIf(b, !isUsableReference(e.packetReference), Blocker::missingPacketBinding);
    appendOnceIf(b, !isHexDigest(e.attestationNonceSHA256), Blocker::weakAttestationNonce);
    appendOnceIf(b, !isHexDigest(e.collectorCodeReferenceSHA256), Blocker::collectorBoundaryUnproven);
    // A malformed reference is reported as missing as well, since anything but a digest fails
    // here.
    appendOnceIf(b, !isHexDigest(e.deviceOpaqueReference), Blocker::missingDeviceOpaqueReference);
    appendOnceIf(b, !isHexDigest(e.interfaceOpaqueReference), Blocker::missingInterfaceOpaqueReference);
    appendOnceIf(b, !isHexDigest(e.ancestryOpaqueReference), Blocker::missingAncestryOpaqueReference);
    appendOnceIf(b, !isHexDigest(e.nonceProvenanceSHA256), Blocker::nonceProvenanceMissing);
    appendOnceIf(b, !isHexDigest(e.privateReceiptSealSHA256), Blocker::privateReceiptSealProvenanceMissing);
    appendOnceIf(b, !isHexDigest(e.collectorProvenanceSHA256), Blocker::collectorProvenanceMissing);
    // Asks only for usable text. A bare date such as 2026-05-01 passes here and is caught below as
    // an invalid window; an empty time raises both blockers.
    appendOnceIf(b, !isUsableReference(e.observedAt) || !isUsableReference(e.expiresAt), Blocker::missingObservationWindow);
    // From here to the upstream check the evidence's own flags are taken as stated.
    appendOnceIf(b, !e.deviceAvailabilityProven, Blocker::deviceAvailabilityUnproven);
    appendOnceIf(b, !e.deviceTrustProven, Blocker::deviceTrustUnproven);
    appendOnceIf(b, !e.controlledInterfaceBoundBeyondBSDName, Blocker::interfaceIdentityNotCompound);
    appendOnceIf(b, !e.sameUSBAncestryObserved, Blocker::usbAncestryUnproven);
    appendOnceIf(b, !e.selectedInterfaceNotUpstream, Blocker::selectedInterfaceUpstreamUnproven);
    // Expiry is looked at only for a valid window, which also guarantees that expiresAt parses
    // before it is dereferenced. An invalid window therefore never adds expiredAttestation.
    if (!hasValidObservationWindow(e)) {
        report::appendOnce(b, Blocker::invalidObservationWindow);
    } else if (now && *parseAttestationTime(e.expiresAt) <= *now) {
        // An attestation is spent at the instant it expires.
        report::appendOnce(b, Blocker::expiredAttestation);
    }
    // This blocker may already stand from the digest check on the nonce, in which case it keeps
    // that earlier place. The same holds for collectorBoundaryUnproven below.
    appendOnceIf(b, !e.nonceQualityProven, Blocker::weakAttestationNonce);
    appendOnceIf(b, !e.nonceGeneratedByTrustedCollector, Blocker::nonceNotGeneratedByTrustedCollector);
    appendOnceIf(b, !e.privateReceiptSealed, Blocker::privateReceiptNotSealed);
    appendOnceIf(b, !e.privateReceiptHeldLocallyOnly, Blocker::privateReceiptNotLocalOnly);
    appendOnceIf(b, !e.collectorBoundaryProven, Blocker::collectorBoundaryUnproven);
    appendOnceIf(b, !e.collectorLiveAuthorityAbsent, Blocker::collectorLiveAuthorityPresent);
    appendOnceIf(b, !e.rawIdentifierExportAbsent, Blocker::rawIdentifierExportUnproven);
    return b;
}

// A record whose hash cannot be computed is bound to nothing.
template <class T>
bool hashesTo(const T& record, const std::string& expected) {
    auto digest = StableHash::hash(record);
    return digest && *digest == expected;
}

}  // namespace

// Tests the schema and seal again because a report can also come from decoding, which accepts any
// schema text.
bool NonTargetInterfaceBindingAttestationReport::acceptedForInterfaceBinding() const {
    return schemaVersion == OwnedRoutingSchema::nonTargetInterfaceBindingAttestationVersion && blockers.empty() &&
           isHexDigest(decisionInputSHA256);
}

namespace json {

Result<Value, EncodeError> Coder<NonTargetInterfaceBindingAttestationReport>::encode(
    const NonTargetInterfaceBindingAttestationReport& report, const Form& form, const PathNode* path) {
    // Encoding the stored fields first yields the object that the two computed keys are appended
    // to, which puts them last in the output.
    VESK_TRY(Value value, Coder<ReportFields>::encode(
                              ReportFields{report.schemaVersion, report.blockers, report.decisionInputSHA256}, form, path));
    Object& object = *value.asObject();
    object.emplace_back("acceptedForInterfaceBinding", Value(report.acceptedForInterfaceBinding()));
    object.emplace_back("executionAuthorizedByModel", Value(false));
    return value;
}

Result<NonTargetInterfaceBindingAttestationReport, DecodeError> Coder<NonTargetInterfaceBindingAttestationReport>::decode(
    const Value& value, const Form& form, const PathNode* path) {
    VESK_TRY(ReportFields fields, Coder<ReportFields>::decode(value, form, path));
    return NonTargetInterfaceBindingAttestationReport{std::move(fields.schemaVersion), std::move(fields.blockers),
                                                      std::move(fields.decisionInputSHA256)};
}

}  // namespace json

namespace NonTargetInterfaceBindingAttestationBoundary {

NonTargetInterfaceBindingAttestationReport evaluate(const NonTargetInterfaceBindingAttestationEvidence& evidence,
                                                    std::optional<Date> now) {
    return makeReport(evidenceBlockers(evidence, now), report::seal(evidence));
}

NonTargetInterfaceBindingAttestationReport evaluate(const NonTargetInterfaceBindingAttestationPacket& packet,
                                                    std::optional<Date> now) {
    const NonTargetInterfaceBindingAttestationEvidence& e = packet.evidence;
    const NonTargetInterfaceBindingShareableEvidenceProof& p = packet.provenance;
    // Evidence blockers come first, so a packet check that raises one of them again adds nothing.
    std::vector<Blocker> b = evidenceBlockers(e, now);
    using report::appendOnceIf;
    appendOnceIf(b, packet.schemaVersion != OwnedRoutingSchema::nonTargetInterfaceBindingAttestationVersion,
                 Blocker::unsupportedSchemaVersion);
    // These three hashes tie each provenance record to the evidence. Without them, provenance from
    // another attestation could be packed in and its flags judged as if they belonged here.
    appendOnceIf(b, !hashesTo(p.nonceProvenance, e.nonceProvenanceSHA256), Blocker::nonceProvenanceMissing);
    appendOnceIf(b, !hashesTo(p.privateReceiptSeal, e.privateReceiptSealSHA256),
                 Blocker::privateReceiptSealProvenanceMissing);
    appendOnceIf(b, !hashesTo(p.collectorProvenance, e.collectorProvenanceSHA256), Blocker::collectorProvenanceMissing);
    appendOnceIf(b, !p.nonceProvenance.accepted(e.attestationNonceSHA256), Blocker::weakAttestationNonce);
    // Names the specific cause next to the general weakAttestationNonce. The local-only,
    // live-authority and raw-export checks below do the same for their records.
    appendOnceIf(b, !p.nonceProvenance.generatedByTrustedCollector || p.nonceProvenance.callerSupplied,
                 Blocker::nonceNotGeneratedByTrustedCollector);
    appendOnceIf(b, !p.privateReceiptSeal.accepted(e.receiptSHA256), Blocker::privateReceiptNotSealed);
    appendOnceIf(b, !p.privateReceiptSeal.heldLocallyOnly, Blocker::privateReceiptNotLocalOnly);
    appendOnceIf(b, !p.collectorProvenance.accepted(e.collectorCodeReferenceSHA256), Blocker::collectorBoundaryUnproven);
    appendOnceIf(b, p.collectorProvenance.liveAuthorityRequested, Blocker::collectorLiveAuthorityPresent);
    appendOnceIf(b, p.collectorProvenance.rawIdentifiersExported, Blocker::rawIdentifierExportUnproven);
    // Seals the whole packet, so the digest differs from the one the evidence overload gives for
    // the same evidence.
    return makeReport(std::move(b), report::seal(packet));
}

}  // namespace NonTargetInterfaceBindingAttestationBoundary

}  // namespace vesk

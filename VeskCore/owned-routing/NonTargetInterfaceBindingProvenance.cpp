/*
 * Decides whether the nonce, receipt seal and collector records of an attestation can be accepted,
 * and sums the decisions up as seven flags. Each rule is one chain of conditions that takes the
 * digest to bind to from its caller and gives false at the first mismatch. The proof runs the
 * three rules and also copies single flags from the records, so a reader can see a flag's state
 * apart from the wider rule. It can hash each record as well, and there an encoding error is
 * passed on to the caller.
 */
#include "VeskCore/owned-routing/NonTargetInterfaceBindingProvenance.hpp"

#include "VeskCore/foundations/EvidenceReferenceChecks.hpp"
#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/owned-routing/OwnedRoutingSchema.hpp"

namespace vesk {

using EvidenceReferenceChecks::isUsableReference;
using StableHash::isHexDigest;

std::optional<Date> parseAttestationTime(std::string_view text) {
    return parseInternetDateTime(text, InternetDateTimeOptions{.allowFraction = true, .allowOffset = true});
}

// Equality with the expected digest is not enough: if both sides held the same malformed text they
// would match, so the form is checked too. The time has to pass as a reference and also parse. The
// entropy limit is inclusive: 128 bits pass and 127 do not.
bool NonTargetInterfaceBindingNonceProvenance::accepted(std::string_view expectedNonceSHA256) const {
    return schemaVersion == OwnedRoutingSchema::nonTargetInterfaceBindingNonceProvenanceVersion &&
           nonceSHA256 == expectedNonceSHA256 && isHexDigest(nonceSHA256) && isUsableReference(generatedAt) &&
           parseAttestationTime(generatedAt).has_value() && isUsableReference(generatorReference) &&
           isUsableReference(secureRandomSource) && entropyBits >= 128 && generatedByTrustedCollector && !callerSupplied;
}

// The modes are compared as text, not as numbers, so "700" fails although it names the same
// permissions as "0700". The receipt digest is tied to the caller's value, while the manifest
// digest is checked for its form.
bool NonTargetInterfaceBindingPrivateReceiptSealEvidence::accepted(std::string_view expectedReceiptSHA256) const {
    return schemaVersion == OwnedRoutingSchema::nonTargetInterfaceBindingPrivateReceiptSealVersion &&
           receiptSHA256 == expectedReceiptSHA256 && isHexDigest(receiptSHA256) &&
           isUsableReference(privateReceiptRootReference) && isUsableReference(privateReceiptFileReference) &&
           privateReceiptRootMode == "0700" && privateReceiptFileMode == "0600" && ownerUserOnly && symlinkFree &&
           atomicWriteObserved && heldLocallyOnly && isHexDigest(sealManifestSHA256);
}

// Two different digests are involved. The expected value is compared with a hash computed here
// from the reference text, while `collectorCodeSHA256` is a separate field checked for its form.
// Passing the code digest as the expected value therefore does not match.
bool NonTargetInterfaceBindingCollectorProvenance::accepted(std::string_view expectedCollectorCodeReferenceSHA256) const {
    return schemaVersion == OwnedRoutingSchema::nonTargetInterfaceBindingCollectorProvenanceVersion &&
           StableHash::hashString(collectorCodeReference) == expectedCollectorCodeReferenceSHA256 &&
           isUsableReference(collectorCodeReference) && isHexDigest(collectorCodeSHA256) &&
           isUsableReference(collectorBuildReference) && isUsableReference(nativeBoundaryReference) &&
           isUsableReference(commandSetReference) && nativeAppleBoundaryObserved && readOnlyObservationOnly &&
           !liveAuthorityRequested && !rawIdentifiersExported;
}

// The hash covers this one record, so a change in the seal or the collector record leaves it as it
// was.
Result<std::string, json::EncodeError> NonTargetInterfaceBindingShareableEvidenceProof::nonceProvenanceSHA256() const {
    return StableHash::hash(nonceProvenance);
}

Result<std::string, json::EncodeError> NonTargetInterfaceBindingShareableEvidenceProof::privateReceiptSealSHA256() const {
    return StableHash::hash(privateReceiptSeal);
}

Result<std::string, json::EncodeError> NonTargetInterfaceBindingShareableEvidenceProof::collectorProvenanceSHA256() const {
    return StableHash::hash(collectorProvenance);
}

NonTargetInterfaceBindingProvenanceAcceptance NonTargetInterfaceBindingShareableEvidenceProof::acceptance(
    std::string_view expectedNonceSHA256, std::string_view expectedReceiptSHA256,
    std::string_view expectedCollectorCodeReferenceSHA256) const {
    // Four of the flags are read without the rest of their rule, so a rule can fail while its flag
    // stays true. With 127 entropy bits, `nonceQualityProven` is false but
    // `nonceGeneratedByTrustedCollector` can still be true. The other way round, a flag that goes
    // false also fails its rule, since each rule tests the same fields.
    return NonTargetInterfaceBindingProvenanceAcceptance{
        .nonceQualityProven = nonceProvenance.accepted(expectedNonceSHA256),
        .nonceGeneratedByTrustedCollector = nonceProvenance.generatedByTrustedCollector && !nonceProvenance.callerSupplied,
        .privateReceiptSealed = privateReceiptSeal.accepted(expectedReceiptSHA256),
        .privateReceiptHeldLocallyOnly = privateReceiptSeal.heldLocallyOnly,
        .collectorBoundaryProven = collectorProvenance.accepted(expectedCollectorCodeReferenceSHA256),
        .collectorLiveAuthorityAbsent = !collectorProvenance.liveAuthorityRequested,
        .rawIdentifierExportAbsent = !collectorProvenance.rawIdentifiersExported,
    };
}

}  // namespace vesk

namespace vesk {

// These definitions match the coder declarations in the header one for one; a record added there
// with a declaration needs its line here.
VESK_DEFINE_CODER(NonTargetInterfaceBindingNonceProvenance)
VESK_DEFINE_CODER(NonTargetInterfaceBindingPrivateReceiptSealEvidence)
VESK_DEFINE_CODER(NonTargetInterfaceBindingCollectorProvenance)
VESK_DEFINE_CODER(NonTargetInterfaceBindingProvenanceAcceptance)
VESK_DEFINE_CODER(NonTargetInterfaceBindingShareableEvidenceProof)

}  // namespace vesk

/*
 * Checks one collector observation together with its generated nonce and, if everything holds,
 * builds the private receipt and the collector provenance. prepareAttestation runs the checks in a
 * fixed order and returns the first failure; the helpers above it cover the references, the USB
 * ancestry and the time window. Nothing is built until every check has passed, which is what lets
 * the receipt state its ancestry and upstream flags as plain true.
 */
#include "VeskCore/owned-routing/NonTargetInterfaceBindingCollectorBoundary.hpp"

#include <initializer_list>
#include <optional>

#include "VeskCore/foundations/EvidenceReferenceChecks.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/owned-routing/NonTargetInterfaceBindingUSBAncestry.hpp"
#include "VeskCore/owned-routing/OwnedRoutingSchema.hpp"

namespace vesk::NonTargetInterfaceBindingCollectorBoundary {

namespace {

using ObservationFailure = NonTargetInterfaceBindingObservationFailure;
using EvidenceReferenceChecks::isUsableReference;

// Required texts must all be usable, while an optional one may be absent but must be usable when
// present. The two digests and the two times are not looked at here, because prepareAttestation
// gives them failures of their own.
bool referencesAreUsable(const NonTargetInterfaceBindingCollectorObservation& o) {
    const auto& device = o.selectedDevice;
    const auto& interface = o.selectedInterface;
    for (const std::string* text :
         {&o.macReference, &o.packetReference, &device.deviceReference, &device.modelIdentifier, &device.usbRegistryPath,
          &interface.bsdName, &interface.linkLayerKind, &interface.claimNonce, &o.selectedInterfaceUSBParentPath,
          &o.upstreamBSDName, &o.collectorCodeReference, &o.collectorBuildReference, &o.commandSetReference})
        if (!isUsableReference(*text)) return false;
    for (const std::optional<std::string>* text :
         {&interface.hardwarePortName, &interface.macAddress, &interface.usbRegistryPath, &interface.initialIPv4Address})
        if (*text && !isUsableReference(**text)) return false;
    return true;
}

// An absent interface path is passed as empty text and fails. makeShareableEvidence repeats this
// check with the same function, so a receipt prepared here keeps its flag there.
bool sameUSBAncestryObserved(const NonTargetInterfaceBindingCollectorObservation& o) {
    return NonTargetInterfaceBindingUSBAncestry::linksDeviceToInterface(
        o.selectedDevice.usbRegistryPath, o.selectedInterfaceUSBParentPath, o.selectedInterface.usbRegistryPath.value_or(""));
}

// Needs two times that parse, with the expiry strictly later, so a window that starts and ends at
// the same instant fails. The times are compared only with each other, not with the current time.
bool hasOrderedWindow(const NonTargetInterfaceBindingCollectorObservation& o,
                      const NonTargetInterfaceBindingNonceProvenance& nonce) {
    const std::optional<Date> observed = parseAttestationTime(o.observedAt);
    const std::optional<Date> expires = parseAttestationTime(o.expiresAt);
    // The nonce must carry the observation's own time text: the same instant
    // written differently is a different drawing.
    return observed && expires && *observed < *expires && nonce.generatedAt == o.observedAt;
}

}  // namespace

// The order of the checks decides which failure is reported: an observation with a bad reference
// and an untrusted device gives invalidReference.
Result<NonTargetInterfaceBindingCollectorPreparedAttestation, ObservationFailure> prepareAttestation(
    const NonTargetInterfaceBindingCollectorObservation& observation,
    const NonTargetInterfaceBindingGeneratedNonce& generatedNonce) {
    const auto& device = observation.selectedDevice;
    const auto& interface = observation.selectedInterface;
    if (!referencesAreUsable(observation)) return fail(ObservationFailure::invalidReference);
    if (!StableHash::isHexDigest(observation.sourceGateAAcceptanceSHA256))
        return fail(ObservationFailure::invalidSourceGateAHash);
    if (!StableHash::isHexDigest(observation.collectorCodeSHA256)) return fail(ObservationFailure::invalidCollectorCodeHash);
    // The digest is computed from the nonce itself, so provenance that belongs to another nonce is
    // refused.
    if (!generatedNonce.provenance.accepted(StableHash::hashString(generatedNonce.nonce)))
        return fail(ObservationFailure::invalidNonceProvenance);
    if (!hasOrderedWindow(observation, generatedNonce.provenance)) return fail(ObservationFailure::invalidObservationWindow);
    // Availability is asked before trust so that the two failures stay distinct: an untrusted
    // device can still be available and is then reported as deviceTrustUnproven.
    if (!device.availabilityProven()) return fail(ObservationFailure::deviceAvailabilityUnproven);
    if (!device.availabilityAndTrustProven()) return fail(ObservationFailure::deviceTrustUnproven);
    if (!interface.isBoundBeyondBSDName()) return fail(ObservationFailure::interfaceIdentityNotCompound);
    if (!sameUSBAncestryObserved(observation)) return fail(ObservationFailure::usbAncestryMismatch);
    // An exact text comparison. Both names have already passed the reference check.
    if (interface.bsdName == observation.upstreamBSDName) return fail(ObservationFailure::selectedInterfaceIsUpstream);
    if (observation.rawIdentifierExportRequested) return fail(ObservationFailure::rawExportAuthorityRequested);

    // Holds the raw nonce and identifiers, from which the shareable evidence is later hashed. The
    // two true flags record the ancestry and upstream checks above. The upstream name is not
    // passed on, so the receipt carries only the outcome of that comparison.
    NonTargetInterfaceBindingPrivateReceipt receipt{
        .schemaVersion = std::string(OwnedRoutingSchema::nonTargetInterfaceBindingAttestationVersion),
        .macReference = observation.macReference,
        .packetReference = observation.packetReference,
        .sourceGateAAcceptanceSHA256 = observation.sourceGateAAcceptanceSHA256,
        .observedAt = observation.observedAt,
        .expiresAt = observation.expiresAt,
        .attestationNonce = generatedNonce.nonce,
        .selectedDevice = device,
        .selectedInterface = interface,
        .selectedInterfaceUSBParentPath = observation.selectedInterfaceUSBParentPath,
        .sameUSBAncestryObserved = true,
        .selectedInterfaceNotUpstream = true,
        .collectorCodeReference = observation.collectorCodeReference,
    };
    // The code reference goes into both records, so the evidence step can hash the receipt's copy
    // and hand it to the proof for acceptance. rawIdentifiersExported is false because an
    // observation that asked for raw export has already been turned away.
    NonTargetInterfaceBindingCollectorProvenance provenance{
        .schemaVersion = std::string(OwnedRoutingSchema::nonTargetInterfaceBindingCollectorProvenanceVersion),
        .collectorCodeReference = observation.collectorCodeReference,
        .collectorCodeSHA256 = observation.collectorCodeSHA256,
        .collectorBuildReference = observation.collectorBuildReference,
        .nativeBoundaryReference = "CoreDevice/MobileDevice trust plus IOKit IORegistry USB ancestry source-only contract",
        .commandSetReference = observation.commandSetReference,
        .nativeAppleBoundaryObserved = true,
        .readOnlyObservationOnly = true,
        .liveAuthorityRequested = false,
        .rawIdentifiersExported = false,
    };
    return NonTargetInterfaceBindingCollectorPreparedAttestation{std::move(receipt), std::move(provenance)};
}

}  // namespace vesk::NonTargetInterfaceBindingCollectorBoundary

namespace vesk {

VESK_DEFINE_CODER(NonTargetInterfaceBindingPrivateReceipt)
VESK_DEFINE_CODER(NonTargetInterfaceBindingCollectorPreparedAttestation)

}  // namespace vesk

/*
 * Builds matching test values from the bottom up: interface, observation, nonce, prepared
 * attestation, seal, proof, packet and plan. Nothing is random or read from the clock, so repeated
 * calls agree; packet() and attestationNonce() each make the nonce anew, and the plan's readiness
 * depends on the two being equal. Observation, nonce and packet pass through the library's own
 * boundary functions, and a refusal there is recorded as a failure of the running test.
 */
#pragma once
// One consistent attestation chain for the tests: an observation that passes
// the collector boundary, a nonce drawn from fixed bytes at its time, a seal
// built the way the receipt store builds it, and a session plan that carries
// the resulting packet and is otherwise ready.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/owned-routing/NonTargetInterfaceBindingAttestationBoundary.hpp"
#include "VeskCore/owned-routing/NonTargetInterfaceBindingAttestationPacket.hpp"
#include "VeskCore/owned-routing/NonTargetInterfaceBindingCollectorBoundary.hpp"
#include "VeskCore/owned-routing/NonTargetInterfaceBindingNonceBoundary.hpp"
#include "VeskCore/owned-routing/OwnedRoutingSchema.hpp"
#include "VeskCore/owned-routing/OwnedRoutingSessionPlan.hpp"

namespace vesk {

// Blockers and failures print as their raw texts in assertion messages.
inline void PrintTo(NonTargetInterfaceBindingAttestationBlocker value, std::ostream* out) { *out << rawValue(value); }
// GoogleTest finds PrintTo by argument-dependent lookup, so the overloads have to be in the enums'
// namespace, vesk, and not in vesk::testing.
inline void PrintTo(OwnedRoutingReadinessBlocker value, std::ostream* out) { *out << rawValue(value); }

}  // namespace vesk

namespace vesk::testing {

// The attestation is valid for one hour. The nonce is generated at this same time, so the two stay
// consistent if it is changed.
inline constexpr const char* observedAt = "2026-12-13T21:18:11Z";
inline constexpr const char* expiresAt = "2026-12-13T22:18:11Z";
// Used by both the observation and the nonce, so that they name the same collector code.
inline constexpr const char* collectorCode = "collector code v1";

// The text must be a valid date, because the parsed optional is dereferenced at once.
inline Date at(const char* text) { return *parseInternetDateTime(text, {.allowFraction = true}); }

// Hands out the bytes it was given, or fails, and counts how often it is asked.
class FixedBytes final : public NonTargetInterfaceBindingNonceByteGenerating {
public:
    // With fails set, requests end in randomSourceFailed whatever the bytes are.
    explicit FixedBytes(std::vector<std::uint8_t> bytes, bool fails = false) : bytes_(std::move(bytes)), fails_(fails) {}
    // `count` bytes counting up from `first`.
    static FixedBytes counting(std::size_t count, std::uint8_t first = 0) {
        std::vector<std::uint8_t> bytes(count);
        // The cast wraps past 255: counting(16, 0xf8) gives f8 to ff and then 00 to 07.
        for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
        return FixedBytes(std::move(bytes));
    }
    // The requested count is ignored, so a test can hand back more or fewer bytes than were asked
    // for.
    Result<std::vector<std::uint8_t>, NonTargetInterfaceBindingNonceGenerationFailure> randomBytes(
        std::int64_t) const override {
        // Counted before the failure check, so failed requests are included.
        ++calls;
        if (fails_) return fail(NonTargetInterfaceBindingNonceGenerationFailure::randomSourceFailed);
        return bytes_;
    }
    // Mutable because the interface declares randomBytes const.
    mutable int calls = 0;

private:
    std::vector<std::uint8_t> bytes_;
    bool fails_;
};

// The registry path is the parent path in observation() followed by "/en7". Keep the two in step
// when changing either.
inline ControlledInterfaceIdentity selectedInterface() {
    return ControlledInterfaceIdentity{"en7",      "iPhone USB", "aa:bb:cc:dd:ee:ff", "IOService:/usb@1/device@2/ncm@0/en7",
                                      "ethernet", std::nullopt, "claim-1"};
}

// The three USB paths form one chain: the device path is a prefix of the parent path, which is a
// prefix of the interface's path. The upstream en0 differs from the selected en7 and is the one
// the ready plan names.
inline NonTargetInterfaceBindingCollectorObservation observation() {
    return NonTargetInterfaceBindingCollectorObservation{
        .macReference = "mac-lab-01",
        .packetReference = "packet-2026-12-13-a",
        .sourceGateAAcceptanceSHA256 = StableHash::hashString("gate a acceptance"),
        .observedAt = observedAt,
        .expiresAt = expiresAt,
        .selectedDevice = {"device-ref-1", "iPhone15,2", "IOService:/usb@1/device@2", NonTargetDeviceTrustState::trusted,
                           true},
        .selectedInterface = selectedInterface(),
        .selectedInterfaceUSBParentPath = "IOService:/usb@1/device@2/ncm@0",
        .upstreamBSDName = "en0",
        .collectorCodeReference = collectorCode,
        .collectorCodeSHA256 = StableHash::hashString("collector code bytes"),
        .collectorBuildReference = "collector build 42",
        .commandSetReference = std::string(OwnedRoutingSchema::gateACommandSetReference),
        .rawIdentifierExportRequested = false,
    };
}

// The argument picks a distinct nonce of equal length and time: 0 gives the bytes 00 to 0f, 0x40
// gives 40 to 4f.
inline NonTargetInterfaceBindingGeneratedNonce nonce(std::uint8_t first = 0) {
    auto generated = NonTargetInterfaceBindingNonceBoundary::generate(16, observedAt, "nonce generator v1", collectorCode,
                                                                      FixedBytes::counting(16, first));
    EXPECT_TRUE(generated.ok());
    return *generated;
}

inline NonTargetInterfaceBindingCollectorPreparedAttestation prepared() {
    auto result = NonTargetInterfaceBindingCollectorBoundary::prepareAttestation(observation(), nonce());
    EXPECT_TRUE(result.ok());
    return *result;
}

// The seal the receipt store gives a receipt written into a 0700 root.
inline NonTargetInterfaceBindingPrivateReceiptSealEvidence sealFor(const NonTargetInterfaceBindingPrivateReceipt& receipt) {
    // The digest goes into the seal, the file reference and the manifest, so all three have to be
    // computed from the same receipt.
    const std::string digest = *StableHash::hash(receipt);
    // The length is that of the stable form; another JSON form could have a different length and
    // so give different hashes.
    const std::string byteCount = std::to_string(json::encode(receipt, json::stableForm)->size());
    // The root reference feeds the file reference, and both feed the manifest hash, which fixes
    // the order of these steps. Their differing first fields keep the three kinds of hash apart.
    const std::string root = StableHash::hashFields({"vesk.nontarget.private-receipt-root.v1", "2049:131075"});
    const std::string file = StableHash::hashFields({"vesk.nontarget.private-receipt-file.v1", root, digest, byteCount});
    // The modes appear here and again in the manifest's fields; a change has to be made in both
    // places.
    return NonTargetInterfaceBindingPrivateReceiptSealEvidence{
        .schemaVersion = std::string(OwnedRoutingSchema::nonTargetInterfaceBindingPrivateReceiptSealVersion),
        .receiptSHA256 = digest,
        .privateReceiptRootReference = root,
        .privateReceiptFileReference = file,
        .privateReceiptRootMode = "0700",
        .privateReceiptFileMode = "0600",
        .ownerUserOnly = true,
        .symlinkFree = true,
        .atomicWriteObserved = true,
        .heldLocallyOnly = true,
        .sealManifestSHA256 = StableHash::hashFields({"vesk.nontarget.private-receipt-seal-manifest.v1", digest, root,
                                                      file, byteCount, "0700", "0600"}),
    };
}

// Pass the nonce the attestation was prepared with: the proof takes its nonce provenance from one
// argument and its seal and collector provenance from the other.
inline NonTargetInterfaceBindingShareableEvidenceProof proofFor(
    const NonTargetInterfaceBindingCollectorPreparedAttestation& attestation,
    const NonTargetInterfaceBindingGeneratedNonce& generated) {
    return NonTargetInterfaceBindingShareableEvidenceProof{generated.provenance, sealFor(attestation.privateReceipt),
                                                           attestation.collectorProvenance};
}

// The packet of an attestation of `interface` (by default the selected one)
// under the fixed nonce.
inline NonTargetInterfaceBindingAttestationPacket packet(const ControlledInterfaceIdentity& interface = selectedInterface()) {
    // Only the interface is replaced. Device, USB parent path and upstream stay as they were, so
    // an interface passed in needs a registry path that fits them.
    NonTargetInterfaceBindingCollectorObservation observed = observation();
    observed.selectedInterface = interface;
    auto attestation = NonTargetInterfaceBindingCollectorBoundary::prepareAttestation(observed, nonce());
    EXPECT_TRUE(attestation.ok());
    // The second call to nonce() yields the same value as the first, so the proof belongs to this
    // attestation.
    auto made = attestation->privateReceipt.makeAttestationPacket(proofFor(*attestation, nonce()));
    EXPECT_TRUE(made.ok());
    return *made;
}

// The nonce the packets above are made with, as their private receipt keeps it.
inline std::string attestationNonce() { return nonce().nonce; }

// A plan that is ready at any time before the attestation expires.
inline OwnedRoutingSessionPlan readyPlan() {
    return OwnedRoutingSessionPlan{
        .schemaVersion = std::string(OwnedRoutingSchema::sessionPlanVersion),
        .sessionID = "vesk-session-1",
        .policyHash = StableHash::hashString("policy"),
        .controlledInterface = selectedInterface(),
        .upstreamInterface = "en0",
        .subnet = {"192.168.2.0/24", "192.168.2.1", "192.168.2.10", "192.168.2.20"},
        .dhcp = {"com.tessaline.bootpd", "/etc/pf_tessaline_bootpd.plist", "lease-7", "192.168.2.1", {"192.168.2.1"}},
        .resolver = {"en7", "192.168.2.1", "lease-7", {"apple.com"}, false},
        .forwardingNAT = {"en0", "192.168.2.0/24", true, false, true},
        .evidence = {StableHash::hashString("snapshot"), packet(), true, true, true, true, true, true},
    };
}

}  // namespace vesk::testing

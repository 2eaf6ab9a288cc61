/*
 * Exercises the gate that turns a collector observation and its generated nonce into a prepared
 * attestation or into the first failure found. One table damages a passing fixture row by row and
 * names the failure that each kind of damage must raise, with a few rows planting several faults
 * at once to fix which check wins. A second test compares the whole receipt and provenance made
 * from the undamaged fixture. The last table pins the comparison of USB registry paths by itself,
 * apart from the gate.
 */
#include "VeskCore/owned-routing/NonTargetInterfaceBindingCollectorBoundary.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "VeskCore/owned-routing/NonTargetInterfaceBindingUSBAncestry.hpp"
#include "VeskCore/owned-routing/testing/AttestationFixtures.hpp"

namespace vesk {
namespace {

using Failure = NonTargetInterfaceBindingObservationFailure;
using Observation = NonTargetInterfaceBindingCollectorObservation;
using Nonce = NonTargetInterfaceBindingGeneratedNonce;
namespace Boundary = NonTargetInterfaceBindingCollectorBoundary;

// A row means something only if the fixture passes when left alone, which the success test below
// proves. A new check needs its own row here, and a row with a second, later fault if its place in
// the order matters.
TEST(NonTargetInterfaceBindingCollectorBoundary, EachCheckRaisesItsFailure) {
    struct Case {
        const char* name;
        // Takes the nonce as well as the observation because prepareAttestation judges both.
        std::function<void(Observation&, Nonce&)> change;
        Failure failure;
    };
    // Some rows show which check owns a value. An edited nonce text fails because the digest kept
    // in its provenance still belongs to the old text, while an odd generatedAt is reported as a
    // window failure and not as a nonce failure. Optional fields are held to the reference rules
    // once present, so a blank IPv4 address is refused.
    const Case cases[] = {
        {"padded packet reference", [](Observation& o, Nonce&) { o.packetReference += "\n"; }, Failure::invalidReference},
        {"placeholder upstream name", [](Observation& o, Nonce&) { o.upstreamBSDName = "REVIEW_REQUIRED"; },
         Failure::invalidReference},
        {"bracket in a present MAC", [](Observation& o, Nonce&) { o.selectedInterface.macAddress = "<mac>"; },
         Failure::invalidReference},
        {"blank present IPv4 address", [](Observation& o, Nonce&) { o.selectedInterface.initialIPv4Address = ""; },
         Failure::invalidReference},
        {"upper-case gate hash",
         [](Observation& o, Nonce&) {
             // Only the letters a to f change, so this row relies on the fixture's hash holding at
             // least one of them. The cast is needed because toupper is undefined for a negative
             // char.
             for (char& c : o.sourceGateAAcceptanceSHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         },
         Failure::invalidSourceGateAHash},
        {"63-digit gate hash", [](Observation& o, Nonce&) { o.sourceGateAAcceptanceSHA256.pop_back(); },
         Failure::invalidSourceGateAHash},
        {"gate hash with a newline", [](Observation& o, Nonce&) { o.sourceGateAAcceptanceSHA256 += "\n"; },
         Failure::invalidSourceGateAHash},
        {"65-digit code hash", [](Observation& o, Nonce&) { o.collectorCodeSHA256 += "0"; }, Failure::invalidCollectorCodeHash},
        {"nonce digest of another text", [](Observation&, Nonce& n) { n.nonce = "00"; }, Failure::invalidNonceProvenance},
        {"caller-supplied nonce", [](Observation&, Nonce& n) { n.provenance.callerSupplied = true; },
         Failure::invalidNonceProvenance},
        {"observed at expiry",
         [](Observation& o, Nonce&) { o.expiresAt = o.observedAt; }, Failure::invalidObservationWindow},
        {"expiry unparseable", [](Observation& o, Nonce&) { o.expiresAt = "tomorrow"; }, Failure::invalidObservationWindow},
        {"same instant written with a fraction",
         [](Observation&, Nonce& n) { n.provenance.generatedAt = "2026-12-13T21:18:11.000Z"; },
         Failure::invalidObservationWindow},
        {"device not seen", [](Observation& o, Nonce&) { o.selectedDevice.availabilityObserved = false; },
         Failure::deviceAvailabilityUnproven},
        {"untrusted but available",
         [](Observation& o, Nonce&) { o.selectedDevice.trustState = NonTargetDeviceTrustState::untrusted; },
         Failure::deviceTrustUnproven},
        {"one identifying field",
         [](Observation& o, Nonce&) {
             // Clearing these two leaves a single identifying field, which is too few. Absent
             // optionals pass the reference check, so it is the compound check that fails.
             o.selectedInterface.hardwarePortName.reset();
             o.selectedInterface.macAddress.reset();
         },
         Failure::interfaceIdentityNotCompound},
        {"interface registry path absent",
         [](Observation& o, Nonce&) {
             // The missing path gets past the earlier compound check and counts as a mismatch when
             // the ancestry is judged, not as nothing to compare.
             o.selectedInterface.usbRegistryPath.reset();
         },
         Failure::usbAncestryMismatch},
        {"parent is a sibling of the device",
         [](Observation& o, Nonce&) { o.selectedInterfaceUSBParentPath = "IOService:/usb@1/device@20/ncm@0"; },
         Failure::usbAncestryMismatch},
        {"upstream is the interface", [](Observation& o, Nonce&) { o.upstreamBSDName = "en7"; },
         Failure::selectedInterfaceIsUpstream},
        {"upstream and raw export: the earlier check wins",
         [](Observation& o, Nonce&) {
             // Each fault has a row of its own next to this one, so the result here depends on the
             // order of the checks alone.
             o.upstreamBSDName = "en7";
             o.rawIdentifierExportRequested = true;
         },
         Failure::selectedInterfaceIsUpstream},
        {"raw export", [](Observation& o, Nonce&) { o.rawIdentifierExportRequested = true; },
         Failure::rawExportAuthorityRequested},
        {"mixed-case placeholder beats every later failure",
         [](Observation& o, Nonce& n) {
             // The marker word sits inside a longer text and in mixed case. The lines below plant
             // faults for later checks, so any other result means that the reference check no
             // longer runs first.
             o.macReference = "mac PlaceHolder";
             o.sourceGateAAcceptanceSHA256 = "";
             o.collectorCodeSHA256 = "";
             n.provenance.callerSupplied = true;
             o.expiresAt = "";
             o.selectedDevice.availabilityObserved = false;
             o.selectedInterface.macAddress.reset();
             o.upstreamBSDName = "en7";
             o.rawIdentifierExportRequested = true;
         },
         Failure::invalidReference},
    };
    for (const Case& c : cases) {
        // Fresh copies for each row, or the damage of earlier rows would carry over and hide what
        // this row changes.
        Observation observation = testing::observation();
        Nonce nonce = testing::nonce();
        c.change(observation, nonce);
        auto result = Boundary::prepareAttestation(observation, nonce);
        // Ends the whole test, because error() is read next and a success has none to give. A
        // wrong failure only marks its row, and the loop goes on.
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), c.failure) << c.name;
    }
}

TEST(NonTargetInterfaceBindingCollectorBoundary, SuccessFillsReceiptAndCollectorProvenance) {
    const Observation observation = testing::observation();
    const Nonce nonce = testing::nonce();
    auto result = Boundary::prepareAttestation(observation, nonce);
    ASSERT_TRUE(result.ok());
    // Filled by position, so a field added or moved in the struct has to be added or moved here
    // too. The two true values are sameUSBAncestryObserved and selectedInterfaceNotUpstream.
    EXPECT_EQ(result->privateReceipt,
              (NonTargetInterfaceBindingPrivateReceipt{
                  "vesk.owned-routing.non-target-interface-binding-attestation.v1", observation.macReference,
                  observation.packetReference, observation.sourceGateAAcceptanceSHA256, observation.observedAt,
                  observation.expiresAt, nonce.nonce, observation.selectedDevice, observation.selectedInterface,
                  observation.selectedInterfaceUSBParentPath, true, true, observation.collectorCodeReference}));
    // The code hash appears here and not in the receipt, which holds only the code reference. The
    // fixed texts are spelled out, so a change to either one in the gate fails this test.
    EXPECT_EQ(result->collectorProvenance,
              (NonTargetInterfaceBindingCollectorProvenance{
                  "vesk.owned-routing.non-target-interface-binding-collector-provenance.v1",
                  observation.collectorCodeReference, observation.collectorCodeSHA256,
                  observation.collectorBuildReference,
                  "CoreDevice/MobileDevice trust plus IOKit IORegistry USB ancestry source-only contract",
                  observation.commandSetReference, true, true, false, false}));

    // Trailing separators do not matter; an absent optional is not tested.
    Observation slashes = observation;
    // Device "A/B/" and parent "A/B" name the same node, and the interface "A/B/C/" lies one level
    // below it, so both equality and descent must hold once trailing separators are ignored.
    slashes.selectedDevice.usbRegistryPath = "A/B/";
    slashes.selectedInterfaceUSBParentPath = "A/B";
    slashes.selectedInterface.usbRegistryPath = "A/B/C/";
    slashes.selectedInterface.initialIPv4Address.reset();
    EXPECT_TRUE(Boundary::prepareAttestation(slashes, nonce).ok());
}

TEST(NonTargetInterfaceBindingUSBAncestry, SameOrDescendantEndsTheAncestorAtASeparator) {
    struct Case {
        const char* candidate;
        const char* ancestor;
        bool holds;
    };
    // "A/bc" starts with the text "A/b", but the next character is no separator, so it is not
    // below it. Repeated separators count only at the end: "///" equals "/", yet "a//b/c" is not
    // under "a/b". Letter case matters, an empty path matches nothing here, and "/" is not an
    // ancestor of "/x".
    const Case cases[] = {
        {"A/B", "A/B/", true},    {"A/B/C/", "A/B", true}, {"A/B", "A/B", true},     {"A/bc", "A/b", false},
        {"A", "A/B", false},      {"", "A", false},        {"A", "", false},         {"/", "/", true},
        {"///", "/", true},       {"/x", "/", false},      {"a//b/", "a//b", true},  {"a//b/c", "a/b", false},
        {"a/B/c", "a/b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NonTargetInterfaceBindingUSBAncestry::isSameOrDescendant(c.candidate, c.ancestor), c.holds)
            << c.candidate << " under " << c.ancestor;
}

}  // namespace
}  // namespace vesk

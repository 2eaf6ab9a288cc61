/*
 * Checks which blockers the attestation boundary raises, in what order, and how its report is
 * sealed and stored as JSON. Most tests take an accepted fixture, change one thing in a copy and
 * compare the complete blocker list, so an extra, lost or moved blocker fails them. Evidence is
 * judged alone to test its own checks and inside a packet to test the provenance checks. The last
 * test builds reports directly, without evaluating anything.
 */
#include "VeskCore/owned-routing/NonTargetInterfaceBindingAttestationBoundary.hpp"

#include <gtest/gtest.h>

#include "VeskCore/owned-routing/testing/AttestationFixtures.hpp"

namespace vesk {
namespace {

using B = NonTargetInterfaceBindingAttestationBlocker;
using Blockers = std::vector<B>;
namespace Boundary = NonTargetInterfaceBindingAttestationBoundary;
using testing::at;

// Used wherever expiry is not the subject, so that expiredAttestation stays out of the expected
// lists.
const Date beforeExpiry = at("2026-12-13T21:30:00Z");

TEST(NonTargetInterfaceBindingAttestationBoundary, ChainFromObservationToPacketIsAccepted) {
    // The steps depend on one another: the nonce takes the observation's time and collector
    // reference, the attestation is prepared from observation and nonce, and the seal is made for
    // the receipt that preparation returns. Only then can the proof be put together and the packet
    // built.
    const auto observation = testing::observation();
    const testing::FixedBytes bytes = testing::FixedBytes::counting(16, 0x5a);
    auto nonce = NonTargetInterfaceBindingNonceBoundary::generate(16, observation.observedAt, "nonce generator v1",
                                                                  observation.collectorCodeReference, bytes);
    ASSERT_TRUE(nonce.ok());
    auto prepared = NonTargetInterfaceBindingCollectorBoundary::prepareAttestation(observation, *nonce);
    ASSERT_TRUE(prepared.ok());
    const NonTargetInterfaceBindingShareableEvidenceProof proof{nonce->provenance, testing::sealFor(prepared->privateReceipt),
                                                                prepared->collectorProvenance};
    auto packet = prepared->privateReceipt.makeAttestationPacket(proof);
    ASSERT_TRUE(packet.ok());

    const auto report = Boundary::evaluate(*packet, beforeExpiry);
    EXPECT_EQ(report.blockers, Blockers{});
    EXPECT_EQ(report.decisionInputSHA256, *StableHash::hash(*packet));
    EXPECT_TRUE(report.acceptedForInterfaceBinding());
    // Compares the exact text, which fixes the key order with the two computed keys at the end.
    EXPECT_EQ(*json::encode(report),
              R"({"schemaVersion":"vesk.owned-routing.non-target-interface-binding-attestation.v1","blockers":[],)"
              R"("decisionInputSHA256":")" + report.decisionInputSHA256 +
                  R"(","acceptedForInterfaceBinding":true,"executionAuthorizedByModel":false})");

    // The same evidence is accepted without its packet, but the seal now covers the evidence
    // alone.
    const auto evidenceReport = Boundary::evaluate(packet->evidence, beforeExpiry);
    EXPECT_TRUE(evidenceReport.acceptedForInterfaceBinding());
    EXPECT_EQ(evidenceReport.decisionInputSHA256, *StableHash::hash(packet->evidence));
}

TEST(NonTargetInterfaceBindingAttestationBoundary, ExpiryNeedsATimeAndCountsTheExpiryInstant) {
    const auto packet = testing::packet();
    // The expiry instant itself already counts as expired, because the boundary compares with
    // less-or-equal.
    EXPECT_EQ(Boundary::evaluate(packet, at(testing::expiresAt)).blockers, Blockers{B::expiredAttestation});
    EXPECT_EQ(Boundary::evaluate(packet, at("2030-01-01T00:00:00Z")).blockers, Blockers{B::expiredAttestation});
    EXPECT_EQ(Boundary::evaluate(packet, at("2026-12-13T22:18:10.999Z")).blockers, Blockers{});
    // Without a time the expiry check is skipped, not failed.
    EXPECT_EQ(Boundary::evaluate(packet, std::nullopt).blockers, Blockers{});
    EXPECT_EQ(Boundary::evaluate(packet, at("2026-12-01T00:00:00Z")).blockers, Blockers{})
        << "an observation later than now is no blocker";
}

TEST(NonTargetInterfaceBindingAttestationBoundary, ObservationWindow) {
    const auto evidence = testing::packet().evidence;
    struct Case {
        const char* observedAt;
        const char* expiresAt;
        Blockers blockers;
    };
    // An end 250 milliseconds after the start is enough. 12:00:00+02:00 is 10:00:00Z, so it is
    // valid against 10:00:01Z and invalid against 10:00:00Z. The bare date counts as present but
    // does not parse, giving one blocker; the empty text and the leading space fail both checks
    // and give two.
    const Case cases[] = {
        {"2026-05-01T10:00:00Z", "2026-05-01T10:00:00.250Z", {}},
        {"2026-05-01T10:00:00.250Z", "2026-05-01T11:00:00Z", {}},
        {"2026-05-01T12:00:00+02:00", "2026-05-01T10:00:01Z", {}},
        {"2026-05-01T10:00:00Z", "2026-05-01T10:00:00Z", {B::invalidObservationWindow}},
        {"2026-05-01T12:00:00+02:00", "2026-05-01T10:00:00Z", {B::invalidObservationWindow}},
        {"2026-05-01T10:00:00Z", "2026-05-01", {B::invalidObservationWindow}},
        {"", "2026-05-01T10:00:00Z", {B::missingObservationWindow, B::invalidObservationWindow}},
        {"2026-05-01T10:00:00Z", " 2026-05-01T11:00:00Z", {B::missingObservationWindow, B::invalidObservationWindow}},
    };
    for (const Case& c : cases) {
        auto e = evidence;
        e.observedAt = c.observedAt;
        e.expiresAt = c.expiresAt;
        // A time long past the window: an invalid window never adds expiry.
        const Date late = at("2031-01-01T00:00:00Z");
        // Judged in 2031, each window that is valid in the table must turn up as expired, while
        // the invalid ones keep their list unchanged. Without a time, the table's list must come
        // back as it stands.
        Blockers expected = c.blockers;
        if (expected.empty()) expected.push_back(B::expiredAttestation);
        EXPECT_EQ(Boundary::evaluate(e, late).blockers, expected) << c.observedAt << " .. " << c.expiresAt;
        EXPECT_EQ(Boundary::evaluate(e, std::nullopt).blockers, c.blockers) << c.observedAt << " .. " << c.expiresAt;
    }
}

TEST(NonTargetInterfaceBindingAttestationBoundary, EveryEvidenceCheckRunsAndRepeatsStandOnceAtTheirFirstPlace) {
    // With no text and no flag set, 24 of the 25 blockers appear. The one left out is
    // expiredAttestation, which an invalid window rules out. weakAttestationNonce stands fifth,
    // where the nonce digest check raises it, although the enum lists it sixteenth.
    NonTargetInterfaceBindingAttestationEvidence empty{};
    const auto report = Boundary::evaluate(empty, beforeExpiry);
    EXPECT_EQ(report.blockers,
              (Blockers{B::unsupportedSchemaVersion, B::invalidReceiptHash, B::invalidSourceGateAHash,
                        B::missingPacketBinding, B::weakAttestationNonce, B::collectorBoundaryUnproven,
                        B::missingDeviceOpaqueReference, B::missingInterfaceOpaqueReference,
                        B::missingAncestryOpaqueReference, B::nonceProvenanceMissing,
                        B::privateReceiptSealProvenanceMissing, B::collectorProvenanceMissing,
                        B::missingObservationWindow, B::deviceAvailabilityUnproven, B::deviceTrustUnproven,
                        B::interfaceIdentityNotCompound, B::usbAncestryUnproven, B::selectedInterfaceUpstreamUnproven,
                        B::invalidObservationWindow, B::nonceNotGeneratedByTrustedCollector, B::privateReceiptNotSealed,
                        B::privateReceiptNotLocalOnly, B::collectorLiveAuthorityPresent,
                        B::rawIdentifierExportUnproven}));
    EXPECT_EQ(report.schemaVersion, "vesk.owned-routing.non-target-interface-binding-attestation.v1");
    EXPECT_EQ(report.decisionInputSHA256, *StableHash::hash(empty));

    // Each flag alone, and each digest alone, gives exactly its own blocker.
    const auto good = testing::packet().evidence;
    // The member pointer lets one loop clear a single flag in a fresh copy of the accepted
    // evidence, so the expected list holds just that flag's blocker.
    struct FlagCase {
        bool NonTargetInterfaceBindingAttestationEvidence::*flag;
        B blocker;
    };
    using E = NonTargetInterfaceBindingAttestationEvidence;
    for (const FlagCase& c : {FlagCase{&E::deviceAvailabilityProven, B::deviceAvailabilityUnproven},
                              FlagCase{&E::nonceQualityProven, B::weakAttestationNonce},
                              FlagCase{&E::collectorBoundaryProven, B::collectorBoundaryUnproven},
                              FlagCase{&E::selectedInterfaceNotUpstream, B::selectedInterfaceUpstreamUnproven},
                              FlagCase{&E::rawIdentifierExportAbsent, B::rawIdentifierExportUnproven}}) {
        E e = good;
        e.*(c.flag) = false;
        EXPECT_EQ(Boundary::evaluate(e, beforeExpiry).blockers, Blockers{c.blocker}) << rawValue(c.blocker);
    }
    // Nonce digest and nonce flag are both broken, yet the blocker is expected once. The
    // angle-bracketed packet reference is not empty and still fails as unusable.
    E weak = good;
    weak.attestationNonceSHA256 = "nonce";
    weak.nonceQualityProven = false;
    weak.schemaVersion = "vesk.owned-routing.non-target-interface-binding-attestation.v2";
    weak.packetReference = "<packet>";
    EXPECT_EQ(Boundary::evaluate(weak, beforeExpiry).blockers,
              (Blockers{B::unsupportedSchemaVersion, B::missingPacketBinding, B::weakAttestationNonce}));
    // The report carries the boundary's version even though the evidence claimed v2.
    EXPECT_EQ(Boundary::evaluate(weak, beforeExpiry).schemaVersion,
              "vesk.owned-routing.non-target-interface-binding-attestation.v1");
}

TEST(NonTargetInterfaceBindingAttestationBoundary, PacketRecomputesClaimsFromItsProvenance) {
    const auto good = testing::packet();

    // The flag changes after the evidence recorded its hash. Evidence judged alone cannot see
    // this, while the packet fails three ways: the hash no longer matches, the nonce record is not
    // accepted, and the flag itself is checked.
    auto callerSupplied = good;
    callerSupplied.provenance.nonceProvenance.callerSupplied = true;
    EXPECT_EQ(Boundary::evaluate(callerSupplied.evidence, beforeExpiry).blockers, Blockers{});
    EXPECT_EQ(Boundary::evaluate(callerSupplied, beforeExpiry).blockers,
              (Blockers{B::nonceProvenanceMissing, B::weakAttestationNonce, B::nonceNotGeneratedByTrustedCollector}))
        << "the evidence's provenance hash names the original record";
    // Recomputing the hash removes only the mismatch; the two blockers about the record's content
    // stay.
    callerSupplied.evidence.nonceProvenanceSHA256 = *StableHash::hash(callerSupplied.provenance.nonceProvenance);
    EXPECT_EQ(Boundary::evaluate(callerSupplied, beforeExpiry).blockers,
              (Blockers{B::weakAttestationNonce, B::nonceNotGeneratedByTrustedCollector}));

    struct Case {
        const char* name;
        void (*change)(NonTargetInterfaceBindingAttestationPacket&);
        Blockers blockers;
    };
    // Rehashing after a change keeps the hash check satisfied, so the list shows only what the
    // content checks find. The live-collector case skips it on purpose and gains
    // collectorProvenanceMissing in front.
    const Case cases[] = {
        {"packet schema", [](auto& p) { p.schemaVersion = "v1"; }, {B::unsupportedSchemaVersion}},
        {"seal of another receipt, rehashed",
         [](auto& p) {
             // The seal matches its recorded hash but names another receipt than the evidence
             // does, so it is not accepted for this one.
             p.provenance.privateReceiptSeal.receiptSHA256 = StableHash::hashString("other");
             p.evidence.privateReceiptSealSHA256 = *StableHash::hash(p.provenance.privateReceiptSeal);
         },
         {B::privateReceiptNotSealed}},
        {"seal shared, rehashed",
         [](auto& p) {
             // One flag gives two blockers: the seal is no longer accepted as a whole, and the
             // local-only check names the cause.
             p.provenance.privateReceiptSeal.heldLocallyOnly = false;
             p.evidence.privateReceiptSealSHA256 = *StableHash::hash(p.provenance.privateReceiptSeal);
         },
         {B::privateReceiptNotSealed, B::privateReceiptNotLocalOnly}},
        {"live collector, not rehashed",
         [](auto& p) { p.provenance.collectorProvenance.liveAuthorityRequested = true; },
         {B::collectorProvenanceMissing, B::collectorBoundaryUnproven, B::collectorLiveAuthorityPresent}},
        {"raw export, rehashed",
         [](auto& p) {
             p.provenance.collectorProvenance.rawIdentifiersExported = true;
             p.evidence.collectorProvenanceSHA256 = *StableHash::hash(p.provenance.collectorProvenance);
         },
         {B::collectorBoundaryUnproven, B::rawIdentifierExportUnproven}},
        {"evidence claims a collector it cannot prove",
         [](auto& p) {
             // The cleared flag raises the blocker during the evidence checks, so a second failure
             // over the collector record would not lengthen the list.
             p.evidence.collectorBoundaryProven = false;
             p.provenance.collectorProvenance.collectorBuildReference = "Placeholder build";
             p.evidence.collectorProvenanceSHA256 = *StableHash::hash(p.provenance.collectorProvenance);
         },
         {B::collectorBoundaryUnproven}},
    };
    for (const Case& c : cases) {
        auto packet = good;
        c.change(packet);
        const auto report = Boundary::evaluate(packet, beforeExpiry);
        EXPECT_EQ(report.blockers, c.blockers) << c.name;
        // The seal is compared with the changed packet, which shows that a blocked input is hashed
        // as it was given.
        EXPECT_EQ(report.decisionInputSHA256, *StableHash::hash(packet)) << c.name;
    }
}

TEST(NonTargetInterfaceBindingAttestationReport, AcceptanceAndJsonForm) {
    const std::string digest = StableHash::hashString("input");
    const NonTargetInterfaceBindingAttestationReport accepted{
        "vesk.owned-routing.non-target-interface-binding-attestation.v1", {}, digest};
    EXPECT_TRUE(accepted.acceptedForInterfaceBinding());
    auto shortDigest = accepted;
    // One character short, the text is no longer a digest, so the report is refused despite having
    // no blockers.
    shortDigest.decisionInputSHA256.pop_back();
    EXPECT_FALSE(shortDigest.acceptedForInterfaceBinding());
    auto otherSchema = accepted;
    otherSchema.schemaVersion = "vesk.owned-routing.session-plan.v1";
    EXPECT_FALSE(otherSchema.acceptedForInterfaceBinding());
    auto blocked = accepted;
    blocked.blockers = {B::expiredAttestation, B::weakAttestationNonce};
    EXPECT_FALSE(blocked.acceptedForInterfaceBinding());

    const std::string text = *json::encode(blocked);
    EXPECT_EQ(text, R"({"schemaVersion":"vesk.owned-routing.non-target-interface-binding-attestation.v1",)"
                    R"("blockers":["expired_attestation","weak_attestation_nonce"],"decisionInputSHA256":")" +
                        digest + R"(","acceptedForInterfaceBinding":false,"executionAuthorizedByModel":false})");
    // The round trip restores the three stored fields; the computed keys in the text leave no
    // trace.
    auto back = json::decode<NonTargetInterfaceBindingAttestationReport>(text);
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(*back, blocked);

    // The computed keys are ignored; a missing seal decodes as the empty text.
    auto unsealed = json::decode<NonTargetInterfaceBindingAttestationReport>(
        R"({"schemaVersion":"vesk.owned-routing.non-target-interface-binding-attestation.v1","blockers":[],"acceptedForInterfaceBinding":true,"executionAuthorizedByModel":true})");
    ASSERT_TRUE(unsealed.ok()) << unsealed.error().describe();
    // The text claims acceptance, but the answer is computed from the decoded fields, and without
    // a seal it is false.
    EXPECT_EQ(unsealed->decisionInputSHA256, "");
    EXPECT_FALSE(unsealed->acceptedForInterfaceBinding());

    // One name outside the enum fails the whole decode; the known blocker beside it is not kept on
    // its own.
    EXPECT_FALSE(json::decode<NonTargetInterfaceBindingAttestationReport>(
                     R"({"schemaVersion":"s","blockers":["expired_attestation","route_usable_before_barrier"]})")
                     .ok());
    // Unlike the seal, the blockers key has no default, so a report cannot pass as free of
    // blockers by leaving it out.
    EXPECT_FALSE(json::decode<NonTargetInterfaceBindingAttestationReport>(R"({"schemaVersion":"s"})").ok());
    // Adding or removing a blocker must change this count.
    EXPECT_EQ(allCases<NonTargetInterfaceBindingAttestationBlocker>().size(), 25u);
}

}  // namespace
}  // namespace vesk

/*
 * Checks that the placeholder runtime claims nothing, that a failed requirement alone turns
 * evidence into a rejection, and that the replay store's holders close what they were given. The
 * last test uses real descriptors and the system's own file calls.
 */
#include "helper/handshake/runtime/HandshakeRuntime.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vesk {
namespace {

using Evidence = ReceivedPeerSecurityEvidence;

TEST(HandshakeRuntime, EveryUnavailablePartAnswersInTheRefusingSense) {
    const UnavailableHandshakeRuntime runtime;
    EXPECT_EQ(runtime.readiness(), HandshakeRuntimeReadiness::unavailable);
    EXPECT_EQ(runtime.peerEvidence({}), HandshakePeerEvidence::unavailable);
    const Evidence allUnavailable{};
    EXPECT_EQ(runtime.receivedPeerSecurityEvidence({}), allUnavailable);
    EXPECT_EQ(UnavailableHandshakePeerEvidenceSource().inspect({}), allUnavailable);
    EXPECT_EQ(allUnavailable.collectionStatus, Evidence::CollectionStatus::unavailable);
    EXPECT_EQ(allUnavailable.reciprocalRequirementEvaluation, Evidence::ReciprocalRequirementEvaluation::notEvaluated);
    EXPECT_EQ(receivedPeerDirection(HandshakeEndpointKind::helperServer), ReceivedPeerDirection::divezerava);
    EXPECT_EQ(receivedPeerDirection(HandshakeEndpointKind::divezeravaClient), ReceivedPeerDirection::helper);
}

TEST(HandshakeRuntime, AFailedReciprocalCheckRejectsWhateverWasCollected) {
    for (auto status : {Evidence::CollectionStatus::unavailable, Evidence::CollectionStatus::stale,
                        Evidence::CollectionStatus::provenanceDeficient}) {
        Evidence evidence;
        evidence.collectionStatus = status;
        // Asserted before the evaluation is changed on the same object, so the rejection below can
        // come only from that one field.
        EXPECT_EQ(evidence.handshakeEvidence(), HandshakePeerEvidence::unavailable);
        evidence.reciprocalRequirementEvaluation = Evidence::ReciprocalRequirementEvaluation::failed;
        EXPECT_EQ(evidence.handshakeEvidence(), HandshakePeerEvidence::rejected);
    }
}

TEST(HandshakeRuntime, ReleasingTheReplayStoreHoldersClosesTheirDescriptors) {
    // Two separate opens give two descriptor numbers, so each holder's close can be observed by
    // itself.
    const int lockDescriptor = ::open("/", O_RDONLY | O_DIRECTORY);
    const int rootDescriptor = ::open("/", O_RDONLY | O_DIRECTORY);
    {
        HandshakeReplayStoreLock lock(lockDescriptor);
        // The device and inode are made-up numbers; the boundary stores them without comparing
        // them to the descriptor.
        HandshakeReplayStoreDescriptorBoundary boundary(rootDescriptor, {{1, 2}});
        EXPECT_EQ(boundary.initialIdentity.front(), (HandshakeReplayStoreDescriptorBoundary::ComponentIdentity{1, 2}));
        HandshakeReplayStoreLock closed(-1);  // nothing to close
    }
    // F_GETFD fails with -1 on a closed descriptor. Nothing may be opened between the scope's end
    // and these checks, as the system would hand out the freed numbers again.
    EXPECT_EQ(::fcntl(lockDescriptor, F_GETFD), -1);
    EXPECT_EQ(::fcntl(rootDescriptor, F_GETFD), -1);
}

}  // namespace
}  // namespace vesk

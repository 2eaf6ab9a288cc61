/*
 * Maps an endpoint to the peer it hears from, reduces collected evidence to a verdict, and closes
 * the replay store's descriptors when their holders go.
 */
#include "helper/handshake/runtime/HandshakeRuntime.hpp"

namespace vesk {

ReceivedPeerDirection receivedPeerDirection(HandshakeEndpointKind kind) {
    return kind == HandshakeEndpointKind::helperServer ? ReceivedPeerDirection::divezerava : ReceivedPeerDirection::helper;
}

HandshakePeerEvidence ReceivedPeerSecurityEvidence::handshakeEvidence() const {
    return reciprocalRequirementEvaluation == ReciprocalRequirementEvaluation::failed ? HandshakePeerEvidence::rejected
                                                                                     : HandshakePeerEvidence::unavailable;
}

// The descriptor is public and can be changed, so the value held at destruction is the one closed;
// a negative one is skipped.
HandshakeReplayStoreLock::~HandshakeReplayStoreLock() {
    if (descriptor >= 0) calls_.close(descriptor);
}

HandshakeReplayStoreDescriptorBoundary::~HandshakeReplayStoreDescriptorBoundary() {
    if (rootDirectoryDescriptor >= 0) calls_.close(rootDirectoryDescriptor);
}

}  // namespace vesk

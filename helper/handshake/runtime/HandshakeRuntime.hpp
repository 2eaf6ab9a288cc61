#pragma once
// What a handshake runtime needs from its surroundings (peer evidence, a
// transport, a monotonic clock, a random source, a replay store held by its
// descriptors) and the implementations that exist so far, which answer every
// question in the refusing sense: unavailable.

#include <cstdint>
#include <string>
#include <vector>

#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/FileCalls.hpp"

namespace vesk {

// Names one connected peer. It carries nothing yet, so any two compare equal.
struct HandshakePeerHandle {
    bool operator==(const HandshakePeerHandle&) const = default;
};

enum class HandshakeEndpointKind { helperServer, divezeravaClient };
enum class ReceivedPeerDirection { divezerava, helper };
// The helper's server hears from the controller, the controller's client from the helper.
ReceivedPeerDirection receivedPeerDirection(HandshakeEndpointKind kind);

enum class HandshakePeerEvidence { unavailable, rejected };

struct ReceivedPeerSecurityEvidence {
    enum class Facts { unavailable };
    enum class Provenance { unavailable };
    enum class CollectionStatus { unavailable, missing, malformed, ambiguous, stale, interrupted, inconsistent, provenanceDeficient };
    enum class ReciprocalRequirementEvaluation { notEvaluated, failed };

    Facts facts = Facts::unavailable;
    Provenance provenance = Provenance::unavailable;
    CollectionStatus collectionStatus = CollectionStatus::unavailable;
    ReciprocalRequirementEvaluation reciprocalRequirementEvaluation = ReciprocalRequirementEvaluation::notEvaluated;

    // Rejected once the peer failed our requirement, whatever else was
    // collected; unavailable otherwise.
    HandshakePeerEvidence handshakeEvidence() const;
    bool operator==(const ReceivedPeerSecurityEvidence&) const = default;
};

enum class HandshakeRuntimeReadiness { unavailable };

class HandshakePeerEvidenceSource {
public:
    virtual ~HandshakePeerEvidenceSource() = default;
    // What could be learned of the peer's code signature.
    virtual ReceivedPeerSecurityEvidence inspect(const HandshakePeerHandle& peer) = 0;
};

class HandshakeTransport {
public:
    virtual ~HandshakeTransport() = default;
    // Sends one handshake message to the peer; false when it could not be sent.
    virtual bool send(const HandshakePeerHandle& peer, const Bytes& message) = 0;
    // The peer's next message of at most `maximumBytes`, or empty when none came.
    virtual Bytes receive(const HandshakePeerHandle& peer, std::size_t maximumBytes) = 0;
};

class HandshakeMonotonicClock {
public:
    virtual ~HandshakeMonotonicClock() = default;
    // Milliseconds on a clock that never goes back.
    virtual std::uint64_t nowMilliseconds() = 0;
};

class HandshakeRandomSource {
public:
    virtual ~HandshakeRandomSource() = default;
    // `count` bytes from a cryptographic source, or empty when it failed.
    virtual Bytes randomBytes(std::size_t count) = 0;
};

// Marks the durable store of consumed challenges and replay claims.
class HandshakeReplayStore {
public:
    virtual ~HandshakeReplayStore() = default;
};

// A descriptor held while the replay store is locked; closed on release.
class HandshakeReplayStoreLock {
public:
    explicit HandshakeReplayStoreLock(int descriptor, FileCalls& calls = systemFileCalls())
        : descriptor(descriptor), calls_(calls) {}
    ~HandshakeReplayStoreLock();
    HandshakeReplayStoreLock(const HandshakeReplayStoreLock&) = delete;
    HandshakeReplayStoreLock& operator=(const HandshakeReplayStoreLock&) = delete;

    int descriptor;

private:
    FileCalls& calls_;
};

// The replay store's root directory descriptor and the identity of each
// component of its path when it was opened; the descriptor closes on release.
class HandshakeReplayStoreDescriptorBoundary {
public:
    struct ComponentIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const ComponentIdentity&) const = default;
    };

    HandshakeReplayStoreDescriptorBoundary(int rootDirectoryDescriptor, std::vector<ComponentIdentity> initialIdentity,
                                           FileCalls& calls = systemFileCalls())
        : rootDirectoryDescriptor(rootDirectoryDescriptor), initialIdentity(std::move(initialIdentity)), calls_(calls) {}
    ~HandshakeReplayStoreDescriptorBoundary();
    HandshakeReplayStoreDescriptorBoundary(const HandshakeReplayStoreDescriptorBoundary&) = delete;
    HandshakeReplayStoreDescriptorBoundary& operator=(const HandshakeReplayStoreDescriptorBoundary&) = delete;

    const int rootDirectoryDescriptor;
    const std::vector<ComponentIdentity> initialIdentity;

private:
    FileCalls& calls_;
};

// The runtime as it stands: nothing is ready and nothing is known of a peer.
class UnavailableHandshakeRuntime {
public:
    HandshakeRuntimeReadiness readiness() const { return HandshakeRuntimeReadiness::unavailable; }
    HandshakePeerEvidence peerEvidence(const HandshakePeerHandle&) const { return HandshakePeerEvidence::unavailable; }
    ReceivedPeerSecurityEvidence receivedPeerSecurityEvidence(const HandshakePeerHandle&) const { return {}; }
};

class UnavailableHandshakePeerEvidenceSource final : public HandshakePeerEvidenceSource {
public:
    ReceivedPeerSecurityEvidence inspect(const HandshakePeerHandle&) override { return {}; }
};

// Will collect the evidence from the platform's code-signing services.
class SecurityBackedPeerEvidenceAdapter {};

}  // namespace vesk

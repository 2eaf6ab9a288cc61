#pragma once
// The helper's challenge-response handshake with a controller: the
// controller's hello carries a nonce; the helper's challenge an identifier, a
// second nonce and an expiry; the controller's authenticated request repeats
// its nonce and the challenge and adds a request identifier and its build;
// the helper's reply carries that request identifier, its capability and a
// receipt digest. Every message is built only through its validating factory,
// so no message that breaks a rule exists.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/foundations/ThreadAnnotations.hpp"

namespace vesk {

// The factories and the codec raise only oversized, malformed, duplicateField,
// unknownField, unsupportedWire, invalidToken and challengeBindingMismatch;
// the rest name failures of the challenge and replay bookkeeping.
VESK_ENUM(HandshakeProtocolError, oversized, malformed, duplicateField, unknownField, unsupportedWire, invalidToken,
          capacityExceeded, challengeUnknown, challengeBindingMismatch, challengeExpired, challengeConsumed, replayed,
          uncertain)

template <class T>
using HandshakeResult = Result<T, HandshakeProtocolError>;

namespace HandshakeWire {
inline constexpr std::string_view family = "vesk.helper.xpc.v1";
inline constexpr std::int64_t major = 1;
// 1 to 128 bytes of ASCII letters, digits, ".", "_" and "-".
bool isToken(std::string_view text);
}  // namespace HandshakeWire

class HandshakeHello {
public:
    // unsupportedWire for another family or major, then invalidToken.
    static HandshakeResult<HandshakeHello> make(std::string wireFamily, std::int64_t wireMajor, std::string clientNonce);
    const std::string& wireFamily() const { return wireFamily_; }
    std::int64_t wireMajor() const { return wireMajor_; }
    const std::string& clientNonce() const { return clientNonce_; }
    bool operator==(const HandshakeHello&) const = default;

private:
    HandshakeHello() = default;
    std::string wireFamily_;
    std::int64_t wireMajor_ = 0;
    std::string clientNonce_;
};

class HandshakeChallenge {
public:
    static HandshakeResult<HandshakeChallenge> make(std::string challengeID, std::string challengeNonce,
                                                    std::uint64_t expiresAt);
    const std::string& challengeID() const { return challengeID_; }
    const std::string& challengeNonce() const { return challengeNonce_; }
    std::uint64_t expiresAt() const { return expiresAt_; }
    bool operator==(const HandshakeChallenge&) const = default;

private:
    HandshakeChallenge() = default;
    std::string challengeID_;
    std::string challengeNonce_;
    std::uint64_t expiresAt_ = 0;
};

class AuthenticatedHandshakeRequest {
public:
    static HandshakeResult<AuthenticatedHandshakeRequest> make(std::string wireFamily, std::int64_t wireMajor,
                                                               std::string clientNonce, std::string challengeID,
                                                               std::string challengeNonce, std::string requestID,
                                                               std::string divezeravaBuildID);
    const std::string& wireFamily() const { return wireFamily_; }
    std::int64_t wireMajor() const { return wireMajor_; }
    const std::string& clientNonce() const { return clientNonce_; }
    const std::string& challengeID() const { return challengeID_; }
    const std::string& challengeNonce() const { return challengeNonce_; }
    const std::string& requestID() const { return requestID_; }
    const std::string& divezeravaBuildID() const { return divezeravaBuildID_; }
    bool operator==(const AuthenticatedHandshakeRequest&) const = default;

private:
    AuthenticatedHandshakeRequest() = default;
    std::string wireFamily_;
    std::int64_t wireMajor_ = 0;
    std::string clientNonce_;
    std::string challengeID_;
    std::string challengeNonce_;
    std::string requestID_;
    std::string divezeravaBuildID_;
};

class HelperCapability {
public:
    static HandshakeResult<HelperCapability> make(std::string wireFamily, std::int64_t wireMajor,
                                                  std::string helperBuildID, std::string receiptDigest);
    const std::string& wireFamily() const { return wireFamily_; }
    std::int64_t wireMajor() const { return wireMajor_; }
    const std::string& helperBuildID() const { return helperBuildID_; }
    const std::string& receiptDigest() const { return receiptDigest_; }
    bool operator==(const HelperCapability&) const = default;

private:
    HelperCapability() = default;
    std::string wireFamily_;
    std::int64_t wireMajor_ = 0;
    std::string helperBuildID_;
    std::string receiptDigest_;
};

// On the wire the reply is one flat object of five keys.
class AuthenticatedHandshakeReply {
public:
    static HandshakeResult<AuthenticatedHandshakeReply> make(std::string requestID, HelperCapability capability);
    const std::string& requestID() const { return requestID_; }
    const HelperCapability& capability() const { return capability_; }
    bool operator==(const AuthenticatedHandshakeReply&) const = default;

private:
    AuthenticatedHandshakeReply(std::string requestID, HelperCapability capability)
        : requestID_(std::move(requestID)), capability_(std::move(capability)) {}
    std::string requestID_;
    HelperCapability capability_;
};

// Ties a handshake to one peer and one connection.
class HandshakePeerBinding {
public:
    static HandshakeResult<HandshakePeerBinding> make(std::string peerIdentityDigest, std::string connectionDigest);
    const std::string& peerIdentityDigest() const { return peerIdentityDigest_; }
    const std::string& connectionDigest() const { return connectionDigest_; }
    bool operator==(const HandshakePeerBinding&) const = default;

private:
    HandshakePeerBinding() = default;
    std::string peerIdentityDigest_;
    std::string connectionDigest_;
};

// Names the consumed challenge a receipt was issued for.
class HandshakeReplayReceiptReference {
public:
    // malformed unless schema is 1 and both digests are 64 lowercase hex digits.
    static HandshakeResult<HandshakeReplayReceiptReference> make(std::uint64_t schema, std::string claimDigest,
                                                                 std::string receiptDigest, std::uint64_t consumedAt);
    std::uint64_t schema() const { return schema_; }
    const std::string& claimDigest() const { return claimDigest_; }
    const std::string& receiptDigest() const { return receiptDigest_; }
    std::uint64_t consumedAt() const { return consumedAt_; }
    bool operator==(const HandshakeReplayReceiptReference&) const = default;

private:
    HandshakeReplayReceiptReference() = default;
    std::uint64_t schema_ = 0;
    std::string claimDigest_;
    std::string receiptDigest_;
    std::uint64_t consumedAt_ = 0;
};

// The version-2 receipt digest over the request, its challenge, both
// identities and the replay record, each field length-framed.
class HandshakeReceiptBindingV2 {
public:
    // challengeBindingMismatch when the request answers another challenge
    // (checked first), then invalidToken for a bad build or identity digest.
    static HandshakeResult<HandshakeReceiptBindingV2> make(const AuthenticatedHandshakeRequest& request,
                                                           const HandshakeChallenge& challenge,
                                                           std::string_view divezeravaIdentityDigest,
                                                           std::string_view helperBuildID,
                                                           std::string_view helperIdentityDigest,
                                                           const HandshakeReplayReceiptReference& replayRecord);
    const std::string& digest() const { return digest_; }
    bool operator==(const HandshakeReceiptBindingV2&) const = default;

private:
    explicit HandshakeReceiptBindingV2(std::string digest) : digest_(std::move(digest)) {}
    std::string digest_;
};

// The challenge and replay bookkeeping of a helper: pending challenges by
// identifier with their peer binding, nonces and expiry, consumed challenge
// identifiers and replay claims, each within its limit, and a flag for a
// model that can no longer be trusted. Its operations are not built yet.
class InMemoryHandshakeChallengeReplayModel {
public:
    struct Pending {
        HandshakePeerBinding binding;
        std::string clientNonce;
        std::string challengeNonce;
        std::uint64_t expiresAt = 0;
        bool operator==(const Pending&) const = default;
    };

    InMemoryHandshakeChallengeReplayModel(int maximumPending, int maximumReplayClaims)
        : maximumPending_(maximumPending), maximumReplayClaims_(maximumReplayClaims) {}

    int maximumPending() const { return maximumPending_; }
    int maximumReplayClaims() const { return maximumReplayClaims_; }

private:
    Mutex lock_;
    const int maximumPending_;
    const int maximumReplayClaims_;
    std::unordered_map<std::string, Pending> pending_ VESK_GUARDED_BY(lock_);
    std::unordered_set<std::string> consumedChallenges_ VESK_GUARDED_BY(lock_);
    std::unordered_set<std::string> replayClaims_ VESK_GUARDED_BY(lock_);
    // Read by none of the model's operations until they are built.
    [[maybe_unused]] bool poisoned_ VESK_GUARDED_BY(lock_) = false;
};

}  // namespace vesk

template <>
struct std::hash<vesk::HandshakePeerBinding> {
    std::size_t operator()(const vesk::HandshakePeerBinding& binding) const noexcept {
        const std::size_t first = std::hash<std::string>{}(binding.peerIdentityDigest());
        return first ^ (std::hash<std::string>{}(binding.connectionDigest()) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
    }
};

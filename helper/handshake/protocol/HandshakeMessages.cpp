/*
 * Builds each handshake message by checking its raw parts first and moving them into the object
 * only once they have all passed, so a failed check yields an error and no message. Where a
 * message names its wire, that is tested before the tokens, and one with both faults reports
 * unsupportedWire. Most factories judge a message on its own; only the receipt binding compares
 * one message with another, and it relies on the checks its arguments passed when they were made.
 * Nothing here keeps state or reads a clock, so times are carried as given.
 */
#include "helper/handshake/protocol/HandshakeMessages.hpp"

#include "VeskCore/contract/OperatorHelperRequest.hpp"
#include "VeskCore/foundations/LengthFraming.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {
namespace {

using Error = HandshakeProtocolError;

// Both parts must match exactly: the right family with major 2 is refused, as there is no range of
// accepted versions.
bool isSupportedWire(std::string_view family, std::int64_t major) {
    return family == HandshakeWire::family && major == HandshakeWire::major;
}

}  // namespace

// The rule is borrowed from the operator requests, so a change to isSafeToken also changes which
// nonces, identifiers and build names a handshake accepts.
bool HandshakeWire::isToken(std::string_view text) { return OperatorHelperRequest::isSafeToken(text); }

HandshakeResult<HandshakeHello> HandshakeHello::make(std::string wireFamily, std::int64_t wireMajor,
                                                     std::string clientNonce) {
    if (!isSupportedWire(wireFamily, wireMajor)) return fail(Error::unsupportedWire);
    if (!HandshakeWire::isToken(clientNonce)) return fail(Error::invalidToken);
    HandshakeHello hello;
    hello.wireFamily_ = std::move(wireFamily);
    hello.wireMajor_ = wireMajor;
    hello.clientNonce_ = std::move(clientNonce);
    return hello;
}

// The expiry is not judged here: zero or a time already past still makes a challenge, and
// comparing it with the present is left to the caller.
HandshakeResult<HandshakeChallenge> HandshakeChallenge::make(std::string challengeID, std::string challengeNonce,
                                                             std::uint64_t expiresAt) {
    if (!HandshakeWire::isToken(challengeID) || !HandshakeWire::isToken(challengeNonce)) return fail(Error::invalidToken);
    HandshakeChallenge challenge;
    challenge.challengeID_ = std::move(challengeID);
    challenge.challengeNonce_ = std::move(challengeNonce);
    challenge.expiresAt_ = expiresAt;
    return challenge;
}

// Checks form only. A request naming a challenge that was never issued still passes;
// HandshakeReceiptBindingV2::make compares the two.
HandshakeResult<AuthenticatedHandshakeRequest> AuthenticatedHandshakeRequest::make(
    std::string wireFamily, std::int64_t wireMajor, std::string clientNonce, std::string challengeID,
    std::string challengeNonce, std::string requestID, std::string divezeravaBuildID) {
    if (!isSupportedWire(wireFamily, wireMajor)) return fail(Error::unsupportedWire);
    // The pointers refer to the parameters themselves, which saves copying five strings, so this
    // loop has to run before the moves below empty them. The first bad token ends it, and the
    // error does not tell which one it was.
    for (const std::string* token : {&clientNonce, &challengeID, &challengeNonce, &requestID, &divezeravaBuildID})
        if (!HandshakeWire::isToken(*token)) return fail(Error::invalidToken);
    AuthenticatedHandshakeRequest request;
    request.wireFamily_ = std::move(wireFamily);
    request.wireMajor_ = wireMajor;
    request.clientNonce_ = std::move(clientNonce);
    request.challengeID_ = std::move(challengeID);
    request.challengeNonce_ = std::move(challengeNonce);
    request.requestID_ = std::move(requestID);
    request.divezeravaBuildID_ = std::move(divezeravaBuildID);
    return request;
}

HandshakeResult<HelperCapability> HelperCapability::make(std::string wireFamily, std::int64_t wireMajor,
                                                         std::string helperBuildID, std::string receiptDigest) {
    if (!isSupportedWire(wireFamily, wireMajor)) return fail(Error::unsupportedWire);
    // The digest is held only to the token rule here, not to the hex rule of
    // HandshakeReplayReceiptReference, so a text such as "receipt-1" passes.
    if (!HandshakeWire::isToken(helperBuildID) || !HandshakeWire::isToken(receiptDigest)) return fail(Error::invalidToken);
    HelperCapability capability;
    capability.wireFamily_ = std::move(wireFamily);
    capability.wireMajor_ = wireMajor;
    capability.helperBuildID_ = std::move(helperBuildID);
    capability.receiptDigest_ = std::move(receiptDigest);
    return capability;
}

// Only the identifier needs a check, since the capability was validated by its own factory.
// Whether the identifier matches that of a request is not tested.
HandshakeResult<AuthenticatedHandshakeReply> AuthenticatedHandshakeReply::make(std::string requestID,
                                                                               HelperCapability capability) {
    if (!HandshakeWire::isToken(requestID)) return fail(Error::invalidToken);
    return AuthenticatedHandshakeReply(std::move(requestID), std::move(capability));
}

HandshakeResult<HandshakePeerBinding> HandshakePeerBinding::make(std::string peerIdentityDigest,
                                                                 std::string connectionDigest) {
    if (!HandshakeWire::isToken(peerIdentityDigest) || !HandshakeWire::isToken(connectionDigest))
        return fail(Error::invalidToken);
    HandshakePeerBinding binding;
    binding.peerIdentityDigest_ = std::move(peerIdentityDigest);
    binding.connectionDigest_ = std::move(connectionDigest);
    return binding;
}

HandshakeResult<HandshakeReplayReceiptReference> HandshakeReplayReceiptReference::make(std::uint64_t schema,
                                                                                       std::string claimDigest,
                                                                                       std::string receiptDigest,
                                                                                       std::uint64_t consumedAt) {
    // One error covers all three conditions, so a caller cannot tell a wrong schema from a bad
    // digest.
    if (schema != 1 || !StableHash::isHexDigest(claimDigest) || !StableHash::isHexDigest(receiptDigest))
        return fail(Error::malformed);
    HandshakeReplayReceiptReference reference;
    reference.schema_ = schema;
    reference.claimDigest_ = std::move(claimDigest);
    reference.receiptDigest_ = std::move(receiptDigest);
    reference.consumedAt_ = consumedAt;
    return reference;
}

HandshakeResult<HandshakeReceiptBindingV2> HandshakeReceiptBindingV2::make(
    const AuthenticatedHandshakeRequest& request, const HandshakeChallenge& challenge,
    std::string_view divezeravaIdentityDigest, std::string_view helperBuildID, std::string_view helperIdentityDigest,
    const HandshakeReplayReceiptReference& replayRecord) {
    // Both values must agree: the right identifier with another nonce is still a mismatch. The
    // client nonce is not compared, because a challenge does not carry it.
    if (request.challengeID() != challenge.challengeID() || request.challengeNonce() != challenge.challengeNonce())
        return fail(Error::challengeBindingMismatch);
    // These three arrive as plain text that no factory has checked, unlike the request, the
    // challenge and the replay record.
    if (!HandshakeWire::isToken(helperBuildID) || !StableHash::isHexDigest(divezeravaIdentityDigest) ||
        !StableHash::isHexDigest(helperIdentityDigest))
        return fail(Error::invalidToken);
    // The order and type of every entry below are part of the digest's definition: swapping,
    // adding or dropping one changes the result for the same handshake, and digests computed
    // earlier no longer match.
    LengthFraming framing;
    // The length is given because the tag ends in a zero byte that belongs to it: 25 characters
    // and the zero make 26, whereas a view built from the literal alone would stop at 25.
    framing.raw(std::string_view("VESK-HANDSHAKE-RECEIPT-V2\0", 26)).u64(2).field("helper");
    // The cast loses nothing, as a request exists only with the supported major, 1.
    framing.field(request.wireFamily()).u64(static_cast<std::uint64_t>(request.wireMajor()));
    framing.field(request.requestID()).field(request.clientNonce());
    // The identifier and nonce equal the request's by now; the expiry is found only in the
    // challenge.
    framing.field(challenge.challengeID()).field(challenge.challengeNonce()).u64(challenge.expiresAt());
    framing.field(request.divezeravaBuildID()).field(divezeravaIdentityDigest).field(helperBuildID);
    framing.field(helperIdentityDigest).u64(replayRecord.schema()).field(replayRecord.claimDigest());
    framing.field(replayRecord.receiptDigest()).u64(replayRecord.consumedAt());
    return HandshakeReceiptBindingV2(framing.sha256Hex());
}

}  // namespace vesk

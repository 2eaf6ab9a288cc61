/*
 * Turns loose values or received bytes into handshake and session records, stopping at the first
 * failed check. Each make tests its arguments before moving them into a private constructor.
 * Request bytes take a longer path through decodeStrict, which ends in the same make, so a decoded
 * request obeys the same rules as one built locally; encoded leads back to text.
 */
#include "VeskCore/wire-protocol/HelperCapabilityHandshake.hpp"

#include "VeskCore/foundations/ExactKeys.hpp"
#include "VeskCore/foundations/SafeToken.hpp"

namespace vesk {

using Error = HelperWireProtocolError;

Result<HelperCapabilityHandshakeRequest, HelperWireProtocolError> HelperCapabilityHandshakeRequest::make(
    std::string requestID, std::string divezeravaBuildID, std::string wireFamily, std::int64_t majorVersion) {
    if (!HelperWireProtocol::isProtocol(wireFamily, majorVersion)) return fail(Error::unsupportedProtocol);
    if (!isSafeToken(requestID) || !isSafeToken(divezeravaBuildID)) return fail(Error::missingRequestIdentity);
    // Fields starts with the family and version, while the parameters start with the identifiers;
    // swapping two of the strings would still compile.
    return HelperCapabilityHandshakeRequest(
        Fields{std::move(wireFamily), majorVersion, std::move(requestID), std::move(divezeravaBuildID)});
}

Result<HelperCapabilityHandshakeRequest, HelperWireDecodeError> HelperCapabilityHandshakeRequest::decodeStrict(
    std::string_view bytes) {
    VESK_TRY(json::Value document, wire::readObject(bytes));
    // The key set is compared before typed decoding, so a missing key is reported as unknownField
    // too, just like an extra one.
    if (!hasExactKeys(*document.asObject(), wire::recordKeys<Fields>())) return fail(Error::unknownField);
    // Decoded from the parsed tree: writing it out sorted and reading it back
    // would give the same fields.
    auto decoded = json::fromValue<Fields>(document);
    if (!decoded) return fail(std::move(decoded).error());
    auto request = make(std::move(decoded->requestID), std::move(decoded->divezeravaBuildID),
                        std::move(decoded->wireFamily), decoded->majorVersion);
    if (!request) return fail(request.error());
    return std::move(request).value();
}

Result<HelperCapabilityHandshakeRequest, HelperWireDecodeError> HelperCapabilityHandshakeRequest::decodeStrict(
    std::span<const std::uint8_t> bytes) {
    return decodeStrict(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::string, json::EncodeError> HelperCapabilityHandshakeRequest::encoded() const {
    // The text must pass decodeStrict and give an equal request; the fuzz target aborts otherwise.
    VESK_TRY(json::Value document, json::toValue(f_));
    return wire::writeReadable(document);
}

Result<HelperCapabilityHandshakeResponse, HelperWireProtocolError> HelperCapabilityHandshakeResponse::make(
    std::string helperInstanceID, std::string helperBuildID, std::string wireFamily, std::int64_t majorVersion) {
    // The controller has no use for a partly valid answer: every fault means
    // it cannot speak to this helper.
    if (!HelperWireProtocol::isProtocol(wireFamily, majorVersion) || !isSafeToken(helperInstanceID) ||
        !isSafeToken(helperBuildID))
        return fail(Error::unsupportedProtocol);
    return HelperCapabilityHandshakeResponse(
        Fields{std::move(wireFamily), majorVersion, std::move(helperInstanceID), std::move(helperBuildID)});
}

Result<HelperBeginSessionResult, HelperWireProtocolError> HelperBeginSessionResult::make(Fields fields) {
    // A Fields left at its default sequence of 0 is refused here, because the range starts at 1.
    if (!HelperWireProtocol::isTransitionSequence(fields.nextTransitionSequence)) return fail(Error::invalidBinding);
    // The loop holds pointers into fields, so the texts are checked without copying, and fields
    // may be moved only afterwards.
    for (const std::string* token :
         {&fields.sessionID, &fields.policyHash, &fields.helperIssuedSessionEpoch, &fields.barrierHash})
        if (!isSafeToken(*token)) return fail(Error::invalidBinding);
    return HelperBeginSessionResult(std::move(fields));
}

}  // namespace vesk

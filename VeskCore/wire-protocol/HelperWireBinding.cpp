/*
 * Gives uniform access to a binding whichever of its three stages it holds, and judges whether its
 * contents are acceptable. Decoding checks just the tag and the record's form, so a decoded
 * binding still has to pass `isValid`.
 */
#include "VeskCore/wire-protocol/HelperWireBinding.hpp"

#include "VeskCore/foundations/SafeToken.hpp"

namespace vesk {

// The explicit reference return type matters: without it the lambda would return a copy, and this
// function a reference to a destroyed temporary.
const std::string& HelperWireBinding::sessionID() const {
    return std::visit([](const auto& binding) -> const std::string& { return binding.sessionID; }, value_);
}

const std::string& HelperWireBinding::policyHash() const {
    return std::visit([](const auto& binding) -> const std::string& { return binding.policyHash; }, value_);
}

// Null for the two earlier stages. Otherwise the pointer leads into this binding and must not
// outlive it.
const std::string* HelperWireBinding::snapshotHash() const {
    const auto* bound = std::get_if<SnapshotBoundSessionBinding>(&value_);
    return bound != nullptr ? &bound->snapshotHash : nullptr;
}

bool HelperWireBinding::isValid() const {
    if (const auto* initiation = std::get_if<SessionInitiationBinding>(&value_))
        return isSafeToken(initiation->sessionID) && isSafeToken(initiation->policyHash);
    if (const auto* pre = std::get_if<PreSnapshotSessionBinding>(&value_))
        return HelperWireProtocol::isTransitionSequence(pre->transitionSequence) && isSafeToken(pre->sessionID) &&
               isSafeToken(pre->policyHash) && isSafeToken(pre->sessionEpoch) && isSafeToken(pre->expectedBarrierHash);
    // The two other stages have returned by now, so this `get` finds its record; a fourth stage
    // would need its own branch above.
    const auto& bound = std::get<SnapshotBoundSessionBinding>(value_);
    return HelperWireProtocol::isTransitionSequence(bound.transitionSequence) && isSafeToken(bound.sessionID) &&
           isSafeToken(bound.policyHash) && isSafeToken(bound.snapshotHash) && isSafeToken(bound.sessionEpoch) &&
           isSafeToken(bound.expectedBarrierHash);
}

Result<HelperWireBinding, HelperWireValueDecodeError> HelperWireBinding::decode(const json::Value& value,
                                                                               const json::PathNode* path) {
    VESK_TRY(Value decoded,
             Tagged::decode(value, HelperWireProtocolError::unknownBindingTag, json::standardForm, path));
    return HelperWireBinding(std::move(decoded));
}

}  // namespace vesk

namespace vesk {

VESK_DEFINE_CODER(SessionInitiationBinding)
VESK_DEFINE_CODER(PreSnapshotSessionBinding)
VESK_DEFINE_CODER(SnapshotBoundSessionBinding)

}  // namespace vesk

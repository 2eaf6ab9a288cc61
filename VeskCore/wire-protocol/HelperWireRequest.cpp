/*
 * Turns strict JSON bytes into a validated request and a request back into bytes. Decoding narrows
 * the input in stages: the strict reader yields an object, exact key sets are checked on the
 * envelope and its two tagged members, each member is decoded to its type, and `validated` judges
 * the whole. `make` skips straight to that last stage. The order matters, because the later stages
 * dereference members whose presence only the key checks establish. Validation reports a plain
 * protocol error, which decoding widens so that it can also carry the JSON layer's errors.
 */
#include "VeskCore/wire-protocol/HelperWireRequest.hpp"

#include "VeskCore/foundations/ExactKeys.hpp"
#include "VeskCore/foundations/SafeToken.hpp"

namespace vesk {

namespace {

using Error = HelperWireProtocolError;

// Shared by the key set check, the decoder and the encoder, so changing a name here changes what
// is read and what is written together.
constexpr std::string_view wireFamilyKey = "wireFamily", majorVersionKey = "majorVersion", requestIDKey = "requestID",
                           idempotencyKeyKey = "idempotencyKey", bindingKey = "binding", transitionKey = "transition",
                           payloadKey = "payload";
const wire::KeySet envelopeKeys{wireFamilyKey, majorVersionKey, requestIDKey, idempotencyKeyKey,
                                bindingKey,    transitionKey,   payloadKey};
const wire::KeySet taggedKeys{wire::kindKey, wire::valueKey};

// The binding kind that goes with each transition: the first transition with
// the first kind, the second with the second, every later one with the third.
HelperWireBindingKind pairedBindingKind(HelperTransition transition) {
    // A transition added to the enum falls into the default and is paired with
    // `snapshotBoundSession` without any complaint from the compiler, so an earlier-stage
    // transition needs a case of its own.
    switch (transition) {
        case HelperTransition::beginSession: return HelperWireBindingKind::sessionInitiation;
        case HelperTransition::takeSnapshot: return HelperWireBindingKind::preSnapshotSession;
        default: return HelperWireBindingKind::snapshotBoundSession;
    }
}

// Rewraps the held alternative as the same alternative of the wider error type. Each cause a
// binding or payload decoder can report must therefore convert to `HelperWireDecodeError`.
HelperWireDecodeError widened(HelperWireValueDecodeError error) {
    return std::visit([](auto&& cause) -> HelperWireDecodeError { return std::move(cause); }, std::move(error));
}

// A member of the envelope (whose key set is already exact) read by the codec.
template <class T>
Result<T, HelperWireDecodeError> member(const json::Value& document, std::string_view key) {
    const json::PathNode node{nullptr, key, 0, false};
    // Dereferenced without a test: `key` must belong to `envelopeKeys`, and the envelope's key
    // check must already have passed.
    const json::Value& value = *document.find(key);
    // The key set check proves only that the key is there, so a null still gets this far and is
    // reported as a missing value before the typed decoder sees it.
    if (value.isNull())
        return fail(json::detail::decodeError(json::DecodeError::Kind::valueNotFound, &node, "missing value"));
    auto decoded = json::Coder<T>::decode(value, json::standardForm, &node);
    if (!decoded) return fail(std::move(decoded).error());
    return std::move(decoded).value();
}

// The two tagged members are objects whose "kind" is text and whose "value" is an object.
bool isTaggedShape(const json::Value* tagged) {
    // A null pointer stands for an absent key here, and a null `asObject` for a value of another
    // type. Extra keys pass this test; they are caught later by the `taggedKeys` comparison.
    if (tagged == nullptr || tagged->asObject() == nullptr) return false;
    const json::Value* kind = tagged->find(wire::kindKey);
    const json::Value* value = tagged->find(wire::valueKey);
    return kind != nullptr && kind->asString() != nullptr && value != nullptr && value->asObject() != nullptr;
}

// Steps after the key set of the envelope: shapes, then the binding's key
// sets, then the payload's.
Result<void, HelperWireDecodeError> checkTaggedKeys(const json::Value& document) {
    const json::Value* binding = document.find(bindingKey);
    const json::Value* payload = document.find(payloadKey);
    // Both shapes are judged before either key set, so a numeric payload kind is reported as
    // `invalidPayload` even when the binding also has an extra key. The dereferences below rely on
    // this line.
    if (!isTaggedShape(binding) || !isTaggedShape(payload)) return fail(Error::invalidPayload);

    if (!hasExactKeys(*binding->asObject(), taggedKeys)) return fail(Error::unknownField);
    // The kind's text selects the expected keys of the value. An empty result means that no
    // binding kind has that exact text: `snapshot_bound_session` in lower case ends as
    // `unknownBindingTag`.
    const auto bindingKeys = HelperWireBinding::valueKeys(*binding->find(wire::kindKey)->asString());
    if (!bindingKeys) return fail(Error::unknownBindingTag);
    if (!hasExactKeys(*binding->find(wire::valueKey)->asObject(), *bindingKeys)) return fail(Error::unknownField);

    if (!hasExactKeys(*payload->asObject(), taggedKeys)) return fail(Error::unknownField);
    const auto payloadKeys = HelperWirePayload::valueKeys(*payload->find(wire::kindKey)->asString());
    if (!payloadKeys) return fail(Error::unknownPayloadTag);
    if (!hasExactKeys(*payload->find(wire::valueKey)->asObject(), *payloadKeys)) return fail(Error::unknownField);
    return {};
}

}  // namespace

// Both construction paths end here, and the first failing step decides the error, so reordering
// the lines changes what callers see for a request with several faults.
Result<HelperWireRequest, HelperWireProtocolError> HelperWireRequest::validated(HelperWireRequest request) {
    if (!HelperWireProtocol::isProtocol(request.wireFamily_, request.majorVersion_)) return fail(Error::unsupportedProtocol);
    if (!isSafeToken(request.requestID_)) return fail(Error::missingRequestIdentity);
    if (!isSafeToken(request.idempotencyKey_)) return fail(Error::missingRequestIdentity);
    if (!request.binding_.isValid()) return fail(Error::invalidBinding);
    // Runs before the payload's own rules, so a well-formed STOP_ROUTING_SESSION payload under a
    // VERIFY transition is reported as a mismatch.
    if (request.payload_.transition() != request.transition_) return fail(Error::transitionPayloadMismatch);
    if (!request.payload_.isValid()) return fail(Error::invalidPayload);
    // Compares kinds only, for example `beginSession` with a `preSnapshotSession` binding; the
    // next line compares contents. Both give the same error, so a caller cannot tell which one
    // refused.
    if (request.binding_.kind() != pairedBindingKind(request.transition_)) return fail(Error::bindingPayloadMismatch);
    if (!request.payload_.matches(request.binding_)) return fail(Error::bindingPayloadMismatch);
    return request;
}

Result<HelperWireRequest, HelperWireProtocolError> HelperWireRequest::make(std::string requestID,
                                                                           std::string idempotencyKey,
                                                                           HelperWireBinding binding,
                                                                           HelperTransition transition,
                                                                           HelperWirePayload payload) {
    // The family and major version come from the constants, so `unsupportedProtocol` can arise
    // only from decoded bytes.
    return validated(HelperWireRequest(std::string(protocolFamily), protocolMajor, std::move(requestID),
                                       std::move(idempotencyKey), std::move(binding), transition, std::move(payload)));
}

Result<HelperWireRequest, HelperWireDecodeError> HelperWireRequest::decodeStrict(std::string_view bytes) {
    VESK_TRY(json::Value document, wire::readObject(bytes));
    // Comes before any look at the members, so an eighth key is reported as `unknownField` even if
    // the binding is not an object.
    if (!hasExactKeys(*document.asObject(), envelopeKeys)) return fail(Error::unknownField);
    VESK_TRY_VOID(checkTaggedKeys(document));

    // Decoded from the parsed tree in declaration order; the family and major
    // version are kept as read, so the validation refuses a foreign protocol.
    VESK_TRY(std::string wireFamily, member<std::string>(document, wireFamilyKey));
    // A version written as text, or one beyond 64 bits, fails here as a decoding error, whereas 2
    // decodes normally and is refused later as `unsupportedProtocol`.
    VESK_TRY(std::int64_t majorVersion, member<std::int64_t>(document, majorVersionKey));
    VESK_TRY(std::string requestID, member<std::string>(document, requestIDKey));
    VESK_TRY(std::string idempotencyKey, member<std::string>(document, idempotencyKeyKey));
    const json::PathNode bindingNode{nullptr, bindingKey, 0, false};
    // Not read through `member`, because the binding's decoder reports its own narrower error
    // type, which has to be widened. The payload below is handled the same way.
    auto binding = HelperWireBinding::decode(*document.find(bindingKey), &bindingNode);
    if (!binding) return fail(widened(std::move(binding).error()));
    VESK_TRY(HelperTransition transition, member<HelperTransition>(document, transitionKey));
    const json::PathNode payloadNode{nullptr, payloadKey, 0, false};
    auto payload = HelperWirePayload::decode(*document.find(payloadKey), &payloadNode);
    if (!payload) return fail(widened(std::move(payload).error()));

    auto request = validated(HelperWireRequest(std::move(wireFamily), majorVersion, std::move(requestID),
                                               std::move(idempotencyKey), std::move(binding).value(), transition,
                                               std::move(payload).value()));
    if (!request) return fail(request.error());
    return std::move(request).value();
}

Result<HelperWireRequest, HelperWireDecodeError> HelperWireRequest::decodeStrict(std::span<const std::uint8_t> bytes) {
    // Views the same bytes as characters without copying them; the text overload does all the
    // checking.
    return decodeStrict(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::string, json::EncodeError> HelperWireRequest::encoded() const {
    const json::Form& form = json::standardForm;
    const json::PathNode bindingNode{nullptr, bindingKey, 0, false};
    const json::PathNode payloadNode{nullptr, payloadKey, 0, false};
    VESK_TRY(json::Value binding, json::Coder<HelperWireBinding>::encode(binding_, form, &bindingNode));
    VESK_TRY(json::Value payload, json::Coder<HelperWirePayload>::encode(payload_, form, &payloadNode));
    // The order of this list is the order of the keys in the output, which the tests pin by
    // comparing the start of the text.
    const json::Object document{
        {std::string(wireFamilyKey), json::Value(wireFamily_)},
        {std::string(majorVersionKey), json::Value(majorVersion_)},
        {std::string(requestIDKey), json::Value(requestID_)},
        {std::string(idempotencyKeyKey), json::Value(idempotencyKey_)},
        {std::string(bindingKey), std::move(binding)},
        {std::string(transitionKey), json::Value(std::string(rawValue(transition_)))},
        {std::string(payloadKey), std::move(payload)},
    };
    return wire::writeReadable(json::Value(document));
}

}  // namespace vesk

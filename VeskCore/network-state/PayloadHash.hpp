#pragma once
// The stable hash of a self-sealing record over its JSON without the seal's
// key: the hash is taken over a payload that lacks the field, not over the
// record with the field set empty (the other sealing style, which gives a
// different hash).

#include <string>
#include <string_view>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {

template <class T>
struct PayloadWithoutKey {
    const T* record;
    std::string_view key;
};

namespace json {

template <class T>
struct Coder<PayloadWithoutKey<T>> {
    static Result<Value, EncodeError> encode(const PayloadWithoutKey<T>& payload, const Form& form, const PathNode* path) {
        VESK_TRY(Value whole, Coder<T>::encode(*payload.record, form, path));
        std::erase_if(*whole.asObject(), [&](const auto& member) { return member.first == payload.key; });
        return whole;
    }
};

}  // namespace json

template <class T>
Result<std::string, json::EncodeError> payloadHashWithout(const T& record, std::string_view sealKey) {
    return StableHash::hash(PayloadWithoutKey<T>{&record, sealKey});
}

}  // namespace vesk

#pragma once
// The two ways a record seals itself with its stable hash. They give
// different hashes and are not interchangeable: each record keeps the one its
// readers recompute.
//
// - With the seal's field present and empty while hashing (the pf runtime
//   proof, the collector contract).
// - Over a payload of the other fields, written without the seal's key (the
//   state manager evaluation, the observed-state adapter output).

#include <string>
#include <string_view>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {

template <class T>
Result<std::string, json::EncodeError> hashWithEmptySeal(T record, std::string T::*seal) {
    record.*seal = std::string();
    return StableHash::hash(record);
}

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
Result<std::string, json::EncodeError> hashWithoutSeal(const T& record, std::string_view sealKey) {
    return StableHash::hash(PayloadWithoutKey<T>{&record, sealKey});
}

// Whether a recomputed seal equals the stored one; a hashing failure never does.
inline bool sealMatches(const Result<std::string, json::EncodeError>& recomputed, const std::string& seal) {
    return recomputed.ok() && recomputed.value() == seal;
}

}  // namespace vesk

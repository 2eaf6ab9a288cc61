/*
 * Encodes request fields to JSON and decodes response bytes, unwrapping each result with value()
 * and returning no error, so it suits only input expected to succeed.
 */
#pragma once
// Test-only: requests as the controller sends them, and decoded responses.

#include <string>

#include "VeskCore/contract/OperatorHelperRequest.hpp"
#include "VeskCore/contract/OperatorHelperResponse.hpp"
#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/Codec.hpp"

namespace vesk::testing {

inline std::string requestJSON(OperatorHelperRequest::Fields fields) {
    return json::encode(OperatorHelperRequest::make(std::move(fields)).value()).value();
}

// Sets just these three fields; a caller adds whatever else its operation needs before passing
// them to requestJSON.
inline OperatorHelperRequest::Fields requestFields(OperatorHelperOperation operation, std::string requestID = "r-1") {
    OperatorHelperRequest::Fields fields;
    fields.requestID = std::move(requestID);
    fields.operation = operation;
    fields.divezeravaInstanceID = "instance-1";
    return fields;
}

inline OperatorHelperResponse decodeResponse(const Bytes& bytes) {
    return json::decode<OperatorHelperResponse>(bytes.asText()).value();
}

}  // namespace vesk::testing

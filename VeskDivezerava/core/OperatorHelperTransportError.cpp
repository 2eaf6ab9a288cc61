/*
 * Turns transport failures and undecodable replies into the texts an operator reads.
 * decodeHelperResponse parses the bytes, and on failure passes the decode error through
 * helperResponseDecodeDetail and wraps the result as an invalid response.
 */
#include "VeskDivezerava/core/OperatorHelperTransportError.hpp"

namespace vesk {

HelperFailure HelperFailure::invalidResponse(const std::string& detail) {
    return {"The privileged helper returned an invalid response (" + detail + ").",
            OperatorHelperTransportError::invalidResponse};
}

HelperFailure HelperFailure::connectionUnavailable() {
    return {"The privileged helper could not be reached.", OperatorHelperTransportError::connectionUnavailable};
}

HelperFailure HelperFailure::requestTimedOut() {
    // The 75 is plain text, while the wait itself is OperatorHelperXPCClient::requestTimeout; the
    // two must be changed together.
    return {"The privileged helper did not reply within 75 seconds. The retained session evidence remains available "
            "for export when the helper reconnects.",
            OperatorHelperTransportError::requestTimedOut};
}

std::string helperResponseDecodeDetail(const json::DecodeError& error) {
    using Kind = json::DecodeError::Kind;
    switch (error.kind) {
        case Kind::typeMismatch: return "wrong value type at '" + error.path + "'";
        case Kind::valueNotFound: return "missing value at '" + error.path + "'";
        case Kind::keyNotFound: {
            // Only the last part of the path is named: a missing 'session.profile' reads as
            // 'profile', and a path without a dot is used whole.
            const auto dot = error.path.rfind('.');
            return "missing required field '" + (dot == std::string::npos ? error.path : error.path.substr(dot + 1)) + "'";
        }
        case Kind::invalidJSON:
        case Kind::dataCorrupted: return "malformed JSON at '" + error.path + "'";
    }
    // Reached only for a kind outside the cases above.
    return "vesk::json::DecodeError";
}

OperatorHelperResult decodeHelperResponse(const Bytes& bytes) {
    auto decoded = json::decode<OperatorHelperResponse>(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), json::standardForm);
    if (!decoded) return fail(HelperFailure::invalidResponse(helperResponseDecodeDetail(decoded.error())));
    return std::move(decoded).value();
}

}  // namespace vesk

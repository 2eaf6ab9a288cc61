#pragma once
// What a request to the helper can end with besides a reply: the three
// transport failures of the channel with their operator-facing texts, or any
// other error (an encoding failure, a channel error) carried as its text.

#include <optional>
#include <string>

#include "VeskCore/contract/OperatorHelperResponse.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"

namespace vesk {

VESK_ENUM(OperatorHelperTransportError, invalidResponse, connectionUnavailable, requestTimedOut)

struct HelperFailure {
    std::string localizedDescription;
    std::optional<OperatorHelperTransportError> transport;

    // "The privileged helper returned an invalid response (" + detail + ")."
    static HelperFailure invalidResponse(const std::string& detail);
    // "The privileged helper could not be reached."
    static HelperFailure connectionUnavailable();
    // "The privileged helper did not reply within 75 seconds. ..."
    static HelperFailure requestTimedOut();
    // Any other failure, by its text.
    static HelperFailure other(std::string description) { return HelperFailure{std::move(description), std::nullopt}; }

    bool operator==(const HelperFailure&) const = default;
};

using OperatorHelperResult = Result<OperatorHelperResponse, HelperFailure>;

// The short description of a reply that failed to decode, where a path is the
// failing coding path: "wrong value type at '<path>'", "missing value at
// '<path>'", "missing required field '<key>'", "malformed JSON at '<path>'".
std::string helperResponseDecodeDetail(const json::DecodeError& error);

// Decodes reply bytes (default JSON decoding, no field screening); a failure
// is `invalidResponse` with the decode detail.
OperatorHelperResult decodeHelperResponse(const Bytes& bytes);

}  // namespace vesk

#pragma once
// The stable codes with which a signed profile, the trust manifest, the
// profile file reader and the signed catalog are refused.

#include "VeskCore/foundations/Enum.hpp"

namespace vesk {

VESK_ENUM_RAW(SignedProfilePackError,
              (inputTooLarge, "input_too_large"),
              (malformedJSON, "malformed_json"),
              (nonCanonicalJSON, "non_canonical_json"),
              (unknownOrMissingField, "unknown_or_missing_field"),
              // Kept for the stability of the code list; verification refuses an
              // unsupported schema version as invalidPolicy.
              (unsupportedSchema, "unsupported_schema"),
              (invalidSignatureEncoding, "invalid_signature_encoding"),
              (invalidPublicKey, "invalid_public_key"),
              (signatureInvalid, "signature_invalid"),
              (untrustedKey, "untrusted_key"),
              (revokedKey, "revoked_key"),
              (expired, "expired"),
              (capabilityMissing, "capability_missing"),
              (invalidPolicy, "invalid_policy"))

}  // namespace vesk

#pragma once
// The system's one strict reader of YAML and JSON documents. Profile packs,
// the profile catalog file, helper wire requests, evidence manifests and the
// release configuration all come through it: whatever an operator or a peer
// hands over becomes either a whole tree or exactly one error code, and no
// document can crash the reader, hang it or make it use memory beyond a small
// multiple of the bounded input.
//
// Refused: anchors and aliases, explicit tags, a second document, repeated
// keys and keys that are not scalars. Plain scalars "true", "false", "null",
// "Null", "NULL", "~" and signed decimal integers within 64 bits become
// booleans, null and integers; every other scalar is a string. Mapping
// entries come sorted by the canonical composition (NFC) of their keys,
// stably.
//
// A JSON text must first pass the JSON syntax check of the codec (so every
// JSON text accepted here is one the codec reads too), and is then read by the
// same YAML parser; JSON that flow YAML reads differently is refused.

#include <cstddef>
#include <string_view>

#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/policy/ProfilePackRawValue.hpp"

namespace vesk {

VESK_ENUM_RAW(ProfilePackSourceFormat, (json, "json"), (yaml, "yaml"))

VESK_ENUM_RAW(ProfilePackSourceError,
              (inputTooLarge, "input_too_large"),
              (invalidUTF8, "invalid_utf8"),
              (malformedDocument, "malformed_document"),
              (duplicateMappingKey, "duplicate_mapping_key"),
              (multipleDocuments, "multiple_documents"),
              (aliasesOrAnchorsNotAllowed, "aliases_or_anchors_not_allowed"),
              (explicitTagNotAllowed, "explicit_tag_not_allowed"),
              (mappingKeyMustBeString, "mapping_key_must_be_string"))

struct ProfilePackSourceDecoder {
    // Larger inputs are refused before any byte is looked at.
    static constexpr std::size_t maximumInputBytes = 262144;

    // Open collections deeper than this are a malformed document, so neither
    // the reader nor anything that walks its trees can run out of stack.
    static constexpr int maximumNestingDepth = 1000;

    // The document's root value (of any case), or the first rule it breaks:
    // size, then UTF-8, then the YAML text scan or the JSON syntax check, then
    // the first parser outcome in stream order, then the first conversion
    // failure in document order.
    static Result<ProfilePackRawValue, ProfilePackSourceError> decode(std::string_view bytes,
                                                                      ProfilePackSourceFormat format);
    static Result<ProfilePackRawValue, ProfilePackSourceError> decode(const Bytes& bytes,
                                                                      ProfilePackSourceFormat format) {
        return decode(bytes.asText(), format);
    }
};

}  // namespace vesk

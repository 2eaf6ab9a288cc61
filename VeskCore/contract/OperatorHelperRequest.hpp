#pragma once
// The one message the controller sends to the helper: an operation with its
// operands. A request that exists has passed validation: its protocol
// identity is the contract's, every identifier in it is a safe token, and it
// carries exactly the operands its operation needs. Both ways of obtaining
// one (`make` and decoding, strict or through the codec) validate.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VeskCore/contract/OperatorHelperXPCContract.hpp"
#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/foundations/SafeToken.hpp"

namespace vesk {

// Why a request was refused; callers show sentences of their own or the case name.
VESK_ENUM(OperatorHelperRequestError,
          invalidEncoding,          // not UTF-8, not a JSON object, or typed decoding failed
          duplicateField,           // a top-level key occurs twice
          unknownField,             // a top-level key is not a field name
          invalidProtocol,          // wrong protocol family or major version
          invalidToken,             // the request identifier or an identifier operand is not a safe token
          invalidOperationBinding)  // the operands do not match the operation

// Strict decoding fails with a request error, or with the JSON parser's own
// error for bytes that are not a JSON document.
using OperatorHelperRequestDecodeError = std::variant<OperatorHelperRequestError, json::ParseError>;

class OperatorHelperRequest {
public:
    // The request's fields in declaration order. The protocol identity
    // defaults to the contract's.
    struct Fields {
        std::string protocolFamily{OperatorHelperXPCContract::protocolFamily};
        std::int64_t majorVersion = OperatorHelperXPCContract::majorVersion;
        std::string requestID{};
        std::optional<std::string> divezeravaInstanceID{};
        OperatorHelperOperation operation = OperatorHelperOperation::preflight;
        std::optional<std::string> sessionID{};
        std::optional<std::string> profileID{};
        std::optional<std::string> interfaceName{};
        std::optional<std::string> confirmationID{};
        std::optional<std::string> exportID{};
        std::optional<std::int64_t> evidenceArchiveOffset{};
        std::optional<OperatorDiagnosticRecipeID> diagnosticRecipeID{};
        std::optional<std::vector<OperatorEvidenceOptionalMaterial>> evidenceOptionalMaterials{};
        std::optional<Bytes> profileDocumentData{};
        bool operator==(const Fields&) const = default;
    };

    // Largest signed profile document a start request may carry.
    static constexpr std::size_t maximumProfileDocumentBytes = 262144;
    // Label of requests in the messages of the top-level field guard.
    static constexpr std::string_view guardLabel = "operator helper request";

    // The validating initializer: sorts a present material list by raw text
    // (stable, duplicates kept), then validates.
    static Result<OperatorHelperRequest, OperatorHelperRequestError> make(Fields fields);

    // Decodes untrusted bytes: UTF-8, no duplicate or unknown top-level key,
    // a JSON object that decodes as a request and passes the same validation
    // as `make` (the material list keeps its decoded order).
    static Result<OperatorHelperRequest, OperatorHelperRequestDecodeError> decodeStrict(std::span<const std::uint8_t> bytes);
    static Result<OperatorHelperRequest, OperatorHelperRequestDecodeError> decodeStrict(std::string_view bytes);

    // 1 to 128 characters, each an ASCII letter or digit, ".", "_" or "-".
    static bool isSafeToken(std::string_view text) { return vesk::isSafeToken(text); }
    // A safe token that can also name a file or directory: neither "." nor "..".
    // Every identifier that becomes part of a path goes through this check.
    static bool isSafePathComponent(std::string_view text);
    // "en" followed by one or more ASCII digits.
    static bool isInterfaceName(std::string_view text);
    // 1 to 15 bytes, each an ASCII letter or digit.
    static bool isRouteInterfaceName(std::string_view text);

    const std::string& protocolFamily() const { return f_.protocolFamily; }
    std::int64_t majorVersion() const { return f_.majorVersion; }
    const std::string& requestID() const { return f_.requestID; }
    const std::optional<std::string>& divezeravaInstanceID() const { return f_.divezeravaInstanceID; }
    OperatorHelperOperation operation() const { return f_.operation; }
    const std::optional<std::string>& sessionID() const { return f_.sessionID; }
    const std::optional<std::string>& profileID() const { return f_.profileID; }
    const std::optional<std::string>& interfaceName() const { return f_.interfaceName; }
    const std::optional<std::string>& confirmationID() const { return f_.confirmationID; }
    const std::optional<std::string>& exportID() const { return f_.exportID; }
    const std::optional<std::int64_t>& evidenceArchiveOffset() const { return f_.evidenceArchiveOffset; }
    const std::optional<OperatorDiagnosticRecipeID>& diagnosticRecipeID() const { return f_.diagnosticRecipeID; }
    const std::optional<std::vector<OperatorEvidenceOptionalMaterial>>& evidenceOptionalMaterials() const {
        return f_.evidenceOptionalMaterials;
    }
    const std::optional<Bytes>& profileDocumentData() const { return f_.profileDocumentData; }

    const Fields& fields() const { return f_; }

    bool operator==(const OperatorHelperRequest&) const = default;

private:
    friend Result<OperatorHelperRequest, std::string> jsonFromFields(json::Tag<OperatorHelperRequest>, Fields&& fields);
    explicit OperatorHelperRequest(Fields fields) : f_(std::move(fields)) {}
    // Validation shared by `make` and every decoder.
    static Result<OperatorHelperRequest, OperatorHelperRequestError> validated(Fields fields);

    Fields f_;
};

// The fourteen keys, absent optionals omitted. Decoding validates as `make`
// does; a refused request is corrupted data whose message is the error's case name.
inline auto jsonFields(json::Tag<OperatorHelperRequest::Fields>) {
    using R = OperatorHelperRequest::Fields;
    using json::field;
    return json::fields(field("protocolFamily", &R::protocolFamily), field("majorVersion", &R::majorVersion),
                        field("requestID", &R::requestID), field("divezeravaInstanceID", &R::divezeravaInstanceID),
                        field("operation", &R::operation), field("sessionID", &R::sessionID),
                        field("profileID", &R::profileID), field("interfaceName", &R::interfaceName),
                        field("confirmationID", &R::confirmationID), field("exportID", &R::exportID),
                        field("evidenceArchiveOffset", &R::evidenceArchiveOffset),
                        field("diagnosticRecipeID", &R::diagnosticRecipeID),
                        field("evidenceOptionalMaterials", &R::evidenceOptionalMaterials),
                        field("profileDocumentData", &R::profileDocumentData));
}
VESK_CHECK_ALL_FIELDS(OperatorHelperRequest::Fields)
VESK_DECLARE_CODER(OperatorHelperRequest::Fields)

}  // namespace vesk

/*
 * Turns operands or raw bytes into a validated helper request. Building, strict decoding and the
 * codec all end in one validation, which checks the protocol identity first, then the identifiers,
 * then the operands against a table per operation. The first failed check decides the error, so
 * the order of the checks is part of the behaviour. Strict decoding puts its own checks on
 * encoding and keys in front, while building sorts the material list first.
 */
#include "VeskCore/contract/OperatorHelperRequest.hpp"

#include <algorithm>
#include <array>

#include "VeskCore/foundations/TopLevelJSONFieldGuard.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk {

namespace {

using Error = OperatorHelperRequestError;
using Operation = OperatorHelperOperation;

// The request's keys, read from its one field list.
bool isRequestKey(std::string_view key) {
    // Compares the key with each entry of jsonFields, so a field added there is accepted here
    // without a second list to maintain.
    return jsonFields(json::Tag<OperatorHelperRequest::Fields>{}).apply(
        [&](const auto&... f) { return ((f.key == key) || ...); });
}

bool isASCIILetterOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }

// Whether an operand must be present, must be absent, or is not checked.
enum class Need { yes, no, any };

// The rows of bindingFor fill these members by position, so a member added or moved here needs the
// same change in each row. The instance identifier is not part of the table: it may accompany any
// operation and is only checked as a token.
struct Binding {
    Need sessionID, profileID, interfaceName, confirmationID, exportID, evidenceArchiveOffset, diagnosticRecipeID,
        evidenceOptionalMaterials, profileDocumentData;
};

// The operands each operation requires or forbids. The start request's
// profile document depends on the profile and is checked separately.
Binding bindingFor(Operation operation) {
    constexpr Need Y = Need::yes, N = Need::no, A = Need::any;
    switch (operation) {
        case Operation::preflight:
        case Operation::status:
            return {N, N, N, N, N, N, N, N, N};
        case Operation::startSession:
            // The profile document is left open here because a single entry cannot express a rule
            // that depends on the profile; bindingHolds decides it.
            return {N, Y, Y, Y, N, N, N, N, A};
        case Operation::stopSession:
        case Operation::emergencyIsolation:
        case Operation::recoverControlledPath:
        case Operation::rollbackSession:
        case Operation::startBoundedCapture:
            return {Y, N, N, Y, N, N, N, N, N};
        case Operation::verifyRecovery:
            return {Y, N, N, N, N, N, N, N, N};
        case Operation::runDiagnosticRecipe:
            return {Y, N, N, N, N, N, Y, N, N};
        case Operation::exportEvidence:
            // The optional materials are the one operand that an export may carry or leave out.
            return {Y, N, N, N, Y, N, N, A, N};
        case Operation::readEvidenceArchiveChunk:
            return {Y, N, N, N, Y, Y, N, N, N};
    }
    // A value that matches no case is treated like preflight: each operand in the table is
    // forbidden.
    return {N, N, N, N, N, N, N, N, N};
}

template <class T>
bool meets(Need need, const std::optional<T>& operand) {
    switch (need) {
        case Need::yes: return operand.has_value();
        case Need::no: return !operand.has_value();
        case Need::any: return true;
    }
    return false;
}

// The table is checked first, and the later steps rely on it: they dereference operands that it
// has already shown to be present.
bool bindingHolds(const OperatorHelperRequest::Fields& f) {
    const Binding b = bindingFor(f.operation);
    if (!meets(b.sessionID, f.sessionID) || !meets(b.profileID, f.profileID) ||
        !meets(b.interfaceName, f.interfaceName) || !meets(b.confirmationID, f.confirmationID) ||
        !meets(b.exportID, f.exportID) || !meets(b.evidenceArchiveOffset, f.evidenceArchiveOffset) ||
        !meets(b.diagnosticRecipeID, f.diagnosticRecipeID) ||
        !meets(b.evidenceOptionalMaterials, f.evidenceOptionalMaterials) ||
        !meets(b.profileDocumentData, f.profileDocumentData))
        return false;

    if (f.operation == Operation::startSession) {
        if (!OperatorHelperRequest::isInterfaceName(*f.interfaceName)) return false;
        if (f.profileDocumentData && f.profileDocumentData->size() > OperatorHelperRequest::maximumProfileDocumentBytes)
            return false;
        // A built-in profile is launched without a document, every other only with its signed document.
        const bool builtIn = OperatorHelperXPCContract::isBuiltInRuntimeProfileID(*f.profileID);
        // Equality covers both bad pairings: built-in with a document (true == true) and not
        // built-in without one (false == false).
        if (builtIn == f.profileDocumentData.has_value()) return false;
    }
    // Offset 0 is allowed, and no upper bound is checked here.
    if (f.operation == Operation::readEvidenceArchiveChunk && *f.evidenceArchiveOffset < 0) return false;
    return true;
}

Result<void, Error> validate(const OperatorHelperRequest::Fields& f) {
    if (f.protocolFamily != OperatorHelperXPCContract::protocolFamily || f.majorVersion != OperatorHelperXPCContract::majorVersion)
        return fail(Error::invalidProtocol);
    if (!OperatorHelperRequest::isSafeToken(f.requestID)) return fail(Error::invalidToken);
    // Absent operands are skipped, since whether they may be absent is decided by the binding. As
    // tokens come first, a malformed operand that the operation also forbids is reported as
    // invalidToken.
    for (const auto* token : {&f.divezeravaInstanceID, &f.sessionID, &f.profileID, &f.interfaceName, &f.confirmationID,
                              &f.exportID})
        if (*token && !OperatorHelperRequest::isSafeToken(**token)) return fail(Error::invalidToken);
    if (!bindingHolds(f)) return fail(Error::invalidOperationBinding);
    return {};
}

}  // namespace

bool OperatorHelperRequest::isSafePathComponent(std::string_view text) {
    // "." and ".." are safe tokens, but as a path component they name the
    // directory itself or its parent.
    return isSafeToken(text) && text != "." && text != "..";
}

bool OperatorHelperRequest::isInterfaceName(std::string_view text) {
    // The length check also guards the digit test, because all_of is true for an empty range:
    // without it "en" alone would pass.
    return text.size() >= 3 && text.starts_with("en") && std::all_of(text.begin() + 2, text.end(), isASCIIDigit);
}

bool OperatorHelperRequest::isRouteInterfaceName(std::string_view text) {
    // Neither rule contains the other: "utun4" passes only here, while "en" with fourteen digits
    // is 16 bytes long and passes only isInterfaceName.
    return !text.empty() && text.size() <= 15 && std::all_of(text.begin(), text.end(), isASCIILetterOrDigit);
}

// The private constructor is called only after validation, and nothing in the class changes the
// fields afterwards.
Result<OperatorHelperRequest, OperatorHelperRequestError> OperatorHelperRequest::validated(Fields fields) {
    VESK_TRY_VOID(validate(fields));
    return OperatorHelperRequest(std::move(fields));
}

Result<OperatorHelperRequest, OperatorHelperRequestError> OperatorHelperRequest::make(Fields fields) {
    if (fields.evidenceOptionalMaterials) {
        // Sorts by raw text and not by enumerator order, so reordering the enum does not change
        // the request.
        std::stable_sort(fields.evidenceOptionalMaterials->begin(), fields.evidenceOptionalMaterials->end(),
                         [](OperatorEvidenceOptionalMaterial a, OperatorEvidenceOptionalMaterial b) {
                             return rawValue(a) < rawValue(b);
                         });
    }
    return validated(std::move(fields));
}

Result<OperatorHelperRequest, OperatorHelperRequestDecodeError> OperatorHelperRequest::decodeStrict(std::string_view bytes) {
    // This comes before the parser, so invalid UTF-8 is reported as invalidEncoding and not as a
    // parse error.
    if (!unicode::isValidUtf8(bytes)) return fail(Error::invalidEncoding);
    // Works on the raw bytes, so a repeated key is refused before any value is read.
    if (TopLevelJSONFieldGuard::rejectDuplicateTopLevelFields(bytes, guardLabel)) return fail(Error::duplicateField);

    auto parsed = json::parse(bytes);
    if (!parsed) return fail(std::move(parsed).error());
    const json::Value& document = *parsed;
    // The peer's parser accepts only an object or an array at the top level;
    // a bare scalar is a parse failure there, not a malformed request.
    const json::Object* object = document.asObject();
    if (object == nullptr) {
        if (document.asArray() != nullptr) return fail(Error::invalidEncoding);
        return fail(json::ParseError{"the top-level value is neither an object nor an array"});
    }
    // Checked on the parsed keys, so that a key the guard cannot decode
    // (an escape of a non-ASCII character) is still refused.
    for (const auto& member : *object)
        if (!isRequestKey(member.first))
            return fail(Error::unknownField);

    // Decodes the plain fields instead of the request type, whose codec would validate too but
    // reduce the refusal to a string. This way the caller still gets the exact error.
    auto fields = json::fromValue<Fields>(document, json::standardForm);
    if (!fields) return fail(Error::invalidEncoding);
    auto request = validated(std::move(fields).value());
    if (!request) return fail(request.error());
    return std::move(request).value();
}

Result<OperatorHelperRequest, OperatorHelperRequestDecodeError> OperatorHelperRequest::decodeStrict(
    std::span<const std::uint8_t> bytes) {
    // Views the same memory as text without copying it.
    return decodeStrict(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Lets the codec build requests through the same validation. It calls a private function, hence
// the friend declaration in the class.
Result<OperatorHelperRequest, std::string> jsonFromFields(json::Tag<OperatorHelperRequest>, OperatorHelperRequest::Fields&& fields) {
    auto request = OperatorHelperRequest::validated(std::move(fields));
    if (!request) return fail(std::string(caseName(request.error())));
    return std::move(request).value();
}

VESK_DEFINE_CODER(OperatorHelperRequest::Fields)

}  // namespace vesk

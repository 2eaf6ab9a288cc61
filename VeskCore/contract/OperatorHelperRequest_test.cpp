/*
 * Pins down what OperatorHelperRequest accepts and which error it gives when it refuses, over
 * three routes: make from a Fields aggregate, decodeStrict from bytes, and the generic
 * json::decode. Small helpers turn each outcome into a word, so the large tables can compare
 * expected and actual results as text and report a mismatch under the name of its case. The tests
 * climb from the character predicates through the order of validation to faults in the bytes
 * themselves. They share no mutable state, so they can run in any order.
 */
#include "VeskCore/contract/OperatorHelperRequest.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Error = OperatorHelperRequestError;
using Op = OperatorHelperOperation;
using Material = OperatorEvidenceOptionalMaterial;
using Fields = OperatorHelperRequest::Fields;

// The result is turned round here: nullopt means make accepted the fields, and a value is the
// error it refused them with. The built request is dropped, so what make stores has to be checked
// in tests of its own.
std::optional<Error> refusal(const Fields& fields) {
    auto result = OperatorHelperRequest::make(fields);
    if (result) return std::nullopt;
    return result.error();
}

// Acceptance gets a word of its own, so a failing row prints for instance "accepted" against
// "invalidToken" instead of an unnamed enum value.
std::string describe(const std::optional<Error>& e) { return e ? std::string(caseName(*e)) : "accepted"; }

// Gives a START_SESSION with the operands that every start in these tests needs, so a table row
// can spoil one of them and single out one rule. The document is left to the caller because it
// depends on the profile: the built-in ones are accepted without it, while org.example.lab is
// refused unless it has one.
Fields start(std::string profileID, std::optional<Bytes> document = std::nullopt) {
    // Designated initializers must follow the declaration order of Fields. Operands not named
    // here, such as sessionID, stay absent, and a start that sets sessionID is refused.
    return {.requestID = "r1",
            .operation = Op::startSession,
            .profileID = std::move(profileID),
            .interfaceName = "en7",
            .confirmationID = "c1",
            .profileDocumentData = std::move(document)};
}

// The length limit is tested on both sides: 128 characters pass and 129 do not.
TEST(OperatorHelperRequest, PredicatesAcceptExactlyTheirCharacterSets) {
    EXPECT_TRUE(OperatorHelperRequest::isSafeToken(std::string(128, 'a')));
    EXPECT_FALSE(OperatorHelperRequest::isSafeToken(std::string(129, 'a')));
    EXPECT_TRUE(OperatorHelperRequest::isSafeToken("A-z_0.9"));
    // The accented letter is two bytes above 0x7F, so this row shows that only ASCII counts. The
    // empty string is refused too, which is why an operand that is present but empty fails as a
    // token.
    for (std::string_view bad : {"", "a b", "a/b", "caf\xC3\xA9", "a:b"}) EXPECT_FALSE(OperatorHelperRequest::isSafeToken(bad)) << bad;

    // The digits are not read as a number: en007 passes with its leading zeros and stays distinct
    // from en7.
    for (std::string_view good : {"en0", "en12", "en007"}) EXPECT_TRUE(OperatorHelperRequest::isInterfaceName(good)) << good;
    // At least one digit must follow a lower-case "en" directly, and nothing but digits may come
    // after it. So "en" lacks a digit, "en0a" ends wrongly and "enx1" has a letter in between.
    for (std::string_view bad : {"en", "en0a", "eth0", "enx1", "EN0", ""})
        EXPECT_FALSE(OperatorHelperRequest::isInterfaceName(bad)) << bad;

    // A route interface may have any prefix, unlike the one above. The last name has 15
    // characters, the longest accepted length.
    for (std::string_view good : {"en0", "utun3", "bridge100", "abcdefghijklmno"})
        EXPECT_TRUE(OperatorHelperRequest::isRouteInterfaceName(good)) << good;
    // Dots and hyphens are fine in a token but not here, so passing isSafeToken does not imply
    // passing this predicate. The last name has 16 characters, one too many.
    for (std::string_view bad : {"", "en0.1", "br-0", "abcdefghijklmnop"})
        EXPECT_FALSE(OperatorHelperRequest::isRouteInterfaceName(bad)) << bad;
}

// Used in a path, "." names the current directory and ".." its parent, so either would point
// somewhere other than a child of the intended directory. Code that turns a token into a directory
// or file name therefore needs isSafePathComponent, not just isSafeToken.
TEST(OperatorHelperRequest, DotAndDotDotAreSafeTokensButNeverPathComponents) {
    for (std::string_view name : {".", ".."}) {
        EXPECT_TRUE(OperatorHelperRequest::isSafeToken(name));
        EXPECT_FALSE(OperatorHelperRequest::isSafePathComponent(name));
    }
    // Only the two exact names are special. Three dots, or a leading dot before other characters,
    // make an ordinary file name.
    EXPECT_TRUE(OperatorHelperRequest::isSafePathComponent("..."));
    EXPECT_TRUE(OperatorHelperRequest::isSafePathComponent(".hidden"));
    EXPECT_FALSE(OperatorHelperRequest::isSafePathComponent("a/b"));
    EXPECT_FALSE(OperatorHelperRequest::isSafePathComponent(""));
}

// Rows with two faults fix the order of the checks. Major version 2 with the id "bad id" gives
// invalidProtocol, so the protocol comes before tokens. A start on "en 1" is both a bad token and
// no interface, and gives invalidToken, so tokens come before the binding of operands to the
// operation. Swapping the steps would change the error a caller sees.
TEST(OperatorHelperRequest, ValidationChecksProtocolThenTokensThenBinding) {
    struct Case {
        std::string name;
        Fields fields;
        std::optional<Error> expected;
    };
    // The content of a document plays no part in make: 262144 spaces are accepted just like "{}".
    // Only its presence and size matter, and 262145 bytes are one too many.
    const Bytes document = Bytes::fromText("{}");
    // For the binding rules an operand counts as soon as it is set, whatever it holds. Offset 0 on
    // a status request, an empty document on a built-in start and an empty material list on a stop
    // are all refused, so a check that treated empty or zero as absent would break these rows.
    // Rows without protocol fields rely on the defaults of Fields being valid. Repeated materials
    // in an export are accepted.
    const std::vector<Case> cases{
        {"preflight with instance", {.requestID = "r", .divezeravaInstanceID = "inst"}, std::nullopt},
        {"preflight with session", {.requestID = "r", .sessionID = "s"}, Error::invalidOperationBinding},
        {"preflight with empty session", {.requestID = "r", .sessionID = ""}, Error::invalidToken},
        {"major version 2", {.majorVersion = 2, .requestID = "r"}, Error::invalidProtocol},
        {"major version 2, bad id", {.majorVersion = 2, .requestID = "bad id"}, Error::invalidProtocol},
        {"other family", {.protocolFamily = "vesk.operator-helper.xpc.v2", .requestID = "r"}, Error::invalidProtocol},
        {"request id 128", {.requestID = std::string(128, 'x')}, std::nullopt},
        {"request id 129", {.requestID = std::string(129, 'x')}, Error::invalidToken},
        {"request id with space", {.requestID = "a b"}, Error::invalidToken},
        {"request id with slash", {.requestID = "a/b"}, Error::invalidToken},
        {"request id non-ASCII", {.requestID = "\xC3\xA9"}, Error::invalidToken},
        {"bad instance id", {.requestID = "r", .divezeravaInstanceID = "x y"}, Error::invalidToken},
        {"status with offset", {.requestID = "r", .operation = Op::status, .evidenceArchiveOffset = 0},
         Error::invalidOperationBinding},
        {"built-in start", start("full-internet-ipv4"), std::nullopt},
        {"built-in start with empty document", start("full-internet-ipv4", Bytes{}), Error::invalidOperationBinding},
        {"signed start without document", start("org.example.lab"), Error::invalidOperationBinding},
        {"signed start with document", start("org.example.lab", document), std::nullopt},
        {"signed start with 262144 bytes", start("org.example.lab", Bytes(262144, 0x20)), std::nullopt},
        {"signed start with 262145 bytes", start("org.example.lab", Bytes(262145, 0x20)), Error::invalidOperationBinding},
        {"start on en", [] { auto f = start("first-forensic-profile"); f.interfaceName = "en"; return f; }(),
         Error::invalidOperationBinding},
        {"start on enx1", [] { auto f = start("first-forensic-profile"); f.interfaceName = "enx1"; return f; }(),
         Error::invalidOperationBinding},
        {"start on bad token", [] { auto f = start("first-forensic-profile"); f.interfaceName = "en 1"; return f; }(),
         Error::invalidToken},
        {"start without confirmation", [] { auto f = start("first-forensic-profile"); f.confirmationID.reset(); return f; }(),
         Error::invalidOperationBinding},
        {"start with session", [] { auto f = start("first-forensic-profile"); f.sessionID = "s"; return f; }(),
         Error::invalidOperationBinding},
        {"stop", {.requestID = "r", .operation = Op::stopSession, .sessionID = "s", .confirmationID = "c"}, std::nullopt},
        {"stop without session", {.requestID = "r", .operation = Op::stopSession, .confirmationID = "c"},
         Error::invalidOperationBinding},
        {"stop with empty materials",
         {.requestID = "r", .operation = Op::stopSession, .sessionID = "s", .confirmationID = "c",
          .evidenceOptionalMaterials = std::vector<Material>{}},
         Error::invalidOperationBinding},
        {"rollback", {.requestID = "r", .operation = Op::rollbackSession, .sessionID = "s", .confirmationID = "c"},
         std::nullopt},
        {"verify recovery", {.requestID = "r", .operation = Op::verifyRecovery, .sessionID = "s"}, std::nullopt},
        {"verify recovery with confirmation",
         {.requestID = "r", .operation = Op::verifyRecovery, .sessionID = "s", .confirmationID = "c"},
         Error::invalidOperationBinding},
        {"diagnostic",
         {.requestID = "r", .operation = Op::runDiagnosticRecipe, .sessionID = "s",
          .diagnosticRecipeID = OperatorDiagnosticRecipeID::runtimeTail},
         std::nullopt},
        {"diagnostic without recipe", {.requestID = "r", .operation = Op::runDiagnosticRecipe, .sessionID = "s"},
         Error::invalidOperationBinding},
        {"export without materials", {.requestID = "r", .operation = Op::exportEvidence, .sessionID = "s", .exportID = "e"},
         std::nullopt},
        {"export with duplicated materials",
         {.requestID = "r", .operation = Op::exportEvidence, .sessionID = "s", .exportID = "e",
          .evidenceOptionalMaterials = std::vector<Material>{Material::runtimeLog, Material::runtimeLog}},
         std::nullopt},
        {"export without export id", {.requestID = "r", .operation = Op::exportEvidence, .sessionID = "s"},
         Error::invalidOperationBinding},
        {"chunk at 0",
         {.requestID = "r", .operation = Op::readEvidenceArchiveChunk, .sessionID = "s", .exportID = "e",
          .evidenceArchiveOffset = 0},
         std::nullopt},
        {"chunk at -1",
         {.requestID = "r", .operation = Op::readEvidenceArchiveChunk, .sessionID = "s", .exportID = "e",
          .evidenceArchiveOffset = -1},
         Error::invalidOperationBinding},
        {"chunk without offset", {.requestID = "r", .operation = Op::readEvidenceArchiveChunk, .sessionID = "s", .exportID = "e"},
         Error::invalidOperationBinding},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the streamed name tells which one
    // failed.
    for (const auto& c : cases) EXPECT_EQ(describe(refusal(c.fields)), describe(c.expected)) << c.name;
}

// Sorting belongs to make alone. A decoded request keeps the order in which it was sent, so
// encoding it again gives the same list.
TEST(OperatorHelperRequest, MakeSortsMaterialsButDecodingKeepsTheirOrder) {
    // The materials are given in the reverse of the sorted order, otherwise the test could not
    // tell sorting from copying.
    Fields fields{.requestID = "r",
                  .operation = Op::exportEvidence,
                  .sessionID = "s",
                  .exportID = "e",
                  .evidenceOptionalMaterials = std::vector<Material>{Material::supportDiagnostics, Material::runtimeLog}};
    auto built = OperatorHelperRequest::make(fields);
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(built->evidenceOptionalMaterials(),
              (std::vector<Material>{Material::runtimeLog, Material::supportDiagnostics}));

    // These bytes carry the same operands and the same material order as the fields above, so the
    // route taken is the only difference between the two requests.
    auto decoded = OperatorHelperRequest::decodeStrict(
        R"({"protocolFamily":"vesk.operator-helper.xpc.v1","majorVersion":1,"requestID":"r","operation":"EXPORT_EVIDENCE",)"
        R"("sessionID":"s","exportID":"e","evidenceOptionalMaterials":["support_diagnostics","runtime_log"]})");
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->evidenceOptionalMaterials(),
              (std::vector<Material>{Material::supportDiagnostics, Material::runtimeLog}));
    // Equality compares the lists element by element, so two requests for the same materials in
    // another order are not equal. Code that compares a built request with a decoded one must
    // allow for this.
    EXPECT_NE(*decoded, *built);
}

// The whole text is compared, which fixes the order of the keys and the lack of spaces as well as
// the values. Absent operands such as sessionID leave no key at all, not even a null.
TEST(OperatorHelperRequest, EncodingOmitsAbsentOperandsAndStrictDecodingRestoresAnEqualRequest) {
    // The document is opaque bytes, neither UTF-8 text nor JSON. Base64 cuts 00 FF 7B into the
    // six-bit groups 0, 15, 61 and 59, which are written A, P, 9 and 7, with no padding for three
    // bytes.
    auto request = OperatorHelperRequest::make(start("org.example.lab", Bytes{0x00, 0xFF, 0x7B}));
    ASSERT_TRUE(request.ok());
    const std::string text = *json::encode(*request);
    EXPECT_EQ(text,
              R"({"protocolFamily":"vesk.operator-helper.xpc.v1","majorVersion":1,"requestID":"r1",)"
              R"("operation":"START_SESSION","profileID":"org.example.lab","interfaceName":"en7","confirmationID":"c1",)"
              R"("profileDocumentData":"AP97"})");
    auto back = OperatorHelperRequest::decodeStrict(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, *request);
    // The generic codec path validates too.
    auto generic = json::decode<OperatorHelperRequest>(text);
    ASSERT_TRUE(generic.ok());
    EXPECT_EQ(*generic, *request);
}

// Strict decoding fails either with a contract error or with an error of the JSON parser, held in
// one variant. Contract errors are reported by name, while parser errors are folded into one word
// so that the table does not depend on their details.
std::string strictOutcome(std::string_view bytes) {
    auto result = OperatorHelperRequest::decodeStrict(bytes);
    if (result) return "accepted";
    // get_if gives a null pointer when the variant holds the other alternative, so the dereference
    // happens only for a contract error.
    if (const auto* error = std::get_if<OperatorHelperRequestError>(&result.error())) return std::string(caseName(*error));
    return "parser error";
}

// Rows with several faults show the order of the stages. UTF-8 comes first: a repeated key
// together with the byte FF gives invalidEncoding. Repeated keys come next, even before the text
// is known to be JSON, as the unclosed object shows. Unknown keys follow, ahead of typed decoding:
// "debug" is reported although "preflight" is no valid operation. Protocol, token and binding
// checks run last, in the same order as for make.
TEST(OperatorHelperRequest, StrictDecodingRefusesEachFaultWithItsError) {
    // A fragment without braces, so each row can add its own keys after a comma or leave the
    // object open. Rows that need a wrong version spell out the identity themselves.
    const std::string identity = R"("protocolFamily":"vesk.operator-helper.xpc.v1","majorVersion":1)";
    struct Case {
        std::string name;
        std::string bytes;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"preflight", "{" + identity + R"(,"requestID":"r","operation":"PREFLIGHT"})", "accepted"},
        {"null optional counts as absent", "{" + identity + R"(,"requestID":"r","operation":"PREFLIGHT","sessionID":null})",
         "accepted"},
        {"invalid UTF-8", "{" + identity + ",\"requestID\":\"r\xFF\",\"operation\":\"PREFLIGHT\"}", "invalidEncoding"},
        {"duplicate key", "{" + identity + R"(,"requestID":"r","requestID":"r","operation":"PREFLIGHT"})", "duplicateField"},
        {"duplicate key written with an escape",
         "{" + identity + R"(,"requestID":"r","request\u0049D":"r","operation":"PREFLIGHT"})", "duplicateField"},
        {"duplicate even when not JSON", R"({"a":1,"a":2)", "duplicateField"},
        {"unknown key", "{" + identity + R"(,"requestID":"r","operation":"PREFLIGHT","debug":true})", "unknownField"},
        {"unknown non-ASCII escaped key",
         "{" + identity + R"(,"requestID":"r","operation":"PREFLIGHT","op\u00e9ration":1})", "unknownField"},
        {"top-level list", "[1,2]", "invalidEncoding"},
        {"list of objects with repeated keys", R"([{"a":1,"a":2}])", "invalidEncoding"},
        {"unknown key comes before typed decoding", R"({"operation":"preflight","debug":1})", "unknownField"},
        {"duplicate comes before everything after UTF-8", "{\"a\":1,\"a\":2,\"x\":\"\xFF\"}", "invalidEncoding"},
        {"top-level scalar", "\"PREFLIGHT\"", "parser error"},
        {"not JSON", "{" + identity, "parser error"},
        {"empty", "", "parser error"},
        {"lower-case operation", "{" + identity + R"(,"requestID":"r","operation":"preflight"})", "invalidEncoding"},
        {"missing request id", "{" + identity + R"(,"operation":"PREFLIGHT"})", "invalidEncoding"},
        {"null request id", "{" + identity + R"(,"requestID":null,"operation":"PREFLIGHT"})", "invalidEncoding"},
        {"version as text", R"({"protocolFamily":"vesk.operator-helper.xpc.v1","majorVersion":"1","requestID":"r","operation":"PREFLIGHT"})",
         "invalidEncoding"},
        {"bad base64", "{" + identity + R"(,"requestID":"r","operation":"START_SESSION","profileID":"p","interfaceName":"en7","confirmationID":"c","profileDocumentData":"@@"})",
         "invalidEncoding"},
        {"unknown material", "{" + identity + R"(,"requestID":"r","operation":"EXPORT_EVIDENCE","sessionID":"s","exportID":"e","evidenceOptionalMaterials":["pcap"]})",
         "invalidEncoding"},
        {"nested duplicate", "{" + identity + R"(,"requestID":{"a":1,"a":2},"operation":"PREFLIGHT"})", "invalidEncoding"},
        {"wrong major version", R"({"protocolFamily":"vesk.operator-helper.xpc.v1","majorVersion":2,"requestID":"r r","operation":"PREFLIGHT"})",
         "invalidProtocol"},
        {"unsafe token", "{" + identity + R"(,"requestID":"r/1","operation":"PREFLIGHT"})", "invalidToken"},
        {"stop without session", "{" + identity + R"(,"requestID":"r","operation":"STOP_SESSION","confirmationID":"c"})",
         "invalidOperationBinding"},
        {"built-in start with document", "{" + identity + R"(,"requestID":"r","operation":"START_SESSION","profileID":"first-forensic-profile","interfaceName":"en7","confirmationID":"c","profileDocumentData":""})",
         "invalidOperationBinding"},
    };
    for (const auto& c : cases) EXPECT_EQ(strictOutcome(c.bytes), c.expected) << c.name;
}

// The generic decoder has its own error type, so a broken contract rule arrives as dataCorrupted
// and its name survives only in the message. The request here is well-formed JSON with valid
// values, but a stop needs a session and a confirmation.
TEST(OperatorHelperRequest, GenericDecodingRefusesAnInvalidRequestAsCorruptedData) {
    auto result = json::decode<OperatorHelperRequest>(
        R"({"protocolFamily":"vesk.operator-helper.xpc.v1","majorVersion":1,"requestID":"r","operation":"STOP_SESSION"})");
    // Must be an ASSERT, since the lines below read an error that exists only when decoding
    // failed.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, json::DecodeError::Kind::dataCorrupted);
    EXPECT_EQ(result.error().message, "invalidOperationBinding");
}

}  // namespace
}  // namespace vesk

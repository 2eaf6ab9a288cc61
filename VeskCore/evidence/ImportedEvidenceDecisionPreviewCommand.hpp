#pragma once
// `evidence decision-preview`: reads one advisory classification document,
// builds its non-live decision preview and returns a result that states,
// besides the outcome, that nothing live was touched. Never fails: every
// failure is a rejected result with a two-part code and exit code 2. Exit
// code 0 means a preview was built; its disposition is in `status`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/evidence/ImportedEvidenceDecisionPreview.hpp"

namespace vesk {

VESK_ENUM_RAW(ImportedEvidenceDecisionPreviewFormat, (text, "text"), (json, "json"))

struct ImportedEvidenceDecisionPreviewCommand {
    static constexpr std::string_view schema = "vesk.evidence-advisory-preview.v1";
    static constexpr std::string_view command = "evidence.decision-preview";
    static constexpr std::string_view usage =
        "usage: evidence decision-preview --classification-json <absolute path> --format text|json\n"
        "Reads an advisory classification document and prints its non-live decision preview.\n"
        "Exit status 0 means a preview was built (its verdict is in \"status\"); 2 means the command was rejected.\n";

    using Format = ImportedEvidenceDecisionPreviewFormat;

    struct Request {
        std::string classificationPath;  // absolute, taken as given
        Format format = Format::json;

        bool operator==(const Request&) const = default;
    };

    struct Error {
        std::string errorClass;  // "invocation", "source", "preview" or "internal"
        std::string code;

        bool operator==(const Error&) const = default;
    };

    // What every run leaves as it was.
    struct Scope {
        std::string activeSession = "unchanged";
        std::string helper = "not_invoked";
        std::string network = "not_used";

        bool operator==(const Scope&) const = default;
    };

    struct Result {
        std::string schema{ImportedEvidenceDecisionPreviewCommand::schema};
        std::string command{ImportedEvidenceDecisionPreviewCommand::command};
        bool ok = false;
        std::string status = "rejected";  // the disposition on success
        Format format = Format::json;
        std::optional<ImportedEvidenceDecisionPreview> preview;  // exactly on success
        Scope scope;
        std::optional<Error> error;  // exactly on failure

        std::int32_t exitCode() const { return ok ? 0 : 2; }

        bool operator==(const Result&) const = default;
    };

    // The request, or nothing when the arguments (without the program's own
    // name) are not exactly the six-word form.
    static std::optional<Request> parse(const std::vector<std::string>& arguments);

    static Result execute(const std::vector<std::string>& arguments, FileCalls& calls = systemFileCalls());

    // JSON (sorted keys, compact, no final line feed) for the json format,
    // the Russian text form otherwise. Only the JSON form can fail.
    static ::vesk::Result<std::string, json::EncodeError> render(const Result& result);
};

inline auto jsonFields(json::Tag<ImportedEvidenceDecisionPreviewCommand::Error>) {
    using R = ImportedEvidenceDecisionPreviewCommand::Error;
    return json::fields(json::field("class", &R::errorClass), json::field("code", &R::code));
}

inline auto jsonFields(json::Tag<ImportedEvidenceDecisionPreviewCommand::Scope>) {
    using R = ImportedEvidenceDecisionPreviewCommand::Scope;
    return json::fields(json::field("active_session", &R::activeSession), json::field("helper", &R::helper),
                        json::field("network", &R::network));
}

VESK_FIELDS(ImportedEvidenceDecisionPreviewCommand::Result, schema, command, ok, status, format, preview, scope, error)

}  // namespace vesk

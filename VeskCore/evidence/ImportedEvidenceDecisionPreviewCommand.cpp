/*
 * Runs the decision-preview command from its argument words to printable output. Parsing yields a
 * path and a format, the reader loads the classification from that path, and the builder turns it
 * into a preview. A failure at any of these steps becomes a rejected result whose code names the
 * step, so callers inspect the result and then pass it to render.
 */
#include "VeskCore/evidence/ImportedEvidenceDecisionPreviewCommand.hpp"

#include "VeskCore/evidence/ImportedEvidenceAdvisoryClassificationReader.hpp"

namespace vesk {
namespace {

using Command = ImportedEvidenceDecisionPreviewCommand;

// Sets just the format and the error. The defaults of Result supply the rest: ok is false, status
// is "rejected", preview is empty, and the exit code is therefore 2.
Command::Result rejected(Command::Format format, std::string errorClass, std::string code) {
    Command::Result result;
    result.format = format;
    result.error = Command::Error{std::move(errorClass), std::move(code)};
    return result;
}

std::string joined(const auto& values) {
    // An empty list is shown as the Russian word for "none", so the line never ends in a bare
    // label.
    if (values.empty()) return "нет";
    std::string text;
    for (const auto& value : values) {
        if (!text.empty()) text += ", ";
        text += rawValue(value);
    }
    return text;
}

std::string renderText(const Command::Result& result) {
    if (!result.preview) {
        // The fallback code covers a Result put together elsewhere with neither preview nor error;
        // execute sets one of the two.
        const std::string code = result.error ? result.error->code : "internal.unexpected";
        return "Команда отклонена: " + code + ". Действия не выполняются и не разрешаются.";
    }
    const ImportedEvidenceDecisionPreview& p = *result.preview;
    // Mode, provenance and authority are written out here and not read from the preview. They
    // repeat the defaults that makePreview leaves in place, so a change to those defaults must be
    // made here too.
    const std::string lines[] = {
        "Imported Evidence Advisory Preview",
        "Режим: imported_evidence_non_live (неживой режим)",
        "Происхождение: imported_unattested",
        "Полномочия: advisory_only",
        "Итог классификации: " + std::string(rawValue(p.disposition)),
        "Категория: " + std::string(rawValue(p.category)),
        "Целостность: " + joined(p.integrityIssues),
        "Свежесть: " + std::string(rawValue(p.freshnessStatus)),
        "Причины остановки: " + joined(p.stopConditions),
        "Рекомендации оператору: " + p.operatorGuidance,
        "Живые действия и утверждение недоступны. Этот результат не разрешает никаких действий.",
    };
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

}  // namespace

std::optional<Command::Request> Command::parse(const std::vector<std::string>& arguments) {
    // The count is checked first, which keeps the fixed indexes 0 to 5 below in range.
    if (arguments.size() != 6) return std::nullopt;
    if (arguments[0] != "evidence" || arguments[1] != "decision-preview" || arguments[2] != "--classification-json" ||
        arguments[4] != "--format")
        return std::nullopt;
    // The empty check must come before front(), which is undefined on an empty string.
    if (arguments[3].empty() || arguments[3].front() != '/') return std::nullopt;
    const auto format = enumFromRaw<Format>(arguments[5]);
    if (!format) return std::nullopt;
    return Request{arguments[3], *format};
}

Command::Result Command::execute(const std::vector<std::string>& arguments, FileCalls& calls) {
    const auto request = parse(arguments);
    // Without a parsed request no format is known, so this rejection is in JSON even if the words
    // asked for text.
    if (!request) return rejected(Format::json, "invocation", "invocation.usage");

    auto classification = ImportedEvidenceAdvisoryClassificationReader::read(request->classificationPath, calls);
    if (!classification) {
        // A reader code keeps its raw value behind the prefix, as in "source.file_missing". Any
        // other reader failure is reduced to "internal.unexpected".
        if (const auto* code = std::get_if<ImportedEvidenceAdvisoryClassificationReaderError>(&classification.error()))
            return rejected(request->format, "source", "source." + std::string(rawValue(*code)));
        return rejected(request->format, "internal", "internal.unexpected");
    }
    auto preview = ImportedEvidenceDecisionPreviewBuilder::makePreview(*classification);
    if (!preview) {
        if (std::holds_alternative<ImportedEvidenceDecisionPreviewError>(preview.error()))
            return rejected(request->format, "preview", "preview.classification_hash_mismatch");
        return rejected(request->format, "internal", "internal.unexpected");
    }
    Result result;
    // ok says that a preview was built, not that the verdict is good: an advisoryUnavailable
    // disposition also ends with exit code 0.
    result.ok = true;
    result.status = rawValue(preview->disposition);
    result.format = request->format;
    result.preview = std::move(preview).value();
    return result;
}

::vesk::Result<std::string, json::EncodeError> Command::render(const Result& result) {
    if (result.format == Format::json) return json::encode(result, json::stableForm);
    return renderText(result);
}

}  // namespace vesk

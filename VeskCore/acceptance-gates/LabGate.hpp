#pragma once
// What the lab gate evaluators share: the report form, the artifact digest
// entry, and the tests every gate applies to evidence roots, artifact lists,
// command-set references and owner approval phrases. References and roots are
// judged as text; nothing here opens a path.
//
// A lab gate report stores its schema, its blockers and its seal. Its JSON
// writes five keys in this order: "schemaVersion", "blockers",
// "decisionInputSHA256", the gate's own flag (true exactly when there are no
// blockers) and "executionAuthorizedByModel" (always false), in every
// encoding, hashed ones included. Reading takes the three stored keys
// ("decisionInputSHA256" may be absent and reads as empty) and ignores the two
// derived ones, so no document can set them.

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/EvaluationReport.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {

template <class B>
struct LabGateReport {
    using Blocker = B;
    std::string schemaVersion;
    std::vector<B> blockers;
    std::string decisionInputSHA256;  // stable hash of the judged input, or empty

    static constexpr bool executionAuthorizedByModel() { return false; }
    bool operator==(const LabGateReport&) const = default;
};

template <class B>
auto jsonFields(json::Tag<LabGateReport<B>>) {
    using R = LabGateReport<B>;
    return json::fields(json::field("schemaVersion", &R::schemaVersion), json::field("blockers", &R::blockers),
                        json::field("decisionInputSHA256", &R::decisionInputSHA256).orDefault(std::string()));
}

// A gate's report: the stored fields of LabGateReport and the name of its flag.
template <class T>
concept LabGateReportRecord = requires {
    typename T::Blocker;
    { T::flagKey } -> std::convertible_to<std::string_view>;
} && std::derived_from<T, LabGateReport<typename T::Blocker>>;

namespace json {
template <LabGateReportRecord T>
struct Coder<T> {
    using Stored = LabGateReport<typename T::Blocker>;
    static Result<Value, EncodeError> encode(const T& report, const Form& form, const PathNode* path) {
        VESK_TRY(Value value, Coder<Stored>::encode(report, form, path));
        Object& object = *value.asObject();
        object.emplace_back(std::string(T::flagKey), Value(report.blockers.empty()));
        object.emplace_back("executionAuthorizedByModel", Value(false));
        return value;
    }
    static Result<T, DecodeError> decode(const Value& value, const Form& form, const PathNode* path) {
        VESK_TRY(Stored stored, Coder<Stored>::decode(value, form, path));
        T report;
        static_cast<Stored&>(report) = std::move(stored);
        return report;
    }
};
}  // namespace json

// A gate's report: its schema, the blockers in check order and the seal of the judged input.
template <LabGateReportRecord T, class Input>
T sealedLabGateReport(std::string_view schemaVersion, std::vector<typename T::Blocker> blockers, const Input& input) {
    T sealed;
    sealed.schemaVersion = std::string(schemaVersion);
    sealed.blockers = std::move(blockers);
    sealed.decisionInputSHA256 = report::seal(input);
    return sealed;
}

// One artifact digest of a lab gate.
template <class E>
struct LabGateArtifactHash {
    E artifact{};
    std::string sha256;
    bool operator==(const LabGateArtifactHash&) const = default;
};

template <class E>
auto jsonFields(json::Tag<LabGateArtifactHash<E>>) {
    using R = LabGateArtifactHash<E>;
    return json::fields(json::field("artifact", &R::artifact), json::field("sha256", &R::sha256));
}

namespace LabGateChecks {

// A root is valid for a prefix when it begins with the prefix and goes on
// with one directory name (no "/", no ".."), holds no whitespace anywhere, and
// is neither padded nor a placeholder. The root is never opened.
bool isValidEvidenceRoot(std::string_view root, std::string_view prefix);

// A command-set reference that names a template: it holds the gate's template
// reference, or "TEMPLATE" in its upper-case form.
bool isTemplateCommandSetReference(std::string_view reference, std::string_view templateReference);

// True when the listed artifacts are every case of the enumeration once, in
// declaration order.
template <DeclaredEnum E>
bool listsEveryArtifactInOrder(const std::vector<LabGateArtifactHash<E>>& hashes) {
    constexpr auto cases = allCases<E>();
    if (hashes.size() != cases.size()) return false;
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (hashes[i].artifact != cases[i]) return false;
    return true;
}

// True when some listed digest is not 64 lower-case hex digits.
template <class E>
bool hasMalformedDigest(const std::vector<LabGateArtifactHash<E>>& hashes) {
    for (const auto& entry : hashes)
        if (!StableHash::isHexDigest(entry.sha256)) return true;
    return false;
}

// The pieces joined by single spaces.
std::string joinPhrase(const std::vector<std::string>& pieces);

// An approval phrase binds its fields when each required part is a usable
// reference contained in the phrase (checked in order, the first failure
// deciding), and the phrase then equals the expected one exactly. A blank
// bound field therefore fails even when the phrase equals the expected phrase
// built from it.
bool phraseBindsRequiredParts(std::string_view phrase, const std::vector<std::string_view>& requiredParts,
                              std::string_view expectedPhrase);

}  // namespace LabGateChecks

}  // namespace vesk

// Any bytes: the guard never crashes. Text that the JSON parser accepts and
// whose root is an object: the guard's top-level keys are the parser's keys in
// order, except keys the guard skips because they hold a "\u" escape of U+0080
// or above. Such a key decodes to text with a non-ASCII byte, so the guard's
// keys must be a subsequence of the parser's keys in which every skipped key
// holds a non-ASCII byte; when the text holds no "\u" at all, nothing may be
// skipped.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/foundations/TopLevelJSONFieldGuard.hpp"

namespace {

namespace guard = vesk::TopLevelJSONFieldGuard;

bool holdsNonAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return true;
    return false;
}

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::vector<std::string> keys = guard::topLevelFieldNames(text);
    const auto duplicates = guard::rejectDuplicateTopLevelFields(text, "fuzz");
    (void)guard::rejectUnexpectedTopLevelFields(text, {"a", "operation"}, "fuzz");
    (void)guard::rejectUnknownTopLevelFields(text, {"a", "", "operation"}, "fuzz");
    (void)guard::rejectForbiddenFieldNames(text, {"debug", "a"}, "fuzz");
    for (const std::string& key : keys) require(guard::containsTopLevelField(key, text) && guard::containsField(key, text));

    auto parsed = vesk::json::parse(text);
    if (!parsed.ok()) return 0;
    const vesk::json::Object* root = parsed->asObject();
    if (root == nullptr) {
        // Keys of a non-object root stand at depth 2 or deeper.
        require(keys.empty());
        return 0;
    }

    const bool mayHoldSkippedKeys = text.find("\\u") != std::string_view::npos;
    std::size_t next = 0;
    bool repeated = false;
    for (std::size_t i = 0; i < root->size(); ++i) {
        const std::string& parserKey = (*root)[i].first;
        for (std::size_t j = 0; j < i && !repeated; ++j) repeated = (*root)[j].first == parserKey;
        if (next < keys.size() && keys[next] == parserKey) {
            ++next;
            continue;
        }
        require(mayHoldSkippedKeys && holdsNonAscii(parserKey));
    }
    require(next == keys.size());
    // Every key the guard keeps is found; the duplicate check reports only
    // documents in which the parser also saw a key twice.
    if (duplicates) require(repeated);
    if (!mayHoldSkippedKeys) require(duplicates.has_value() == repeated);
    return 0;
}

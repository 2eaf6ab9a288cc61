#pragma once
// Screens raw JSON text for faults that a typed decoder cannot see: a key that
// occurs twice (the decoder keeps one value silently) and keys the record does
// not declare (the decoder ignores them). It does not parse JSON: it scans the
// UTF-8 bytes, tracking string state and bracket depth, and takes as a
// top-level key every string that opens at depth 1 and is followed, after
// optional whitespace, by a colon. Keys whose escapes cannot be decoded (an
// unknown escape, a "\u" escape of U+0080 or above) are skipped silently;
// deciding that the text is valid JSON is left to the decoder that runs after.
//
// Each rejection returns no value when the text passes and a one-line message
// naming the offending keys when it does not; the label names the kind of
// document in the message.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::TopLevelJSONFieldGuard {

// Names each top-level key that occurs more than once, once, in the order of
// its second occurrence: "duplicate top-level <label> fields: a, b".
std::optional<std::string> rejectDuplicateTopLevelFields(std::string_view text, std::string_view label);

// Names every top-level key outside `allowedFields`, once per occurrence:
// "unexpected top-level <label> fields: x, x".
std::optional<std::string> rejectUnexpectedTopLevelFields(std::string_view text, const std::set<std::string>& allowedFields,
                                                          std::string_view label);

// Names, in the list's order, every listed name that occurs as a top-level key:
// "unknown top-level <label> fields: b, a".
std::optional<std::string> rejectUnknownTopLevelFields(std::string_view text, const std::vector<std::string>& blockedFields,
                                                       std::string_view label);

// Names, in the list's order, every listed name that occurs as a key at any
// depth: "forbidden <label> field names: debug".
std::optional<std::string> rejectForbiddenFieldNames(std::string_view text, const std::vector<std::string>& blockedFields,
                                                     std::string_view label);

// True when `name` occurs as a key at any depth.
bool containsField(std::string_view name, std::string_view text);

// True when `name` occurs as a top-level key.
bool containsTopLevelField(std::string_view name, std::string_view text);

// The decodable top-level keys in document order, repeats included.
std::vector<std::string> topLevelFieldNames(std::string_view text);

}  // namespace vesk::TopLevelJSONFieldGuard

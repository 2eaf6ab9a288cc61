#pragma once
// Test support: the JSON text of a record with one member replaced, set to
// null or removed, addressed by its key path, so a test can show which key a
// failed read names.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Json.hpp"

namespace vesk::testing {

// `text` with the member at `path` (object keys, outermost first) set to
// `replacement`, or removed when there is none. The path must exist up to its
// last key; the last key is added when missing.
inline std::string editedJSON(const std::string& text, const std::vector<std::string>& path,
                              std::optional<json::Value> replacement) {
    auto tree = json::parse(text);
    EXPECT_TRUE(tree.ok()) << text;
    if (!tree.ok()) return text;
    json::Value* node = &tree.value();
    for (std::size_t depth = 0; depth < path.size(); ++depth) {
        json::Object* object = node->asObject();
        EXPECT_NE(object, nullptr) << path[depth];
        if (object == nullptr) return text;
        auto member = std::find_if(object->begin(), object->end(), [&](const auto& m) { return m.first == path[depth]; });
        if (depth + 1 < path.size()) {
            EXPECT_NE(member, object->end()) << path[depth];
            if (member == object->end()) return text;
            node = &member->second;
        } else if (!replacement) {
            if (member != object->end()) object->erase(member);
        } else if (member != object->end()) {
            member->second = std::move(*replacement);
        } else {
            object->emplace_back(path[depth], std::move(*replacement));
        }
    }
    return json::write(tree.value(), json::WriteOptions{false, false});
}

}  // namespace vesk::testing

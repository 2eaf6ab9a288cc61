#pragma once
// A code requirement string parsed into its clauses: the conjunction, joined
// by "and", of anchor, identifier and certificate clauses. Anything else
// (alternatives, negation, parentheses, other clause kinds) does not parse,
// and a requirement that does not parse is never satisfied.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"

namespace vesk {

VESK_ENUM_RAW(CodeRequirementError,
              (empty, "empty_requirement"),
              (unterminatedString, "unterminated_string"),
              (unexpectedToken, "unexpected_token"),
              (unsupportedClause, "unsupported_clause"))

struct CodeRequirement {
    // `anchor apple` or `anchor apple generic`.
    struct Anchor {
        bool generic = false;
        bool operator==(const Anchor&) const = default;
    };
    // `identifier "com.example.app"`.
    struct Identifier {
        std::string value;
        bool operator==(const Identifier&) const = default;
    };
    // `certificate <slot>[<key>] exists` or `certificate <slot>[<key>] = "value"`;
    // the slot is leaf, root, anchor or a position number.
    struct Certificate {
        std::string slot;
        std::string key;
        std::optional<std::string> equals;
        bool operator==(const Certificate&) const = default;
    };
    using Clause = std::variant<Anchor, Identifier, Certificate>;

    std::vector<Clause> clauses;

    static Result<CodeRequirement, CodeRequirementError> parse(std::string_view text);
    // The identifier the requirement names, when exactly one identifier clause is present.
    std::optional<std::string> identifier() const;

    bool operator==(const CodeRequirement&) const = default;
};

}  // namespace vesk

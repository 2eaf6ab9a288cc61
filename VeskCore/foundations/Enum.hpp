#pragma once
// Enumerations declare their cases and raw values once, with VESK_ENUM or
// VESK_ENUM_RAW; conversions to and from text and the list of all cases come
// from that one declaration.
//
//   VESK_ENUM(AuditEventType, sessionStarted, profileSelected)      raw value = case name
//   VESK_ENUM_RAW(Operation, (preflight, "PREFLIGHT"), (stop, "STOP_SESSION"))

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "VeskCore/foundations/Preprocessor.hpp"

namespace vesk {

template <class E>
struct EnumTag {};

template <class E>
struct EnumCase {
    E value;
    std::string_view name;  // the case name as written in the code
    std::string_view raw;   // the stable text that travels in JSON, logs and reports
};

// An enumeration declared with VESK_ENUM or VESK_ENUM_RAW.
template <class E>
concept DeclaredEnum = requires { enumCases(EnumTag<E>{}); };

template <DeclaredEnum E>
inline constexpr auto enumTable = enumCases(EnumTag<E>{});

// The raw value of a case.
template <DeclaredEnum E>
constexpr std::string_view rawValue(E value) {
    for (const auto& entry : enumTable<E>)
        if (entry.value == value) return entry.raw;
    return {};
}

// The case name of a case (for enumerations whose callers show the case name).
template <DeclaredEnum E>
constexpr std::string_view caseName(E value) {
    for (const auto& entry : enumTable<E>)
        if (entry.value == value) return entry.name;
    return {};
}

// The case whose raw value is exactly `raw` (case-sensitive), or none.
template <DeclaredEnum E>
constexpr std::optional<E> enumFromRaw(std::string_view raw) {
    for (const auto& entry : enumTable<E>)
        if (entry.raw == raw) return entry.value;
    return std::nullopt;
}

// Every case in declaration order.
template <DeclaredEnum E>
constexpr auto allCases() {
    std::array<E, enumTable<E>.size()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = enumTable<E>[i].value;
    return cases;
}

}  // namespace vesk

#define VESK_ENUM_NAMED_CASE_(E, c) ::vesk::EnumCase<E>{E::c, #c, #c}
#define VESK_ENUM_CASE_ID_(E, pair) VESK_PP_FIRST_ pair
#define VESK_ENUM_RAW_CASE_(E, pair) ::vesk::EnumCase<E>{E::VESK_PP_FIRST_ pair, VESK_PP_STRINGIFY_(VESK_PP_FIRST_ pair), VESK_PP_SECOND_ pair}
#define VESK_ENUM_PLAIN_ID_(E, c) c

#define VESK_ENUM(Name, ...)                                                         \
    enum class Name { VESK_PP_FOR_EACH_(VESK_ENUM_PLAIN_ID_, Name, __VA_ARGS__) };   \
    [[maybe_unused]] constexpr auto enumCases(::vesk::EnumTag<Name>) {               \
        return std::array{VESK_PP_FOR_EACH_(VESK_ENUM_NAMED_CASE_, Name, __VA_ARGS__)}; \
    }

#define VESK_ENUM_RAW(Name, ...)                                                     \
    enum class Name { VESK_PP_FOR_EACH_(VESK_ENUM_CASE_ID_, Name, __VA_ARGS__) };    \
    [[maybe_unused]] constexpr auto enumCases(::vesk::EnumTag<Name>) {               \
        return std::array{VESK_PP_FOR_EACH_(VESK_ENUM_RAW_CASE_, Name, __VA_ARGS__)}; \
    }

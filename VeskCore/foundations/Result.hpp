#pragma once
// Failures are values: a function that can fail returns Result<T, E>, holding
// either the value or a typed error. Exceptions never cross module boundaries.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vesk {

// The error side of a Result, before it is bound to a value type.
template <class E>
struct Failure {
    E error;
};

// `return fail(SomeError::code);` converts to any Result<T, SomeError>.
template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
    return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

namespace detail {
[[noreturn]] inline void resultMisuse(const char* what) {
    std::fprintf(stderr, "vesk::Result misuse: %s\n", what);
    std::abort();
}
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Result {
public:
    using Value = T;
    using Error = E;

    Result(const T& value) : storage_(std::in_place_index<0>, value) {}
    Result(T&& value) : storage_(std::in_place_index<0>, std::move(value)) {}
    template <class U>
        requires std::is_constructible_v<E, U&&>
    Result(Failure<U>&& failure) : storage_(std::in_place_index<1>, E(std::move(failure.error))) {}
    template <class U>
        requires std::is_constructible_v<E, const U&>
    Result(const Failure<U>& failure) : storage_(std::in_place_index<1>, E(failure.error)) {}

    bool ok() const { return storage_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { check(true); return std::get<0>(storage_); }
    const T& value() const& { check(true); return std::get<0>(storage_); }
    T&& value() && { check(true); return std::get<0>(std::move(storage_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & { check(false); return std::get<1>(storage_); }
    const E& error() const& { check(false); return std::get<1>(storage_); }
    E&& error() && { check(false); return std::get<1>(std::move(storage_)); }

    // The value, or `fallback` when this holds an error.
    T valueOr(T fallback) const& { return ok() ? std::get<0>(storage_) : std::move(fallback); }

    bool operator==(const Result&) const = default;

private:
    void check(bool wantValue) const {
        if (ok() != wantValue) detail::resultMisuse(wantValue ? "value() on an error" : "error() on a value");
    }
    std::variant<T, E> storage_;
};

// A fallible operation with nothing to return.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using Value = void;
    using Error = E;

    Result() = default;
    template <class U>
        requires std::is_constructible_v<E, U&&>
    Result(Failure<U>&& failure) : error_(E(std::move(failure.error))) {}
    template <class U>
        requires std::is_constructible_v<E, const U&>
    Result(const Failure<U>& failure) : error_(E(failure.error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const E& error() const& {
        if (ok()) detail::resultMisuse("error() on a success");
        return *error_;
    }
    E&& error() && {
        if (ok()) detail::resultMisuse("error() on a success");
        return std::move(*error_);
    }

    bool operator==(const Result&) const = default;

private:
    std::optional<E> error_;
};

}  // namespace vesk

#define VESK_CONCAT_INNER_(a, b) a##b
#define VESK_CONCAT_(a, b) VESK_CONCAT_INNER_(a, b)

// Propagates a failure to the caller: `VESK_TRY(auto value, computeIt());`
// The enclosing function must return a Result whose error type accepts it.
#define VESK_TRY(declaration, expression)                                      \
    auto VESK_CONCAT_(vesk_try_, __LINE__) = (expression);                     \
    if (!VESK_CONCAT_(vesk_try_, __LINE__))                                     \
        return ::vesk::fail(std::move(VESK_CONCAT_(vesk_try_, __LINE__)).error()); \
    declaration = std::move(VESK_CONCAT_(vesk_try_, __LINE__)).value()

// The same for a Result<void, E>: `VESK_TRY_VOID(writeIt());`
#define VESK_TRY_VOID(expression)                                              \
    do {                                                                       \
        auto vesk_try_void_ = (expression);                                    \
        if (!vesk_try_void_) return ::vesk::fail(std::move(vesk_try_void_).error()); \
    } while (false)

#pragma once
// Failures are values: a function that can fail returns Result<T, E>, holding
// either the value or a typed error. Exceptions never cross module boundaries.

#include <cstdio>
#include <concepts>
#include <cstdlib>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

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

// The value or the error in one union beside a flag, rather than in a
// std::variant: every function that can fail has a Result type of its own,
// and a variant's layered bases and visitation tables, instantiated for each
// of them, cost the compilers more than the code that uses them.
template <class T, class E>
class [[nodiscard]] Result {
public:
    using Value = T;
    using Error = E;

    Result(const T& value) : ok_(true) { std::construct_at(&value_, value); }
    Result(T&& value) : ok_(true) { std::construct_at(&value_, std::move(value)); }
    template <class U>
        requires std::is_constructible_v<E, U&&>
    Result(Failure<U>&& failure) : ok_(false) {
        std::construct_at(&error_, std::move(failure.error));
    }
    template <class U>
        requires std::is_constructible_v<E, const U&>
    Result(const Failure<U>& failure) : ok_(false) {
        std::construct_at(&error_, failure.error);
    }

    Result(const Result& other)
        requires std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E>
        : ok_(other.ok_) {
        if (ok_) std::construct_at(&value_, other.value_);
        else std::construct_at(&error_, other.error_);
    }
    Result(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_constructible_v<E>)
        requires std::is_move_constructible_v<T> && std::is_move_constructible_v<E>
        : ok_(other.ok_) {
        if (ok_) std::construct_at(&value_, std::move(other.value_));
        else std::construct_at(&error_, std::move(other.error_));
    }
    // An assignment that changes sides builds the new side in a temporary
    // first, so a copy that fails leaves this Result as it was.
    Result& operator=(const Result& other)
        requires std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E> &&
                 std::is_copy_assignable_v<T> && std::is_copy_assignable_v<E>
    {
        if (this == &other) return *this;
        if (ok_ && other.ok_) value_ = other.value_;
        else if (!ok_ && !other.ok_) error_ = other.error_;
        else *this = Result(other);
        return *this;
    }
    Result& operator=(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                               std::is_nothrow_move_constructible_v<E> &&
                                               std::is_nothrow_move_assignable_v<T> &&
                                               std::is_nothrow_move_assignable_v<E>)
        requires std::is_move_constructible_v<T> && std::is_move_constructible_v<E> &&
                 std::is_move_assignable_v<T> && std::is_move_assignable_v<E>
    {
        if (this == &other) return *this;
        if (ok_ && other.ok_) {
            value_ = std::move(other.value_);
        } else if (!ok_ && !other.ok_) {
            error_ = std::move(other.error_);
        } else if (other.ok_) {
            T moved(std::move(other.value_));
            std::destroy_at(&error_);
            std::construct_at(&value_, std::move(moved));
            ok_ = true;
        } else {
            E moved(std::move(other.error_));
            std::destroy_at(&value_);
            std::construct_at(&error_, std::move(moved));
            ok_ = false;
        }
        return *this;
    }
    ~Result() {
        if (ok_) std::destroy_at(&value_);
        else std::destroy_at(&error_);
    }

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok(); }

    T& value() & { check(true); return value_; }
    const T& value() const& { check(true); return value_; }
    T&& value() && { check(true); return std::move(value_); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & { check(false); return error_; }
    const E& error() const& { check(false); return error_; }
    E&& error() && { check(false); return std::move(error_); }

    // The value, or `fallback` when this holds an error.
    T valueOr(T fallback) const& { return ok() ? value_ : std::move(fallback); }

    friend bool operator==(const Result& a, const Result& b)
        requires requires(const T& t, const E& e) {
            { t == t } -> std::convertible_to<bool>;
            { e == e } -> std::convertible_to<bool>;
        }
    {
        if (a.ok_ != b.ok_) return false;
        return a.ok_ ? bool(a.value_ == b.value_) : bool(a.error_ == b.error_);
    }

private:
    void check(bool wantValue) const {
        if (ok() != wantValue) detail::resultMisuse(wantValue ? "value() on an error" : "error() on a value");
    }
    union {
        T value_;
        E error_;
    };
    bool ok_;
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

#pragma once

#include <optional>
#include <utility>
#include <variant>

namespace vesk::dnsgate {

// Either a value or a typed error. The gate links nothing of the core library,
// so it carries this small result type of its own.
template <typename T, typename E>
class [[nodiscard]] Result {
public:
    Result(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : storage_(std::in_place_index<1>, std::move(error)) {}

    bool hasValue() const { return storage_.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    // Precondition: hasValue().
    const T& value() const& { return std::get<0>(storage_); }
    T& value() & { return std::get<0>(storage_); }
    T&& value() && { return std::get<0>(std::move(storage_)); }
    const T& operator*() const& { return std::get<0>(storage_); }
    T& operator*() & { return std::get<0>(storage_); }
    const T* operator->() const { return &std::get<0>(storage_); }
    T* operator->() { return &std::get<0>(storage_); }

    // Precondition: !hasValue().
    const E& error() const { return std::get<1>(storage_); }

private:
    std::variant<T, E> storage_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)) {}

    static Result success() { return Result(); }

    bool hasValue() const { return !error_.has_value(); }
    explicit operator bool() const { return hasValue(); }

    // Precondition: !hasValue().
    const E& error() const { return *error_; }

private:
    std::optional<E> error_;
};

}  // namespace vesk::dnsgate

#pragma once

#include <string>
#include <variant>

namespace vesk::dnsgate {

// The executable's own error: a bad command line or start-up value, a socket
// that failed, or a pfctl run that exited with a failure status.
class RuntimeError {
public:
    struct InvalidArgument { std::string message; };
    struct SocketFailure { std::string message; };
    struct PFUpdateFailure {};

    static RuntimeError invalidArgument(std::string message);
    static RuntimeError socketFailure(std::string message);
    static RuntimeError pfUpdateFailure();

    bool isInvalidArgument() const { return std::holds_alternative<InvalidArgument>(value_); }
    bool isSocketFailure() const { return std::holds_alternative<SocketFailure>(value_); }
    bool isPFUpdateFailure() const { return std::holds_alternative<PFUpdateFailure>(value_); }
    // The carried text; empty for pfUpdateFailure.
    const std::string& message() const;

    // Case name, then ("text") for the cases that carry a text, with embedded
    // double quotes and backslashes escaped by a backslash.
    std::string rendered() const;

    bool operator==(const RuntimeError&) const = default;

private:
    using Value = std::variant<InvalidArgument, SocketFailure, PFUpdateFailure>;
    explicit RuntimeError(Value value) : value_(std::move(value)) {}
    Value value_;

    friend bool operator==(const InvalidArgument& a, const InvalidArgument& b) { return a.message == b.message; }
    friend bool operator==(const SocketFailure& a, const SocketFailure& b) { return a.message == b.message; }
    friend bool operator==(const PFUpdateFailure&, const PFUpdateFailure&) { return true; }
};

}  // namespace vesk::dnsgate

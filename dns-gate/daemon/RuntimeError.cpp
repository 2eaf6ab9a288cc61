/*
 * Builds the three kinds of error and turns them back into text. Each factory wraps one
 * alternative of the variant, and the readers probe it with get_if, so their last return covers
 * the alternative that carries no text.
 */
#include "dns-gate/daemon/RuntimeError.hpp"

namespace vesk::dnsgate {

namespace {

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Static storage, so message() can return a reference to it instead of to a temporary.
const std::string kNoMessage;

}  // namespace

RuntimeError RuntimeError::invalidArgument(std::string message) {
    return RuntimeError(InvalidArgument{std::move(message)});
}

RuntimeError RuntimeError::socketFailure(std::string message) {
    return RuntimeError(SocketFailure{std::move(message)});
}

RuntimeError RuntimeError::pfUpdateFailure() { return RuntimeError(PFUpdateFailure{}); }

// A carried text is returned by reference into this error, valid no longer than the error itself.
const std::string& RuntimeError::message() const {
    if (auto* v = std::get_if<InvalidArgument>(&value_)) return v->message;
    if (auto* v = std::get_if<SocketFailure>(&value_)) return v->message;
    return kNoMessage;
}

std::string RuntimeError::rendered() const {
    if (auto* v = std::get_if<InvalidArgument>(&value_)) return "invalidArgument(" + quoted(v->message) + ")";
    if (auto* v = std::get_if<SocketFailure>(&value_)) return "socketFailure(" + quoted(v->message) + ")";
    return "pfUpdateFailure";
}

}  // namespace vesk::dnsgate

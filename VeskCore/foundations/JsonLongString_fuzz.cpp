// Long strings take their own way through the parser (lifted out before
// lexing) and the writer (sixteen characters at a time). For any bytes placed
// inside a long string token, and for the bytes as a whole document, the
// parser accepts what the underlying JSON parser alone accepts and gives the
// same string, which is written back, with and without escaped slashes, to
// text that parses to the same string.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Json.hpp"

namespace {

using namespace vesk;

void require(bool condition) {
    if (!condition) std::abort();
}

void roundTrips(const json::Value& value) {
    for (const bool escapeSlashes : {false, true}) {
        json::WriteOptions options;
        options.escapeSlashes = escapeSlashes;
        auto again = json::parse(json::write(value, options));
        require(again.ok() && *again == value);
    }
}

void compare(const std::string& text) {
    auto ours = json::parse(text);
    // The underlying parser reads a NUL byte as the end of its input; ours
    // refuses every text that holds one.
    if (text.find('\0') != std::string::npos) {
        require(!ours);
        return;
    }
    const nlohmann::json theirs = nlohmann::json::parse(text, nullptr, false);
    if (theirs.is_discarded()) {
        require(!ours);
        return;
    }
    // Only a single string in an array is compared by value; anything else
    // the bytes made of the document may meet the nesting bound.
    if (theirs.is_array() && theirs.size() == 1 && theirs[0].is_string()) {
        require(ours.ok());
        const json::Array* array = ours->asArray();
        require(array != nullptr && array->size() == 1 && (*array)[0].asString() != nullptr);
        require(*(*array)[0].asString() == theirs[0].get<std::string>());
        roundTrips(*ours);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    compare(bytes);
    // Long enough to be lifted, with the bytes starting anywhere in a word.
    compare("[\"" + std::string(1024 + size % 9, 'a') + bytes + "\"]");
    compare("[\"" + bytes + std::string(1024, 'b') + "\"]");
    return 0;
}

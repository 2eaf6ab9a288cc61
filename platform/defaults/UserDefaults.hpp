#pragma once
// The console's per-user defaults: a few Boolean, text and data values under
// string keys. Reads of a missing key, or of a key holding another kind of
// value, give nothing.

#include <optional>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Bytes.hpp"

namespace vesk {

class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    virtual std::optional<bool> boolValue(std::string_view key) const = 0;
    virtual std::optional<std::string> textValue(std::string_view key) const = 0;
    virtual std::optional<Bytes> dataValue(std::string_view key) const = 0;
    // Each write returns false when the value could not be kept.
    virtual bool setBool(std::string_view key, bool value) = 0;
    virtual bool setText(std::string_view key, std::string value) = 0;
    virtual bool setData(std::string_view key, Bytes value) = 0;
    virtual bool remove(std::string_view key) = 0;
};

}  // namespace vesk

/*
 * The setters all go through put, which replaces a key's whole record, so after setText on a key
 * that held a bool, boolValue answers nothing; put and remove both consult failWrites before they
 * touch the map.
 */
#pragma once
// Test fake of the user defaults: values in memory; writes can be made to fail.

#include "platform/defaults/UserDefaults.hpp"
#include "platform/defaults/UserDefaultsValues.hpp"

namespace vesk {

class InMemoryUserDefaults final : public UserDefaults {
public:
    std::optional<bool> boolValue(std::string_view key) const override {
        auto found = values.find(key);
        // An absent key and a key holding another kind give the same empty answer.
        return found == values.end() ? std::nullopt : found->second.boolValue;
    }
    std::optional<std::string> textValue(std::string_view key) const override {
        auto found = values.find(key);
        return found == values.end() ? std::nullopt : found->second.text;
    }
    std::optional<Bytes> dataValue(std::string_view key) const override {
        auto found = values.find(key);
        return found == values.end() ? std::nullopt : found->second.data;
    }
    bool setBool(std::string_view key, bool value) override { return put(key, {value, {}, {}}); }
    bool setText(std::string_view key, std::string value) override { return put(key, {{}, std::move(value), {}}); }
    bool setData(std::string_view key, Bytes value) override { return put(key, {{}, {}, std::move(value)}); }
    bool remove(std::string_view key) override {
        if (failWrites) return false;
        auto found = values.find(key);
        // Removing an absent key still reports success.
        if (found != values.end()) values.erase(found);
        return true;
    }

    UserDefaultsValues values;
    bool failWrites = false;

private:
    bool put(std::string_view key, UserDefaultsValue value) {
        if (failWrites) return false;
        // The key string is built only here; lookups search by the string_view itself, through the
        // map's std::less<>.
        values.insert_or_assign(std::string(key), std::move(value));
        return true;
    }
};

}  // namespace vesk

#pragma once
// The user defaults on Linux: one file, mode 0600, in a folder of the user's
// own (created 0700 when missing). The values are read once when the store is
// opened; each write replaces the whole file atomically (an exclusive 0600
// temporary file beside it, synchronised, renamed over it), so a crash leaves
// the old file or the new one. A file that cannot be read, is not the
// user's own or does not parse reads as no values.

#include <string>

#include "VeskCore/foundations/FileCalls.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/defaults/UserDefaultsValues.hpp"

namespace vesk {

class FileUserDefaults final : public UserDefaults {
public:
    // Largest defaults file read.
    static constexpr std::size_t maximumFileBytes = 1u << 20;
    static constexpr const char* fileName = "defaults.json";

    // The store in `folder` (for the console: the config home + "VESK Davurero").
    explicit FileUserDefaults(std::string folder, FileCalls& calls = systemFileCalls());

    std::optional<bool> boolValue(std::string_view key) const override;
    std::optional<std::string> textValue(std::string_view key) const override;
    std::optional<Bytes> dataValue(std::string_view key) const override;
    bool setBool(std::string_view key, bool value) override;
    bool setText(std::string_view key, std::string value) override;
    bool setData(std::string_view key, Bytes value) override;
    bool remove(std::string_view key) override;

    const std::string& folder() const { return folder_; }

private:
    const UserDefaultsValue* find(std::string_view key) const;
    // Writes `values` to the file; on success they become the store's values.
    bool replaceWith(UserDefaultsValues values);

    std::string folder_;
    FileCalls& calls_;
    UserDefaultsValues values_;
};

}  // namespace vesk

/*
 * Keeps the defaults in memory and answers reads from there; the file is read only by the
 * constructor. Each setter builds a changed copy of the values and hands it to replaceWith, which
 * writes the copy out and adopts it only once the new file is in place. A failed write therefore
 * leaves both the readable values and the return value telling the same story.
 */
#include "platform/defaults/FileUserDefaults.hpp"

#include <fcntl.h>

#include "VeskCore/foundations/OwnerOnlyFiles.hpp"
#include "VeskCore/foundations/Uuid.hpp"

namespace vesk {

FileUserDefaults::FileUserDefaults(std::string folder, FileCalls& calls) : folder_(std::move(folder)), calls_(calls) {
    const int descriptor = calls_.open(folder_, O_RDONLY | O_NOFOLLOW | O_DIRECTORY);
    // A folder that cannot be opened leaves the store empty yet usable, since replaceWith creates
    // the folder on the first write.
    if (descriptor < 0) return;
    ScopedDescriptor directory(calls_, descriptor);
    auto content = readOwnerOnlyFile(calls_, directory.get(), fileName, maximumFileBytes);
    // Two layers are tested: the read may fail, or it may succeed without giving any content.
    if (!content || !content->has_value()) return;
    const Bytes& bytes = **content;
    values_ = parseUserDefaultsFile(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The pointer leads into values_, so it must not be kept across a write, which replaces the map.
const UserDefaultsValue* FileUserDefaults::find(std::string_view key) const {
    auto found = values_.find(key);
    return found == values_.end() ? nullptr : &found->second;
}

std::optional<bool> FileUserDefaults::boolValue(std::string_view key) const {
    const auto* value = find(key);
    return value ? value->boolValue : std::nullopt;
}

std::optional<std::string> FileUserDefaults::textValue(std::string_view key) const {
    const auto* value = find(key);
    return value ? value->text : std::nullopt;
}

std::optional<Bytes> FileUserDefaults::dataValue(std::string_view key) const {
    const auto* value = find(key);
    return value ? value->data : std::nullopt;
}

bool FileUserDefaults::setBool(std::string_view key, bool value) {
    auto values = values_;
    // The whole entry is replaced, so a key that held text holds only the Boolean afterwards.
    values.insert_or_assign(std::string(key), UserDefaultsValue{value, {}, {}});
    return replaceWith(std::move(values));
}

bool FileUserDefaults::setText(std::string_view key, std::string value) {
    auto values = values_;
    values.insert_or_assign(std::string(key), UserDefaultsValue{{}, std::move(value), {}});
    return replaceWith(std::move(values));
}

bool FileUserDefaults::setData(std::string_view key, Bytes value) {
    auto values = values_;
    values.insert_or_assign(std::string(key), UserDefaultsValue{{}, {}, std::move(value)});
    return replaceWith(std::move(values));
}

bool FileUserDefaults::remove(std::string_view key) {
    auto values = values_;
    auto found = values.find(key);
    // Removing a missing key counts as success and leaves the file untouched.
    if (found == values.end()) return true;
    values.erase(found);
    return replaceWith(std::move(values));
}

bool FileUserDefaults::replaceWith(UserDefaultsValues values) {
    // The config home itself may be missing: it, and the store's folder, are made owner-only.
    if (!createDirectoryPath(calls_, folder_)) return false;
    const int descriptor = calls_.open(folder_, O_RDONLY | O_NOFOLLOW | O_DIRECTORY);
    if (descriptor < 0) return false;
    ScopedDescriptor directory(calls_, descriptor);
    // The temporary file sits in the same directory because a rename is atomic only within one
    // file system.
    auto file = TemporaryFile::create(calls_, directory.get(), std::string(".") + fileName + "." + randomUuidString());
    if (!file) return false;
    const std::string text = renderUserDefaultsFile(values);
    // The content must be synchronised before the rename, or a crash could leave the final name on
    // incomplete data.
    if (!file->writeSyncAndClose(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) return false;
    if (file->renameOnto(fileName, true) != 0) return false;
    // Synchronises the directory entry that the rename changed.
    calls_.fsync(directory.get());
    values_ = std::move(values);
    return true;
}

}  // namespace vesk

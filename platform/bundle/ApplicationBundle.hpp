#pragma once
// The console's application bundle, laid out as the desktop OS lays one out:
// "<name>.app/Contents/Info.plist" (an XML property list),
// "Contents/Resources/<resource>" and the embedded helper under
// "Contents/Library/LaunchServices". DirectoryApplicationBundle reads a
// directory of that shape; tests lay out a temporary one
// (testing/TemporaryApplicationBundle.hpp).

#include <optional>
#include <string>
#include <string_view>

#include "VeskCore/plist/PropertyList.hpp"

namespace vesk {

class ApplicationBundle {
public:
    virtual ~ApplicationBundle() = default;
    // The bundle's directory ("/Applications/VeskDivezerava.app"); for a
    // program run outside any bundle, the directory of its executable.
    virtual std::string bundlePath() const = 0;
    // The information list's top-level dictionary; nothing when it is
    // missing, unreadable or not a dictionary.
    virtual std::optional<PropertyList> infoDictionary() const = 0;
    // The path of "Contents/Resources/<name>.<extension>" when a regular file is there.
    virtual std::optional<std::string> resourcePath(std::string_view name, std::string_view extension) const = 0;
    // Whether only root could have put the bundle's code where it is (what a
    // valid code signature stands for): the bundle, its Contents folder, its
    // information list and the running executable inside it, and every folder
    // above them, root's and writable by no group or other user, none a link.
    virtual bool isSealed() const = 0;
    // Whether the file at `relativePath` inside the bundle is sealed the same
    // way (a regular file, not a link), with an execute bit when `executable`.
    virtual bool hasSealedFile(std::string_view relativePath, bool executable) const = 0;

    // The text under `key` in the information list, or nothing.
    std::optional<std::string> infoString(std::string_view key) const;
};

}  // namespace vesk

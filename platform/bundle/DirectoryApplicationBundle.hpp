#pragma once
// The application bundle read from a directory of the bundle's shape.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bundle/ApplicationBundle.hpp"

namespace vesk {

// A bundle at a directory.
class DirectoryApplicationBundle final : public ApplicationBundle {
public:
    // The information list is read up to this size.
    static constexpr std::size_t maximumInfoBytes = 1u << 20;

    // A bundle at `path`; `executable`, when given, is the program running from it.
    explicit DirectoryApplicationBundle(std::string path, std::optional<std::string> executable = std::nullopt)
        : path_(std::move(path)), executable_(std::move(executable)) {}
    // The nearest directory above the executable whose name ends in ".app"
    // (any letter case), else the executable's own directory.
    static DirectoryApplicationBundle containing(const std::string& executablePath);
    // The bundle of the running program ("/proc/self/exe").
    static DirectoryApplicationBundle main();

    std::string bundlePath() const override { return path_; }
    std::optional<PropertyList> infoDictionary() const override;
    std::optional<std::string> resourcePath(std::string_view name, std::string_view extension) const override;
    bool isSealed() const override;
    bool hasSealedFile(std::string_view relativePath, bool executable) const override;

private:
    std::string path_;
    std::optional<std::string> executable_;
};

}  // namespace vesk

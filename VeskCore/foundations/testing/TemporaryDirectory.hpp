/*
 * Ties a directory tree on disk to the life of one object: the constructor makes it and the
 * destructor deletes it. The paths it hands out are plain strings, so they can outlive the object
 * while the files they name do not.
 */
#pragma once
// Test-only: a fresh private directory that is removed with everything in it.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace vesk::testing {

class TemporaryDirectory {
public:
    TemporaryDirectory() {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp overwrites the six trailing X characters in
        // place, so the pattern must be a mutable string.
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vesk-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = pattern;
    }
    ~TemporaryDirectory() {
        // With an error code, a failed removal is not thrown out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the directory while the other object still used it.
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

    // Writes `content` to `name` inside the directory and returns its path.
    std::string write(std::string_view name, std::string_view content) const {
        const std::string target = file(name);
        // The stream closes on return, so the content is flushed before the caller gets the path.
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        return target;
    }

private:
    std::string path_;
};

}  // namespace vesk::testing

#pragma once
// Test fake of the application bundle: a bundle directory laid out in a
// temporary folder, with helpers to write its information list, resources
// and embedded helper. Removed with everything in it. Run as root, the folder
// lies under /run, where every folder up to "/" is root's alone, so the bundle
// is sealed until a test changes it.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "platform/bundle/DirectoryApplicationBundle.hpp"

namespace vesk::testing {

class TemporaryApplicationBundle {
public:
    static constexpr const char* helperRelativePath = "Contents/Library/LaunchServices/com.tessaline.nodus.helper";

    explicit TemporaryApplicationBundle(std::string name = "VeskDivezerava.app")
        : path_(folder_.path() + "/" + name), bundle_(path_) {
        std::filesystem::create_directories(path_ + "/Contents/Resources");
        for (const std::string& folder : {path_, path_ + "/Contents", path_ + "/Contents/Resources"})
            ::chmod(folder.c_str(), 0755);
    }

    const ApplicationBundle& bundle() const { return bundle_; }
    const std::string& path() const { return path_; }

    // Writes the information list as an XML property list around `dictionaryBody`.
    void writeInfo(const std::string& dictionaryBody) {
        write("Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + dictionaryBody +
                  "</dict></plist>\n");
    }
    void writeResource(const std::string& fileName, const std::string& content) {
        write("Contents/Resources/" + fileName, content);
    }
    // The embedded helper with `mode`, and its two systemd units.
    void writeHelper(mode_t mode = 0755, const std::string& content = "#!/bin/sh\nexit 0\n") {
        write(helperRelativePath, content);
        ::chmod((path_ + "/" + helperRelativePath).c_str(), mode);
        for (const char* suffix : {".service", ".socket"})
            writeResource(std::string("com.tessaline.nodus.helper") + suffix, "[Unit]\n");
    }
    void write(const std::string& relative, const std::string& content) {
        const std::string target = path_ + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(target).parent_path());
        std::ofstream(target, std::ios::binary | std::ios::trunc) << content;
        ::chmod(target.c_str(), 0644);
    }

private:
    // A private folder under /run for root, else the usual temporary folder.
    class Folder {
    public:
        Folder() {
            std::string pattern = "/run/vesk-bundle-test-XXXXXX";
            if (::geteuid() == 0 && ::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        }
        ~Folder() {
            std::error_code ignored;
            if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
        }
        const std::string& path() const { return path_.empty() ? fallback_.path() : path_; }

    private:
        std::string path_;
        TemporaryDirectory fallback_;
    };
    Folder folder_;
    std::string path_;
    DirectoryApplicationBundle bundle_;
};

}  // namespace vesk::testing

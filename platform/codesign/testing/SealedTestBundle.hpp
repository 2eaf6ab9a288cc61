#pragma once
// Test-only: an application bundle "<name>.app/Contents/MacOS/<name>" holding
// a copy of a given executable and an Info.plist with a bundle identifier,
// inside a fresh directory under /run, so that every directory from the
// bundle up to "/" is root's alone, as the peer code check requires. Removed
// with everything in it.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vesk::testing {

class SealedTestBundle {
public:
    SealedTestBundle(const std::string& name, const std::string& identifier, const std::string& executableSource) {
        std::string pattern = "/run/vesk-bundle-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        base_ = pattern;
        ::chmod(base_.c_str(), 0755);
        bundle_ = base_ + "/" + name + ".app";
        std::filesystem::create_directories(bundle_ + "/Contents/MacOS");
        for (const std::string& directory : {bundle_, bundle_ + "/Contents", bundle_ + "/Contents/MacOS"})
            ::chmod(directory.c_str(), 0755);
        executable_ = bundle_ + "/Contents/MacOS/" + name;
        std::filesystem::copy_file(executableSource, executable_);
        ::chmod(executable_.c_str(), 0755);
        writeInfo(identifier);
    }
    ~SealedTestBundle() {
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
    }
    SealedTestBundle(const SealedTestBundle&) = delete;
    SealedTestBundle& operator=(const SealedTestBundle&) = delete;

    void writeInfo(const std::string& identifier) const {
        const std::string path = bundle_ + "/Contents/Info.plist";
        std::ofstream out(path, std::ios::trunc);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            << "<key>CFBundleIdentifier</key><string>" << identifier << "</string></dict></plist>\n";
        out.close();
        ::chmod(path.c_str(), 0644);
    }

    // The fresh directory that holds the bundle.
    const std::string& base() const { return base_; }
    const std::string& bundle() const { return bundle_; }
    const std::string& executable() const { return executable_; }
    std::string info() const { return bundle_ + "/Contents/Info.plist"; }

private:
    std::string base_;
    std::string bundle_;
    std::string executable_;
};

}  // namespace vesk::testing

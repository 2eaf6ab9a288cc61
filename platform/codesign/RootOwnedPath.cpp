/*
 * Checks the text of a path first, then makes one lstat call per element, from the file itself up
 * through its parents to "/". The first element that fails ends the walk with false. Nothing is
 * kept between calls, so each answer comes from the file system afresh.
 */
#include "platform/codesign/RootOwnedPath.hpp"

#include <sys/stat.h>

namespace vesk {

namespace {

// Needs an absolute path: "/run" has its last slash at 0 and gives "/", while "/run/a" gives
// "/run".
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool isRootOwnedElement(const std::string& path, bool directory) {
    struct stat status {};
    // lstat does not follow a link, so a symbolic link fails the type test below.
    if (::lstat(path.c_str(), &status) != 0) return false;
    if (directory ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode)) return false;
    return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isRootOwnedUpToRoot(const std::string& directory) {
    if (directory.empty() || directory.front() != '/') return false;
    for (std::string current = directory;; current = parentOf(current)) {
        if (!isRootOwnedElement(current, true)) return false;
        // The parent of "/" is "/" again, so this test is what ends the loop.
        if (current == "/") return true;
    }
}

bool isRootSealedFile(const std::string& path) {
    if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
    // A "." or ".." element would let the walk below check other directories
    // than the ones the path really passes through.
    for (std::size_t start = 1; start <= path.size();) {
        const std::size_t end = path.find('/', start);
        const std::string element = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (element.empty() || element == "." || element == "..") return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return isRootOwnedElement(path, false) && isRootOwnedUpToRoot(parentOf(path));
}

}  // namespace vesk

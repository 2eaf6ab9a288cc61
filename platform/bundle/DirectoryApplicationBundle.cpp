/*
 * Finds the bundle around an executable by walking up its path, then answers questions about it
 * from the file system. Nothing is cached: each query builds its paths from the stored directory
 * and looks at the disk again. The seal checks also use the executable's path, which is stored
 * only when an ".app" directory was found.
 */
#include "platform/bundle/DirectoryApplicationBundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "platform/sealedpath/SealedPath.hpp"

namespace vesk {

namespace {

// The name must be longer than the suffix, so "X.APP" passes and a bare ".app" does not.
bool endsWithApp(const std::string& name) {
    if (name.size() <= 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".app";
}

}  // namespace

DirectoryApplicationBundle DirectoryApplicationBundle::containing(const std::string& executablePath) {
    const std::filesystem::path executable(executablePath);
    for (std::filesystem::path directory = executable.parent_path(); !directory.empty();
         directory = directory.parent_path()) {
        if (endsWithApp(directory.filename().string())) return DirectoryApplicationBundle(directory.string(), executablePath);
        // The parent of "/" is "/" again, so without this stop the walk would never end. A
        // relative path ends at an empty parent instead.
        if (directory == directory.root_path()) break;
    }
    return DirectoryApplicationBundle(executable.parent_path().string());
}

DirectoryApplicationBundle DirectoryApplicationBundle::main() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // If the link can't be read, "./unknown" yields the bundle path ".", which isSealed() refuses
    // because it isn't absolute.
    return containing(error ? std::string(".") + "/unknown" : executable.string());
}

std::optional<PropertyList> DirectoryApplicationBundle::infoDictionary() const {
    auto bytes = BoundedFileReader::read(AT_FDCWD, path_ + "/Contents/Info.plist", maximumInfoBytes);
    if (!bytes) return std::nullopt;
    auto list = PropertyList::readXML(bytes->span());
    if (!list || list->asDictionary() == nullptr) return std::nullopt;
    return std::move(list).value();
}

std::optional<std::string> DirectoryApplicationBundle::resourcePath(std::string_view name,
                                                                    std::string_view extension) const {
    std::string path = path_ + "/Contents/Resources/" + std::string(name);
    if (!extension.empty()) {
        path += '.';
        path += extension;
    }
    struct stat status {};
    // stat follows links, so a link to a regular file is accepted here, unlike in the seal checks.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return path;
}

bool DirectoryApplicationBundle::isSealed() const {
    if (path_.empty() || path_.front() != '/') return false;
    if (!isSealedPathElement(path_, true) || !hasSealedAncestors(path_)) return false;
    if (!isSealedPathElement(path_ + "/Contents", true) || !isSealedPathElement(path_ + "/Contents/Info.plist", false))
        return false;
    // With no executable recorded, the checks on the bundle's own paths decide the answer.
    if (!executable_) return true;
    // The slash ending the prefix keeps a sibling such as "Contents2" from matching.
    return executable_->starts_with(path_ + "/Contents/") && isSealedPathElement(*executable_, false) &&
           hasSealedAncestors(*executable_);
}

bool DirectoryApplicationBundle::hasSealedFile(std::string_view relativePath, bool executable) const {
    auto file = SealedFile::open(path_ + "/" + std::string(relativePath));
    return file && (!executable || file->isExecutable());
}

}  // namespace vesk

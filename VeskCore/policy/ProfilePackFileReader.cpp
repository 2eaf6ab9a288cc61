/*
 * Turns a path into a format and the file's bytes through checks that run in a fixed order: the
 * name's extension, lstat, the open, then the bounded read. The first check to fail decides the
 * error.
 */
#include "VeskCore/policy/ProfilePackFileReader.hpp"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk {
namespace {

// The lower-cased text after the last "." of the final path component,
// empty when it has no dot.
std::string pathExtension(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Cutting to the last component first keeps a dot in a directory's name from counting:
    // "v1.json/pack" has no extension.
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    // A leading dot counts like any other, so ".json" gives "json", and "pack.txt.json" gives
    // "json" too.
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return {};
    return unicode::lowercased(path.substr(dot + 1));
}

std::optional<ProfilePackSourceFormat> sourceFormat(std::string_view path) {
    const std::string extension = pathExtension(path);
    if (extension == "json") return ProfilePackSourceFormat::json;
    if (extension == "yaml" || extension == "yml") return ProfilePackSourceFormat::yaml;
    return std::nullopt;
}

}  // namespace

Result<ProfilePackSourceFile, ProfilePackFileReadError> ProfilePackFileReader::read(const std::string& path,
                                                                                   FileCalls& calls) {
    using E = ProfilePackFileReaderError;
    const auto format = sourceFormat(path);
    if (!format) return fail(E::unsupportedFormat);

    struct stat status {};
    // lstat reports on a link itself, so a dangling one gets past this line and is refused as a
    // link below. Errors other than ENOENT, such as EACCES, become readFailed.
    if (calls.lstat(path, status) != 0) return fail(errno == ENOENT ? E::fileMissing : E::readFailed);
    if (S_ISLNK(status.st_mode)) return fail(E::fileSymlink);
    if (!S_ISREG(status.st_mode)) return fail(E::fileNotRegular);

    // The name may have been swapped since lstat: the open neither follows a
    // link nor blocks on a FIFO, and the descriptor's own status decides.
    auto file = BoundedFileReader::open(AT_FDCWD, path);
    if (!file) {
        const BoundedFileReader::Error& error = file.error();
        // ELOOP is how a no-follow open reports a link in the last component.
        if (error.kind == BoundedFileReader::Error::Kind::openFailed)
            return fail(error.systemError == ELOOP ? E::fileSymlink : E::readFailed);
        return fail(E::fileNotRegular);
    }
    // The size seen by lstat is not consulted; the limit applies to what is actually read.
    auto bytes = BoundedFileReader::readAll(*file, ProfilePackSourceDecoder::maximumInputBytes);
    if (!bytes) {
        if (bytes.error().kind == BoundedFileReader::Error::Kind::tooLarge)
            return fail(ProfilePackSourceError::inputTooLarge);
        return fail(E::readFailed);
    }
    return ProfilePackSourceFile{*format, std::move(bytes).value()};
}

}  // namespace vesk

#include "VeskCore/signed-profiles/SignedProfileFileReader.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "VeskCore/foundations/UnicodeText.hpp"
#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/signed-profiles/SignedProfilePack.hpp"

namespace vesk {
namespace {

// The text after the last "." of the last path component; none for a name
// without a dot or one whose only dot leads it (".veskprofile").
std::string pathExtension(const std::string& path) {
    std::string_view name(path);
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    const std::size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(name.substr(dot + 1));
}

}  // namespace

Result<Bytes, SignedProfileFileReadError> SignedProfileFileReader::read(const std::string& path) {
    using E = SignedProfileFileReaderError;
    if (unicode::lowercased(pathExtension(path)) != "veskprofile") return fail(E::unsupportedFormat);

    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return fail(errno == ENOENT ? E::fileMissing : E::readFailed);
    if (S_ISLNK(status.st_mode)) return fail(E::fileSymlink);
    if (!S_ISREG(status.st_mode)) return fail(E::fileNotRegular);

    // The name may have been swapped since lstat: the open neither follows a
    // link nor blocks on a FIFO, and the descriptor's own status decides.
    auto file = BoundedFileReader::open(AT_FDCWD, path);
    if (!file) {
        const BoundedFileReader::Error& error = file.error();
        switch (error.kind) {
            case BoundedFileReader::Error::Kind::openFailed:
                return fail(error.systemError == ELOOP ? E::fileSymlink : E::readFailed);
            case BoundedFileReader::Error::Kind::statFailed:
            case BoundedFileReader::Error::Kind::notRegular: return fail(E::fileNotRegular);
            default: return fail(E::readFailed);
        }
    }
    auto bytes = BoundedFileReader::readAll(*file, SignedProfilePack::maximumInputBytes);
    if (!bytes) {
        if (bytes.error().kind == BoundedFileReader::Error::Kind::tooLarge)
            return fail(SignedProfilePackError::inputTooLarge);
        return fail(E::readFailed);
    }
    return std::move(bytes).value();
}

}  // namespace vesk

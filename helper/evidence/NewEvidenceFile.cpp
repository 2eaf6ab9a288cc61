/*
 * Creates an evidence file through a temporary one, with both names resolved against one open
 * directory descriptor, so the two steps stay in the same folder.
 */
#include "helper/evidence/NewEvidenceFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "VeskCore/foundations/OwnerOnlyFiles.hpp"
#include "VeskCore/foundations/Uuid.hpp"

namespace vesk {

int createNewEvidenceFile(const std::string& directory, const std::string& name, std::string_view bytes) {
    FileCalls& calls = systemFileCalls();
    const int folder = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return errno;
    const ScopedDescriptor closing(calls, folder);
    // Answers early, before anything is written. Without following links, even a dangling link
    // counts as an existing name. A name that appears later is left to renameOnto.
    if (::faccessat(folder, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    auto temporary = TemporaryFile::create(calls, folder, "." + name + "." + randomUuidString(UuidCase::lower) + ".tmp");
    if (!temporary) return temporary.error();
    if (!temporary->writeSyncAndClose(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())))
        return errno != 0 ? errno : EIO;
    if (const int error = temporary->renameOnto(name, false); error != 0) return error;
    calls.fsync(folder);  // the file is in place either way
    return 0;
}

}  // namespace vesk

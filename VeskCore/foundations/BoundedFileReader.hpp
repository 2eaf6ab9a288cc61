#pragma once
// The one way this system reads a file that someone else may have placed:
// never blocks, never follows a final symbolic link, never reads more than a
// cap. The name is opened with O_NOFOLLOW and O_NONBLOCK (so a FIFO or a
// device under the name cannot hang the reader), anything that is not a
// regular file is refused after fstat, the reported size is checked against
// the cap before any byte is read, and reading stops as soon as the file
// proves to have grown past the cap.
//
// Callers that must check owner or permission bits do so between `open` and
// `readAll` on `OpenFile::status()`.

#include <cstddef>
#include <string>
#include <sys/stat.h>

#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/Result.hpp"

namespace vesk::BoundedFileReader {

// Reads go through one buffer of this size.
inline constexpr std::size_t blockSize = 16384;

struct Error {
    enum class Kind {
        openFailed,  // open refused: see systemError (ENOENT missing, ELOOP a symbolic link, ...)
        statFailed,  // fstat of the open descriptor failed
        notRegular,  // the name is a directory, FIFO, socket or device
        tooLarge,    // the file is, or grew to be, larger than the cap
        readFailed,  // a read call failed (not retried)
    };
    Kind kind;
    int systemError = 0;  // errno of the failing call; 0 for notRegular and tooLarge

    bool operator==(const Error&) const = default;
};

// An open, regular file; the descriptor closes with the object.
class OpenFile {
public:
    OpenFile(int descriptor, const struct stat& status) : descriptor_(descriptor), status_(status) {}
    ~OpenFile();
    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int descriptor() const { return descriptor_; }
    // The status read right after opening.
    const struct stat& status() const { return status_; }

private:
    int descriptor_ = -1;
    struct stat status_ {};
};

// Opens `name` read-only, without following a final symbolic link and without
// blocking, relative to `directory` (AT_FDCWD for a plain path), and refuses
// it unless fstat shows a regular file.
Result<OpenFile, Error> open(int directory, const std::string& name);

// Every byte of the file, refusing with tooLarge when the status size is
// above `maximumBytes` (nothing is read then) or once more than that many
// bytes have been read.
Result<Bytes, Error> readAll(const OpenFile& file, std::size_t maximumBytes);

// True when two examinations of one open file show it unchanged: the same
// device, inode, size and modification time (to the nanosecond). Readers
// compare the status after their last read with the one after opening.
bool unchangedSince(const struct stat& before, const struct stat& after);

// `open` and then `readAll`.
Result<Bytes, Error> read(int directory, const std::string& name, std::size_t maximumBytes);

}  // namespace vesk::BoundedFileReader

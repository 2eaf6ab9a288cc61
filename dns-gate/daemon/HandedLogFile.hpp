#pragma once
// The decision log handed over as an open descriptor, named "/dev/fd/N": a
// gate that runs under an account of its own may not reach the log by its
// path (it lies in a directory closed to that account), so whoever starts
// the gate opens the file and passes the descriptor on. The file stays its
// owner's, and the gate appends to it; but a descriptor open for writing
// also lets its holder shorten the file, so a session's gate is handed none:
// its root side keeps the log (--log-to-table-channel).

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace vesk::dnsgate {

// The log's descriptor, close-on-exec so that no pfctl inherits it. For
// "/dev/fd/N" (N from 3 up) a duplicate of the inherited descriptor N, which
// must be open for appending; N itself is closed. Any other path is opened
// with `flags` and `mode`. -1 with errno set when it fails.
// The descriptor number a "/dev/fd/N" path hands over (N from 3 up), or -1.
inline int handedLogDescriptor(const std::string& path) {
    constexpr std::string_view prefix = "/dev/fd/";
    const std::string_view number = std::string_view(path).substr(path.starts_with(prefix) ? prefix.size() : path.size());
    int handed = 0;
    bool isNumber = !number.empty() && number.size() <= 9;
    for (char c : number) {
        if (c < '0' || c > '9') isNumber = false;
        else handed = handed * 10 + (c - '0');
    }
    return isNumber && handed >= 3 ? handed : -1;
}

inline int openLogFile(const std::string& path, int flags, mode_t mode) {
    const int handed = handedLogDescriptor(path);
    if (handed < 0) return ::open(path.c_str(), flags, mode);
    const int status = ::fcntl(handed, F_GETFL);
    if (status < 0) return -1;
    if ((status & O_ACCMODE) == O_RDONLY || (status & O_APPEND) == 0) {
        errno = EBADF;
        return -1;
    }
    const int descriptor = ::fcntl(handed, F_DUPFD_CLOEXEC, 3);
    if (descriptor < 0) return -1;
    ::close(handed);
    return descriptor;
}

}  // namespace vesk::dnsgate

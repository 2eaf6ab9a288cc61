#pragma once
// The controller process behind an accepted connection.

#include <sys/types.h>

#include <string>

namespace vesk {

struct AuthorizedDivezerava {
    // The controller's application bundle ("….app"), absolute, without symbolic links.
    std::string bundlePath;
    // The connecting process's effective user and group ids.
    uid_t userID = 0;
    gid_t groupID = 0;
    bool operator==(const AuthorizedDivezerava&) const = default;
};

}  // namespace vesk

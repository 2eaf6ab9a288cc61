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
    // Root, or a member of the helper's operator group: may act on a session
    // another user started. Everyone else acts only on their own sessions.
    bool mayActOnEverySession = false;
    bool operator==(const AuthorizedDivezerava&) const = default;
};

}  // namespace vesk

#pragma once
// Who started a session: "session-owner.json" in the session's directory,
// written right after the directory is made and never changed. Only that
// user, root or a member of the helper's operator group act on the session
// and read its evidence; a session without the record (one started before
// the helper kept it) is root's and the operators' alone.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

struct SessionOwner {
    std::int64_t userID = 0;  // the starting peer's effective user id
    bool operator==(const SessionOwner&) const = default;
};
VESK_FIELDS(SessionOwner, userID)
VESK_DECLARE_CODER(SessionOwner)

namespace SessionOwnerRecord {

inline constexpr std::string_view fileName = "session-owner.json";

// The record's bytes for `user`.
std::string encoded(uid_t user);
// The owner recorded in `sessionDirectory`, if a well-formed record is there.
std::optional<uid_t> read(const std::string& sessionDirectory);

}  // namespace SessionOwnerRecord

}  // namespace vesk

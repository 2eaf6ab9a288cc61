/*
 * Writes and reads the one-field JSON record that names a session's owner. Both directions use the
 * same stable form, and a missing, malformed or out-of-range record reads as no owner.
 */
#include "helper/session/SessionOwner.hpp"

#include <fcntl.h>

#include <limits>

#include "VeskCore/foundations/BoundedFileReader.hpp"

namespace vesk {

VESK_DEFINE_CODER(SessionOwner)

namespace SessionOwnerRecord {

std::string encoded(uid_t user) {
    return json::encode(SessionOwner{static_cast<std::int64_t>(user)}, json::stableForm).value() + "\n";
}

std::optional<uid_t> read(const std::string& sessionDirectory) {
    auto bytes = BoundedFileReader::read(AT_FDCWD, sessionDirectory + "/" + std::string(fileName), 4096);
    if (!bytes) return std::nullopt;
    std::string_view text = bytes->asText();
    if (text.ends_with('\n')) text.remove_suffix(1);
    auto owner = json::decode<SessionOwner>(text, json::stableForm);
    // Checked before narrowing: with a 32-bit uid_t, 4294967296 would otherwise turn into 0, which
    // is root.
    if (!owner || owner->userID < 0 || owner->userID > std::numeric_limits<uid_t>::max()) return std::nullopt;
    return static_cast<uid_t>(owner->userID);
}

}  // namespace SessionOwnerRecord

}  // namespace vesk

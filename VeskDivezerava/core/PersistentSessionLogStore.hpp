#pragma once
// The persistent session log file: "persistent-session.log" in the folder
// "VESK Davurero" under Application Support, mode 0600, one entry
// "[<UTC time with milliseconds>] [<CATEGORY>] <message>\n" per call, kept to
// the latest 10 MiB. Each entry is appended and synchronised at once; the size
// is checked on the open file and the file is read only when it is over the
// cap. Trimming writes the kept part to a 0600 file beside the log and renames
// it over the log, so a crash leaves either the old log or the trimmed one.

#include <string>
#include <string_view>

#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/foundations/Result.hpp"

namespace vesk {

class PersistentSessionLogStore {
public:
    static constexpr std::size_t capBytes = 10485760;
    static constexpr const char* folderName = "VESK Davurero";
    static constexpr const char* fileName = "persistent-session.log";

    // The log under `applicationSupport` (the Application Support folder or
    // the temporary directory). Touches no file.
    explicit PersistentSessionLogStore(const std::string& applicationSupport);

    const std::string& fileURL() const { return file_; }

    // The entry's line for `now`, with CR LF and then lone CR made LF.
    static std::string formatLine(Date now, std::string_view category, std::string_view message);
    // The part of `content` the cap keeps: all of it up to the cap; otherwise
    // its last capBytes bytes after their first LF (all of them without one).
    static std::string_view keptPart(std::string_view content);

    // Appends the entry and returns its line; file errors are swallowed.
    std::string append(Date now, std::string_view category, std::string_view message);
    // Applies the cap to the file; the error is the system error number.
    Result<void, int> trimIfNeeded();
    // Empties the file; false when it cannot be opened (also when missing) or emptied.
    bool clear();
    // The whole file as UTF-8 (invalid sequences replaced), "" when unreadable.
    std::string readText() const;

private:
    Result<void, int> trimOpenFile(int descriptor);

    std::string folder_;
    std::string file_;
};

}  // namespace vesk

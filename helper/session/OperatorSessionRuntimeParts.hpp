#pragma once
// What the session runtime's files share: the names and bounds of what a
// session runs and leaves, the answer every operation returns, and the
// bounded reads of its logs' tails. Private to the runtime's own files.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract/DNSActivityLogParser.hpp"
#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"
#include "helper/preflight/TextLines.hpp"
#include "helper/session/SessionRuntime.hpp"
#include "helper/texts/HelperTexts.hpp"
#include "platform/helperinstaller/InstalledHelperLayout.hpp"

namespace vesk::SessionRuntimeParts {


inline constexpr std::string_view anchor = "com.apple/vesk";
inline constexpr std::string_view dhcpPattern = "bootpd.*pf_tessaline_bootpd.plist";
inline constexpr std::string_view gatePattern = "vesk-restricted-dns-gate";
inline constexpr std::string_view dhcpExecutable = "bootpd";
inline constexpr std::string_view gateExecutable = InstalledHelperLayout::gateName;
// The runtime script's first argument after its path, which the helper puts there.
inline constexpr std::string_view runtimeFirstArgument = "--operator-session";
inline constexpr std::string_view childSearchPath = "/usr/bin:/bin:/usr/sbin:/sbin";
inline constexpr std::size_t dnsTailBytes = 524288;
// The session's permitted addresses a snapshot lists, the first in text
// order: the few a phone uses at once, in a snapshot that stays small for
// every reply and push, whatever the tables hold.
inline constexpr std::size_t listedTableAddresses = 256;
inline constexpr std::size_t runtimeTailBytes = 262144;
inline constexpr std::size_t runtimeTailLines = 512;
inline constexpr std::int64_t leaseTimeoutSeconds = 120;
// The descriptor number under which the checked script reaches bash.
inline constexpr int scriptDescriptorInChild = 3;

namespace Messages = HelperTexts::Session;

inline SessionOperationResult answer(OperatorHelperOutcome outcome, std::string_view message,
                              std::optional<OperatorSessionSnapshot> snapshot = std::nullopt) {
    SessionOperationResult result;
    result.outcome = outcome;
    result.message = std::string(message);
    result.snapshot = std::move(snapshot);
    return result;
}

inline bool containsLowercased(const std::string& text, std::string_view needle) {
    return unicode::lowercased(text).find(needle) != std::string::npos;
}

// The last `maximumBytes` of a file; nothing when it cannot be read.
inline std::optional<std::string> boundedTail(const std::string& path, std::size_t maximumBytes) {
    auto file = BoundedFileReader::open(AT_FDCWD, path);
    if (!file) return std::nullopt;
    const off_t size = ::lseek(file->descriptor(), 0, SEEK_END);
    if (size < 0) return std::nullopt;
    const off_t start = size > static_cast<off_t>(maximumBytes) ? size - static_cast<off_t>(maximumBytes) : 0;
    if (::lseek(file->descriptor(), start, SEEK_SET) < 0) return std::nullopt;
    std::string bytes;
    char buffer[16384];
    while (bytes.size() < maximumBytes) {
        const ssize_t got = ::read(file->descriptor(), buffer, std::min(sizeof buffer, maximumBytes - bytes.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// The DNS log's recent window: its lines as displayed, and the events of the
// same lines parsed whole (a long answer keeps every address and its TTL).
inline DNSActivityLogParser::RecentActivity readRecentActivity(const std::string& path) {
    const auto tail = boundedTail(path, dnsTailBytes);
    if (!tail) return {};
    return DNSActivityLogParser::recentActivity(unicode::decodeReplacingInvalid(*tail), DNSRole::enforcement);
}

inline std::vector<std::string> readRuntimeLogTail(const std::string& path) {
    const auto tail = boundedTail(path, runtimeTailBytes);
    if (!tail) return {};
    const std::string text = unicode::decodeReplacingInvalid(*tail);
    std::vector<std::string> lines;
    for (std::string_view line : TextLines::nonEmpty(text)) lines.emplace_back(line);
    if (lines.size() > runtimeTailLines) lines.erase(lines.begin(), lines.end() - static_cast<long>(runtimeTailLines));
    return lines;
}

}  // namespace vesk::SessionRuntimeParts

/*
 * Answers questions about a process from its entries under procRoot_, the one thing the reader
 * holds, reading them afresh on every call. isOwnedSessionProcess joins the status entry with the
 * path that executable finds, and whatever cannot be read counts as a no. The other two methods
 * give an empty result instead. Ids of 1 and below are refused before a path is built.
 */
#include "helper/session/ProcSessionProcessReader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "helper/preflight/TextLines.hpp"
#include "platform/sealedpath/SealedPath.hpp"

namespace vesk {

namespace {

// The value of a "Name:\t..." line of /proc/<pid>/status.
std::string_view statusField(std::string_view text, std::string_view name) {
    for (std::string_view line : TextLines::all(text))
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') return line.substr(name.size() + 1);
    return {};
}

}  // namespace

bool ProcSessionProcessReader::isOwnedSessionProcess(pid_t pid, std::string_view executableName, Owner owner) {
    if (pid <= 1) return false;
    const std::string directory = procRoot_ + "/" + std::to_string(pid);
    auto status = BoundedFileReader::read(AT_FDCWD, directory + "/status", 65536);
    if (!status) return false;
    const std::string_view text = status->asText();
    const std::string_view state = statusField(text, "State");
    // A zombie (Z) or dead (X) process can still have an entry though it runs nothing any more.
    if (state.find('Z') != std::string_view::npos || state.find('X') != std::string_view::npos) return false;
    // Real, effective, saved and file-system user ids: all root.
    const std::string_view uids = statusField(text, "Uid");
    if (uids.empty()) return false;
    if (owner == Owner::root)
        for (char c : uids)
            if (c != '0' && c != '\t' && c != ' ') return false;
    const std::string file = executable(pid);
    // Once a running file is unlinked, Linux ends the link's text with " (deleted)", so the name
    // no longer matches.
    if (file.empty() || file.substr(file.rfind('/') + 1) != executableName) return false;
    return isSealedPathElement(file, false) && hasSealedAncestors(file);
}

std::string ProcSessionProcessReader::executable(pid_t pid) {
    if (pid <= 1) return {};
    char link[4096];
    const ssize_t length = ::readlink((procRoot_ + "/" + std::to_string(pid) + "/exe").c_str(), link, sizeof link);
    // readlink cuts a long path silently, so a full buffer may hold only part of one and is
    // refused.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) return {};
    return std::string(link, static_cast<std::size_t>(length));
}

std::vector<std::string> ProcSessionProcessReader::arguments(pid_t pid) {
    if (pid <= 1) return {};
    auto cmdline = BoundedFileReader::read(AT_FDCWD, procRoot_ + "/" + std::to_string(pid) + "/cmdline", 65536);
    if (!cmdline) return {};
    std::vector<std::string> arguments;
    const std::string_view text = cmdline->asText();
    for (std::size_t start = 0; start < text.size();) {
        // Each argument ends with a NUL: "ab\0c\0" gives "ab" and "c", then start reaches the
        // size. Without a last NUL the rest of the text is the argument.
        const std::size_t end = std::min(text.find('\0', start), text.size());
        arguments.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

}  // namespace vesk

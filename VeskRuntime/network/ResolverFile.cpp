/*
 * Answers one command line from a resolver file's text: the bounded read feeds a line parser,
 * whose result is printed as a fixed-form report. An unreadable file and one naming no server both
 * end in the same report with status 0, while other arguments or a file beyond the cap give status
 * 1 and a message in place of output. The parser and the report touch no file, so they can be run
 * on text alone.
 */
#include "VeskRuntime/network/ResolverFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "VeskCore/foundations/BoundedFileReader.hpp"

namespace vesk::linux_runtime {

namespace {

constexpr std::string_view usage = "usage: scutil --dns\n";
// Far above any resolver file; the cap only keeps a runaway file out of memory.
constexpr std::size_t maximumFileBytes = 1 << 20;

std::vector<std::string> wordsOf(std::string_view line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) return words;
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        words.emplace_back(line.substr(at, end - at));
        at = end;
    }
}

// The file's text; empty for a file that is missing or cannot be read, an
// error for one beyond the cap. A link is followed: the machine's resolver
// file is often one to a resolver service's.
Result<std::string, std::string> resolverFileText(const std::string& path) {
    // Opened without blocking because the check for a regular file comes after: a FIFO with no
    // writer would otherwise hold the open until one appears.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return std::string();
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return std::string();
    }
    const BoundedFileReader::OpenFile file(descriptor, status);
    auto bytes = BoundedFileReader::readAll(file, maximumFileBytes);
    // Tested before the general failure below, which would turn an oversized file into an empty
    // text and so into a report with status 0.
    if (!bytes && bytes.error().kind == BoundedFileReader::Error::Kind::tooLarge)
        return fail(path + " is larger than " + std::to_string(maximumFileBytes) + " bytes");
    if (!bytes) return std::string();
    return std::string(bytes->asText());
}

}  // namespace

ResolverConfiguration readResolverFile(std::string_view text) {
    ResolverConfiguration configuration;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::vector<std::string> words = wordsOf(text.substr(0, end));
        // Clamped for a last line without a newline: for "b" end is 1, and removing end + 1 = 2 of
        // 1 character would be undefined.
        text.remove_prefix(std::min(end + 1, text.size()));
        if (words.size() >= 2 && words[0] == "nameserver") {
            configuration.nameServers.push_back(std::move(words[1]));
        } else if (!words.empty() && (words[0] == "search" || words[0] == "domain")) {
            // Replaces the list, so "domain a" followed by "search b c" leaves b and c, and a bare
            // "search" empties it.
            configuration.searchDomains.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
        }
    }
    return configuration;
}

std::string dnsConfigurationReport(const ResolverConfiguration& configuration) {
    // Search domains alone are not enough: without a server they go unprinted.
    if (configuration.nameServers.empty()) return "No DNS configuration available\n";
    std::string out = "DNS configuration\n\nresolver #1\n";
    for (std::size_t i = 0; i < configuration.searchDomains.size(); ++i)
        out += "  search domain[" + std::to_string(i) + "] : " + configuration.searchDomains[i] + "\n";
    for (std::size_t i = 0; i < configuration.nameServers.size(); ++i)
        out += "  nameserver[" + std::to_string(i) + "] : " + configuration.nameServers[i] + "\n";
    return out + "  flags    : Request A records\n  reach    : 0x00000002 (Reachable)\n";
}

ProgramRun scutil(const std::vector<std::string>& arguments, const std::string& path) {
    if (arguments != std::vector<std::string>{"--dns"}) return {1, {}, std::string(usage)};
    auto text = resolverFileText(path);
    if (!text) return {1, {}, "scutil: " + text.error() + "\n"};
    return {0, dnsConfigurationReport(readResolverFile(*text)), {}};
}

ProgramRun scutil(const std::vector<std::string>& arguments) { return scutil(arguments, std::string(systemResolverFile)); }

}  // namespace vesk::linux_runtime

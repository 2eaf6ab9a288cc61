// Whatever the resolver file holds, scutil's report of it names every server
// of its "nameserver" lines and nothing of another line as a server: the
// helper's resolver parser finds each private IPv4 server the file names.
//
// Input: the resolver file's text.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>

#include "VeskCore/contract/IPv4NetworkChecks.hpp"
#include "helper/preflight/LocalNetworkObserver.hpp"
#include "helper/preflight/TextLines.hpp"
#include "VeskRuntime/network/ResolverFile.hpp"
#include "VeskRuntime/network/RoutingTable.hpp"

namespace {

// Names the line of the broken expectation before the fuzzer reports the crash.
void require(bool holds, std::source_location at = std::source_location::current()) {
    if (holds) return;
    std::fprintf(stderr, "%s:%u: expectation broken\n", at.file_name(), static_cast<unsigned>(at.line()));
    std::abort();
}

bool isPrivate(std::uint32_t address) {
    return (address >> 24) == 10 || (address >> 20) == (172u << 4 | 1u) || (address >> 16) == (192u << 8 | 168u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    using namespace vesk::linux_runtime;
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const ResolverConfiguration configuration = readResolverFile(file);

    std::size_t serverLines = 0;
    for (std::string_view line : TextLines::all(file)) {
        const std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos && line.substr(first).starts_with("nameserver")) {
            const std::string_view rest = line.substr(first + 10);
            if (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t') && rest.find_first_not_of(" \t") != std::string_view::npos)
                ++serverLines;
        }
    }
    require(configuration.nameServers.size() == serverLines);
    for (const auto* words : {&configuration.nameServers, &configuration.searchDomains})
        for (const std::string& word : *words) require(!word.empty() && word.find_first_of(" \t\n") == std::string::npos);

    const std::string report = dnsConfigurationReport(configuration);
    if (configuration.nameServers.empty()) {
        require(report == "No DNS configuration available\n");
        return 0;
    }
    const std::vector<std::string> found = LocalNetworkObserver::resolversIn(report);
    // The helper reads a resolver's address in pieces of one to three
    // digits; the contract's reading also takes longer runs of leading zeros.
    const auto piecesOfThreeDigits = [](std::string_view text) {
        std::size_t run = 0;
        for (char c : text) {
            run = c == '.' ? 0 : run + 1;
            if (run > 3) return false;
        }
        return true;
    };
    for (const std::string& server : configuration.nameServers) {
        const std::optional<std::uint32_t> address = IPv4NetworkChecks::dottedQuadAddress(server);
        if (address && isPrivate(*address) && piecesOfThreeDigits(server)) require(std::find(found.begin(), found.end(), server) != found.end());
    }
    return 0;
}

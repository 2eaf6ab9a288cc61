#pragma once
// scutil on Linux, for the one query the helper's observation issues:
//   scutil --dns   the resolver configuration
// from the resolver file this process sees (/etc/resolv.conf of its mount
// namespace, followed where it is a link to a resolver service's file), as
// the desktop OS's one default resolver: its search domains and every name
// server the file names, in file order; "No DNS configuration available"
// when it names none or cannot be read. Any other command line: a usage
// message and status 1.

#include <string>
#include <string_view>
#include <vector>

#include "VeskRuntime/program-run/ProgramRun.hpp"

namespace vesk::linux_runtime {

struct ResolverConfiguration {
    std::vector<std::string> searchDomains;  // of the last "search" or "domain" line
    std::vector<std::string> nameServers;    // of every "nameserver" line, in order
};

inline constexpr std::string_view systemResolverFile = "/etc/resolv.conf";

// The file's lines, each split into words at spaces and tabs: a line whose
// first word is "nameserver" adds its second word, one whose first word is
// "search" or "domain" gives the search domains, its words after the first;
// every other line (comments, options) is passed over.
ResolverConfiguration readResolverFile(std::string_view text);

// What "scutil --dns" prints for the configuration.
std::string dnsConfigurationReport(const ResolverConfiguration& configuration);

// The command line, from the resolver file at `path`.
ProgramRun scutil(const std::vector<std::string>& arguments, const std::string& path);
ProgramRun scutil(const std::vector<std::string>& arguments);

}  // namespace vesk::linux_runtime

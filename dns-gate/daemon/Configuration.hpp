#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::dnsgate {

enum class GateMode { enforcement, observation };

// "enforcement" or "observation".
std::string_view gateModeText(GateMode mode);
// The mode for its exact (case-sensitive) text, or absent.
std::optional<GateMode> gateModeFromText(std::string_view text);

// Everything the command line sets; filled once at start and never changed.
struct Configuration {
    std::string listenAddress;
    std::uint16_t listenPort;
    std::vector<std::string> upstreamAddresses;
    std::uint16_t upstreamPort;
    std::string tableName;
    std::string pfctlPath;
    // The descriptor of a channel to a root side that applies the table
    // updates (TableChannel.hpp); absent: each update is a pfctl run.
    std::optional<int> tableChannel;
    std::optional<std::string> pfAnchor;
    std::string policyIdentity;
    std::optional<std::string> logPath;
    // The decision log is the root side's at the other end of the table
    // channel, which appends the lines the gate sends it.
    bool logToTableChannel;
    std::int64_t maxTTLSeconds;
    // The most live addresses one table may hold (the size of its set).
    std::size_t maxTableAddresses;
    GateMode mode;
    std::vector<std::string> allowedNames;
    std::vector<std::string> allowedQuerySuffixes;
    std::vector<std::string> allowedIPv4CIDRs;
    bool allowsAnyQuery;
    bool rejectNonmatchingIPv4;
    std::map<std::string, std::vector<std::string>> serviceTableMappings;
    std::vector<std::string> allowedCNAMESuffixes;
    bool allowsAnyCNAMEFollowUp;

    // The configuration with no options given.
    static Configuration builtInDefaults();

    // The upstream list as the gate starts with it: one public resolver.
    static std::vector<std::string> defaultUpstreamAddresses();

    // Every table named by a service mapping, repetitions kept, sorted as text.
    std::vector<std::string> serviceTableNames() const;

    bool operator==(const Configuration&) const = default;
};

}  // namespace vesk::dnsgate

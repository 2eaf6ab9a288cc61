/*
 * Ties each gate mode to one spelling and builds the configuration that holds when no option is
 * given. The defaults come from the constants in BuiltInDefaults.hpp and from the gate logic's own
 * table bound. The list of service tables is worked out from the mappings at each call, so it has
 * no copy to keep in step.
 */
#include "dns-gate/daemon/Configuration.hpp"

#include <algorithm>

#include "dns-gate/daemon/BuiltInDefaults.hpp"
#include "dns-gate/logic/RestrictedDNSGate.hpp"

namespace vesk::dnsgate {

std::string_view gateModeText(GateMode mode) {
    return mode == GateMode::enforcement ? "enforcement" : "observation";
}

// Compares with gateModeText's own output, so both directions share one spelling. A further mode
// must be added to this list and to gateModeText, which gives "observation" for whatever is not
// enforcement.
std::optional<GateMode> gateModeFromText(std::string_view text) {
    for (GateMode mode : {GateMode::enforcement, GateMode::observation}) {
        if (gateModeText(mode) == text) return mode;
    }
    return std::nullopt;
}

std::vector<std::string> Configuration::defaultUpstreamAddresses() {
    return {std::string(defaults::kUpstreamResolver)};
}

Configuration Configuration::builtInDefaults() {
    // Designated initialisers must follow the order in which the struct declares its fields.
    Configuration c{
        .listenAddress = std::string(defaults::kListenAddress),
        .listenPort = defaults::kDNSPort,
        .upstreamAddresses = defaultUpstreamAddresses(),
        .upstreamPort = defaults::kDNSPort,
        .tableName = std::string(defaults::kTableName),
        .pfctlPath = std::string(defaults::kPfctlPath),
        .tableChannel = std::nullopt,
        .pfAnchor = std::nullopt,
        .policyIdentity = std::string(defaults::kPolicyIdentity),
        .logPath = std::nullopt,
        .logToTableChannel = false,
        .maxTTLSeconds = defaults::kMaxTTLSeconds,
        .maxTableAddresses = RestrictedDNSGate::defaultTableBound,
        .mode = GateMode::enforcement,
        .allowedNames = {},
        .allowedQuerySuffixes = {},
        .allowedIPv4CIDRs = {},
        .allowsAnyQuery = false,
        .rejectNonmatchingIPv4 = false,
        .serviceTableMappings = {},
        .allowedCNAMESuffixes = {},
        .allowsAnyCNAMEFollowUp = false,
    };
    c.allowedNames.assign(defaults::kActivationHostNames.begin(), defaults::kActivationHostNames.end());
    c.allowedCNAMESuffixes.assign(defaults::kActivationCNAMESuffixes.begin(),
                                  defaults::kActivationCNAMESuffixes.end());
    return c;
}

std::vector<std::string> Configuration::serviceTableNames() const {
    std::vector<std::string> names;
    for (const auto& [service, tables] : serviceTableMappings) {
        names.insert(names.end(), tables.begin(), tables.end());
    }
    // The map orders by service, so tables of different services still need sorting: {a: [t2, t1],
    // b: [t1]} gives t1, t1, t2.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vesk::dnsgate

/*
 * Works out, from the text output of system tools, which interfaces may lead to a phone, which
 * private resolvers and routes exist, and what the sharing, firewall and network manager checks
 * report. The observing methods run a tool through the shared runner and hand its text to parsers
 * that work on that text alone. A run that fails in output() turns into empty text, so the lists
 * come out shorter; the firewall and network manager checks instead turn a failure into an
 * obstacle to show. No results are kept between calls.
 */
#include "helper/preflight/LocalNetworkObserver.hpp"

#include <algorithm>
#include <charconv>

#include "VeskCore/contract-runtime/OperatorLocalNetworkRuntimePolicy.hpp"
#include "VeskCore/contract/OperatorHelperRequest.hpp"
#include "helper/preflight/TextLines.hpp"
#include "helper/texts/HelperTexts.hpp"

namespace vesk {

namespace {

// Spaces and tabs only: line breaks stay.
std::string_view trimmed(std::string_view text) {
    // Returns a view into the caller's text, which has to outlive the result. Blank input gives an
    // empty view; past that check the second search is sure to find a character.
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string lowercased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::vector<std::string_view> splitAtWhitespace(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isAsciiSpace(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !isAsciiSpace(text[i])) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

std::optional<int> decimal(std::string_view text, int maximum) {
    // Nine digits at most keep the value at 999999999 or less, which fits an int, so it cannot
    // overflow before the maximum is tested. Signs and spaces are refused; leading zeros are
    // accepted, so "007" is 7.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > maximum) return std::nullopt;
    return value;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The name of a "Device:" line: every "Device:" removed, trimmed.
std::string deviceName(std::string_view line) {
    std::string name(line);
    // Starts again from the front after each removal, as removing one marker can join the text
    // around it into another: "DevDevice:ice: en5" becomes "Device: en5" and then, once trimmed,
    // "en5".
    for (std::size_t at = name.find("Device:"); at != std::string::npos; at = name.find("Device:")) name.erase(at, 7);
    return std::string(trimmed(name));
}

void sortUnique(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

bool isPrivateResolver(const std::vector<int>& octets) {
    return octets[0] == 10 || (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31) ||
           (octets[0] == 192 && octets[1] == 168);
}

// Length of "[0-9]{1,3}" at `at`, greedy.
std::size_t digitRun(std::string_view text, std::size_t at) {
    std::size_t length = 0;
    while (length < 3 && at + length < text.size() && isDigit(text[at + length])) ++length;
    return length;
}

// A "nameserver[N] : a.b.c.d" entry at `at`: the address text and where the
// entry ends, as the search "nameserver\[[0-9]+\]\s*:\s*([0-9]{1,3}(?:\.[0-9]{1,3}){3})" finds it.
std::optional<std::pair<std::string_view, std::size_t>> nameserverAt(std::string_view text, std::size_t at) {
    constexpr std::string_view prefix = "nameserver[";
    if (text.substr(at, prefix.size()) != prefix) return std::nullopt;
    std::size_t i = at + prefix.size();
    const std::size_t indexStart = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i == indexStart || i >= text.size() || text[i] != ']') return std::nullopt;
    ++i;
    while (i < text.size() && isAsciiSpace(text[i])) ++i;
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    ++i;
    while (i < text.size() && isAsciiSpace(text[i])) ++i;
    const std::size_t addressStart = i;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
        const std::size_t run = digitRun(text, i);
        if (run == 0) return std::nullopt;
        i += run;
    }
    return std::pair{text.substr(addressStart, i - addressStart), i};
}

std::vector<std::string_view> splitDropEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // A separator at the end sets start to the text's size, which substr still allows; that empty
    // last part is dropped like the others, so "10..1." gives "10" and "1".
    while (start <= text.size()) {
        const std::size_t end = text.find(separator, start);
        const std::string_view part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!part.empty()) parts.push_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

// A route read from the table, with an address derived from its destination that can be looked up
// to see which interface the system picks for it.
struct RouteCandidate {
    OperatorLocalRouteBinding binding;
    std::string probe;
};

std::optional<RouteCandidate> routeCandidate(std::string_view line, const std::optional<std::string>& excluding) {
    std::vector<std::string_view> fields;
    for (std::string_view field : splitAtWhitespace(line)) fields.push_back(field);
    // The columns used are destination, flags and interface; the gateway in the second is ignored.
    // Headings and the "default" route fall out here or at the octet check below, where their
    // first word is not a number.
    if (fields.size() < 4) return std::nullopt;
    const std::string_view destination = fields[0];
    const std::string_view flags = fields[2];
    const std::string interface(fields[3]);
    // H marks a route to a single host, not to a network.
    if (flags.find('H') != std::string_view::npos) return std::nullopt;
    if (excluding && interface == *excluding) return std::nullopt;

    const std::size_t slash = destination.find('/');
    const std::vector<std::string_view> parts = splitDropEmpty(destination.substr(0, slash), '.');
    if (parts.empty() || parts.size() > 4) return std::nullopt;
    std::vector<int> octets;
    for (std::string_view part : parts) {
        const std::optional<int> octet = decimal(part, 255);
        if (!octet) return std::nullopt;
        octets.push_back(*octet);
    }
    int prefix = 8 * static_cast<int>(parts.size());
    if (slash != std::string_view::npos) {
        const std::optional<int> given = decimal(destination.substr(slash + 1), 32);
        if (!given || *given < 8) return std::nullopt;
        prefix = *given;
    }
    std::string cidr;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) cidr += '.';
        cidr += i < parts.size() ? std::string(parts[i]) : std::string("0");
    }
    cidr += "/" + std::to_string(prefix);
    if (!OperatorLocalNetworkRuntimePolicy::isBuiltInRFC1918CIDR(cidr)) return std::nullopt;
    std::optional<OperatorLocalRouteBinding> binding = OperatorLocalRouteBinding::make(cidr, interface);
    if (!binding) return std::nullopt;
    octets.resize(4, 0);
    // One above the destination address, capped so that the probe does not end in 255: a last
    // octet of 0 gives 1, 128 gives 129, and 254 stays 254. The resize before it makes index 3
    // valid for shortened destinations.
    octets[3] = std::min(octets[3] + 1, 254);
    std::string probe = std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." + std::to_string(octets[2]) + "." +
                        std::to_string(octets[3]);
    return RouteCandidate{std::move(*binding), std::move(probe)};
}

std::vector<RouteCandidate> routeCandidates(std::string_view netstatOutput, const std::optional<std::string>& excluding) {
    std::vector<RouteCandidate> candidates;
    for (std::string_view line : TextLines::all(netstatOutput)) {
        if (line.empty()) continue;
        if (std::optional<RouteCandidate> candidate = routeCandidate(line, excluding)) candidates.push_back(std::move(*candidate));
    }
    return candidates;
}

}  // namespace

LocalNetworkObserver::LocalNetworkObserver(ToolRunnerPtr runner, PreflightToolPaths paths)
    : runner_(std::move(runner)), paths_(std::move(paths)) {}

std::string LocalNetworkObserver::output(const std::string& executable, const std::vector<std::string>& arguments) const {
    CommandResult result = runner_->run(executable, arguments);
    return result.status == 0 ? std::move(result.output) : std::string();
}

std::optional<std::string> LocalNetworkObserver::interfaceName(std::string_view routeOutput) {
    for (std::string_view line : TextLines::all(routeOutput)) {
        if (line.empty()) continue;
        const std::size_t colon = line.find(':');
        // Skips lines with nothing before or after the colon. The first line whose trimmed key is
        // exactly "interface" decides: "  interface: en0" gives "en0".
        if (colon == std::string_view::npos || colon == 0 || colon + 1 == line.size()) continue;
        if (trimmed(line.substr(0, colon)) == "interface") return std::string(trimmed(line.substr(colon + 1)));
    }
    return std::nullopt;
}

std::vector<std::string> LocalNetworkObserver::iPhoneInterfacesFromHardwarePorts(std::string_view networksetupOutput) {
    std::vector<std::string> names;
    bool insideIPhonePort = false;
    for (std::string_view raw : TextLines::all(networksetupOutput)) {
        const std::string_view line = trimmed(raw);
        if (line.starts_with("Hardware Port:")) {
            // Each port line sets the flag anew, so a port without a Device line cannot pass its
            // state to the next one. "Hardware Port: iPhone USB" followed by "Device: en7" gives
            // en7.
            insideIPhonePort = lowercased(line).find("iphone") != std::string::npos;
        } else if (insideIPhonePort && line.starts_with("Device:")) {
            std::string name = deviceName(line);
            if (OperatorHelperRequest::isInterfaceName(name)) names.push_back(std::move(name));
            insideIPhonePort = false;
        }
    }
    sortUnique(names);
    return names;
}

std::set<std::string> LocalNetworkObserver::allHardwarePortInterfaces(std::string_view networksetupOutput) {
    // Takes the interface of each port, whatever its kind; phoneInterfaceCandidates uses the set
    // to pass over interfaces that belong to a listed port.
    std::set<std::string> names;
    for (std::string_view raw : TextLines::all(networksetupOutput)) {
        const std::string_view line = trimmed(raw);
        if (!line.starts_with("Device:")) continue;
        std::string name = deviceName(line);
        if (OperatorHelperRequest::isInterfaceName(name)) names.insert(std::move(name));
    }
    return names;
}

std::vector<std::string> LocalNetworkObserver::resolversIn(std::string_view scutilOutput) {
    std::vector<std::string> resolvers;
    std::size_t at = 0;
    while ((at = scutilOutput.find("nameserver[", at)) != std::string_view::npos) {
        const auto entry = nameserverAt(scutilOutput, at);
        if (!entry) {
            // Steps past this start; otherwise the search would find the same malformed entry
            // forever.
            ++at;
            continue;
        }
        at = entry->second;
        const std::vector<std::string_view> parts = splitDropEmpty(entry->first, '.');
        std::vector<int> octets;
        for (std::string_view part : parts) {
            // An octet above 255 is left out, so the count falls below four and the address is
            // skipped. The position was already moved past the entry, so the continue below cannot
            // repeat it.
            if (std::optional<int> octet = decimal(part, 255)) octets.push_back(*octet);
        }
        if (octets.size() != 4 || !isPrivateResolver(octets)) continue;
        resolvers.emplace_back(entry->first);
    }
    sortUnique(resolvers);
    return resolvers;
}

std::vector<OperatorLocalRouteBinding> LocalNetworkObserver::routeBindingCandidates(std::string_view netstatOutput,
                                                                                    const std::optional<std::string>& excluding) {
    // Gives the bindings as the table lists them, in its order and with duplicates; unlike
    // privateRFC1918RouteBindings it does not ask route to confirm them.
    std::vector<OperatorLocalRouteBinding> bindings;
    for (RouteCandidate& candidate : routeCandidates(netstatOutput, excluding)) bindings.push_back(std::move(candidate.binding));
    return bindings;
}

bool LocalNetworkObserver::isInterfaceActive(const std::string& interfaceName) const {
    // Either sign is enough, so an interface that prints the RUNNING flag but no status line still
    // counts. "status: inactive" does not contain the second text. When ifconfig fails for a name,
    // the text is empty and the interface counts as inactive.
    const std::string text = lowercased(output(paths_.ifconfig, {interfaceName}));
    return text.find("running") != std::string::npos || text.find("status: active") != std::string::npos;
}

bool LocalNetworkObserver::hasLinkLocalIPv4Address(const std::string& interfaceName) const {
    const std::string text = output(paths_.ifconfig, {interfaceName});
    for (std::string_view line : TextLines::all(text)) {
        if (trimmed(line).starts_with("inet 169.254.")) return true;
    }
    return false;
}

std::vector<std::string> LocalNetworkObserver::phoneInterfaceCandidates(const std::vector<std::string>& tetheringInterfaces,
                                                                        std::string_view networksetupOutput,
                                                                        const std::vector<OperatorUSBDeviceIdentity>& devices) const {
    const std::vector<std::string> iPhonePorts = iPhoneInterfacesFromHardwarePorts(networksetupOutput);
    const std::set<std::string> hardwarePorts = allHardwarePortInterfaces(networksetupOutput);
    const std::string interfaceList = output(paths_.ifconfig, {"-l"});
    std::vector<std::string> deviceInterfaces;
    for (const OperatorUSBDeviceIdentity& device : devices) {
        for (const std::string& name : device.networkInterfaces())
            if (OperatorHelperRequest::isInterfaceName(name)) deviceInterfaces.push_back(name);
    }

    std::vector<std::string> candidates;
    // Given tethering names shut out the other sources: if none of them is active the result is
    // empty, and the guesses below are not tried.
    if (!tetheringInterfaces.empty()) {
        // Only a name the helper takes: Linux may have named the interface otherwise.
        for (const std::string& name : tetheringInterfaces)
            if (OperatorHelperRequest::isInterfaceName(name) && isInterfaceActive(name)) candidates.push_back(name);
    } else {
        for (const std::string& name : iPhonePorts)
            if (isInterfaceActive(name)) candidates.push_back(name);
        for (const std::string& name : deviceInterfaces)
            if (isInterfaceActive(name)) candidates.push_back(name);
        // Last source: interfaces that the hardware port list does not name. With no port name to
        // go by, a link-local address is asked for as well as activity.
        for (std::string_view word : splitAtWhitespace(interfaceList)) {
            const std::string name(word);
            if (!OperatorHelperRequest::isInterfaceName(name) || hardwarePorts.contains(name)) continue;
            if (isInterfaceActive(name) && hasLinkLocalIPv4Address(name)) candidates.push_back(name);
        }
    }
    sortUnique(candidates);
    return candidates;
}

OperatorInternetSharingProbeObservation LocalNetworkObserver::internetSharingObservation() const {
    // The stand-in prints what it found as the desktop OS's defaults prints
    // the NAT preference, or fails when it cannot tell.
    const CommandResult observed = runner_->run(paths_.internetSharing, {});
    return OperatorInternetSharingProbe::observe(observed.status, observed.output);
}

LocalNetworkObserver::InternetSharingReading LocalNetworkObserver::internetSharingReading() const {
    const CommandResult observed = runner_->run(paths_.internetSharing, {});
    InternetSharingReading reading{OperatorInternetSharingProbe::observe(observed.status, observed.output), {}};
    // The names come from the same run as the state, so the two describe the same moment; for any
    // other state the list stays empty.
    if (reading.observation.state == OperatorInternetSharingState::active) reading.sharedBy = sharedByIn(observed.output);
    return reading;
}

std::vector<std::string> LocalNetworkObserver::sharedByIn(std::string_view report) {
    std::vector<std::string> names;
    bool inside = false;
    for (std::string_view line : TextLines::all(report)) {
        line = trimmed(line);
        // Only this exact line opens the list, so quoted names earlier in the report are ignored.
        // If the closing line never comes, names are taken up to the end of the report.
        if (line == "SharedBy = (") {
            inside = true;
        } else if (inside && line.starts_with(");")) {
            break;
        } else if (inside) {
            // The last name may stand without a comma, so the removal is conditional. The size
            // check below stops a lone quote from counting as both the opening and the closing
            // one.
            if (line.ends_with(',')) line.remove_suffix(1);
            // The stand-in quotes each name and keeps every quote out of it.
            if (line.size() >= 2 && line.front() == '"' && line.back() == '"') names.emplace_back(line.substr(1, line.size() - 2));
        }
    }
    return names;
}

std::vector<std::string> LocalNetworkObserver::hostFirewallObstacles(const std::string& phoneInterface,
                                                                      const std::string& upstreamInterface, bool sessionRunning) const {
    const CommandResult checked =
        runner_->run(paths_.hostFirewall, {"check", "--phone-interface", phoneInterface, "--upstream-interface", upstreamInterface});
    // A failed check yields one obstacle carrying the first line of its output, so a firewall that
    // could not be read is not mistaken for one without obstacles.
    if (checked.status != 0) {
        std::string why(trimmed(checked.output.substr(0, checked.output.find('\n'))));
        if (why.starts_with("host-firewall: ")) why.erase(0, 15);
        return {std::string(hostFirewallUnreadablePrefix) + (why.empty() ? std::string("it could not be run") : why) +
                std::string(hostFirewallUnreadableSuffix)};
    }
    std::vector<std::string> obstacles;
    for (std::string_view line : TextLines::all(checked.output)) {
        if (line.starts_with("blocked: ")) obstacles.emplace_back(line.substr(9));
        // Passage lines count only while a session runs. Both markers are nine characters long,
        // hence the same offset.
        if (sessionRunning && line.starts_with("passage: "))
            obstacles.push_back(std::string(passageMissingPrefix) + std::string(line.substr(9)) + std::string(passageMissingSuffix));
    }
    return obstacles;
}

std::optional<std::string> LocalNetworkObserver::networkManagerObstacle(const std::string& phoneInterface) const {
    // What the session's runtime asks first: where this fails, so would the start.
    const CommandResult asked = runner_->run(paths_.networkManager, {"managed", "--phone-interface", phoneInterface});
    // None means no obstacle. Otherwise the first output line becomes the reason, with its
    // 17-character prefix removed, and a fixed text stands in when nothing is left.
    if (asked.status == 0) return std::nullopt;
    std::string why(trimmed(asked.output.substr(0, asked.output.find('\n'))));
    if (why.starts_with("network-manager: ")) why.erase(0, 17);
    return std::string(HelperTexts::Preflight::networkManagerUntoldPrefix) + (why.empty() ? std::string("it could not be asked") : why) +
           std::string(HelperTexts::Preflight::networkManagerUntoldSuffix);
}

std::vector<std::string> LocalNetworkObserver::privateRFC1918Resolvers() const {
    return resolversIn(output(paths_.scutil, {"--dns"}));
}

std::vector<OperatorLocalRouteBinding> LocalNetworkObserver::privateRFC1918RouteBindings(
    const std::optional<std::string>& excluding) const {
    const std::string table = output(paths_.netstat, {"-rn", "-f", "inet", "-W"});
    std::vector<OperatorLocalRouteBinding> bindings;
    // Runs route once per candidate. The table alone does not show which route wins for an
    // address, so a binding is kept only if the lookup of its probe names the same interface: a
    // candidate on en0 whose probe resolves to utun3 is dropped.
    for (RouteCandidate& candidate : routeCandidates(table, excluding)) {
        const std::optional<std::string> confirmed = interfaceName(output(paths_.route, {"-n", "get", candidate.probe}));
        if (confirmed && *confirmed == candidate.binding.interfaceName()) bindings.push_back(std::move(candidate.binding));
    }
    // Sorting puts equal bindings side by side, which unique needs, and makes the result
    // independent of the table's order.
    std::sort(bindings.begin(), bindings.end());
    bindings.erase(std::unique(bindings.begin(), bindings.end()), bindings.end());
    return bindings;
}

}  // namespace vesk
